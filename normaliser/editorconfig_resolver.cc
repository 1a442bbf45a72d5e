#include "normaliser/editorconfig_resolver.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "host/ascii.h"
#include "host/file.h"
#include "host/path.h"

namespace {

// The reference library's limits: longer names, values and section names
// are passed over; a line is read in pieces of at most this many bytes.
constexpr size_t kLongestName = 1024;
constexpr size_t kLongestValue = 4096;
constexpr size_t kLongestSection = 4096;
constexpr size_t kLinePiece = 4999;
constexpr size_t kReadChunk = 64 * 1024;

const char kParseFailure[] = "Failed to parse file.";

// isspace in the C locale.
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    c = host::ascii_lower(c);
  return out;
}

std::string_view stripped(std::string_view text) {
  while (!text.empty() && is_space(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_space(text.back()))
    text.remove_suffix(1);
  return text;
}

// Where `text` first has `c`, or a ';' or '#' just after white space (a
// comment), or its end.
size_t find_char_or_comment(std::string_view text, char c) {
  bool after_space = false;
  size_t i = 0;
  for (; i < text.size() && text[i] != c && !(after_space && (text[i] == ';' || text[i] == '#'));
       ++i)
    after_space = is_space(text[i]);
  return i;
}

// Where `text` last has `c` before any comment, or npos.
size_t find_last_char_before_comment(std::string_view text, char c) {
  size_t last = std::string_view::npos;
  bool after_space = false;
  for (size_t i = 0; i < text.size() && !(after_space && (text[i] == ';' || text[i] == '#')); ++i) {
    if (text[i] == c)
      last = i;
    after_space = is_space(text[i]);
  }
  return last;
}

// The values of these are words the format defines, compared in lower case.
bool takes_lower_case_value(std::string_view name) {
  for (const char* known : {"end_of_line", "indent_style", "indent_size", "insert_final_newline",
                            "trim_trailing_whitespace", "charset"})
    if (name == known)
      return true;
  return false;
}

// Sets `name` (lower-cased already) to `value` where the answer has it, in
// its place, else adds it at the end.
void set_pair(EditorConfigPairs* pairs, std::string_view name, std::string_view value) {
  std::string text = takes_lower_case_value(name) ? lowered(value) : std::string(value);
  for (EditorConfigPair& pair : *pairs) {
    if (pair.name == name) {
      pair.value = std::move(text);
      return;
    }
  }
  pairs->push_back({std::string(name), std::move(text)});
}

const EditorConfigPair* find_pair(const EditorConfigPairs& pairs, std::string_view name) {
  for (const EditorConfigPair& pair : pairs)
    if (pair.name == name)
      return &pair;
  return nullptr;
}

bool at_least(const EditorConfigVersion& a, const EditorConfigVersion& b) {
  if (a.major != b.major)
    return a.major > b.major;
  if (a.minor != b.minor)
    return a.minor > b.minor;
  return a.patch >= b.patch;
}

// The defaults the format gives indent_size and tab_width from each other.
void add_defaults(const EditorConfigVersion& version, EditorConfigPairs* pairs) {
  const bool since_0_9 = at_least(version, {0, 9, 0});
  if (since_0_9) {
    const EditorConfigPair* style = find_pair(*pairs, "indent_style");
    if (style != nullptr && style->value == "tab" && find_pair(*pairs, "indent_size") == nullptr)
      set_pair(pairs, "indent_size", "tab");
    const EditorConfigPair* size = find_pair(*pairs, "indent_size");
    const EditorConfigPair* width = find_pair(*pairs, "tab_width");
    if (size != nullptr && width != nullptr && size->value == "tab") {
      std::string value = width->value;
      set_pair(pairs, "indent_size", value);
    }
  }
  const EditorConfigPair* size = find_pair(*pairs, "indent_size");
  if (size != nullptr && find_pair(*pairs, "tab_width") == nullptr &&
      (!since_0_9 || size->value != "tab")) {
    std::string value = size->value;
    set_pair(pairs, "tab_width", value);
  }
}

// The whole of a file, read through the host layer; false where it cannot
// be opened (none there, a folder, no permission: the library passes over
// such a file too), with `*error` set where a read after the open failed.
bool read_whole(const std::string& name, std::string* bytes, int* error) {
  *error = 0;
  host::File file;
  if (host::open_for_reading(host::Folder(), name.c_str(), &file) != 0)
    return false;
  bytes->clear();
  for (;;) {
    size_t have = bytes->size();
    bytes->resize(have + kReadChunk);
    uint64_t got = 0;
    *error = host::read_at(file, have, reinterpret_cast<uint8_t*>(bytes->data() + have), kReadChunk,
                           &got);
    bytes->resize(have + static_cast<size_t>(got));
    if (*error != 0 || got < kReadChunk)
      return true;
  }
}

// The file of the folder `path` has before `folder_end` (a separator), read
// and parsed the first time; -1 where the folder has none.
int32_t file_of(EditorConfigResolver* resolver, const std::string& path, std::string_view original,
                size_t folder_end) {
  std::string_view folder = std::string_view(path).substr(0, folder_end);
  auto known = resolver->file_of_folder.find(folder);
  if (known != resolver->file_of_folder.end())
    return known->second;
  std::string name(original.substr(0, folder_end + 1));
  name += resolver->file_name;
  std::string bytes;
  int error = 0;
  int32_t index = -1;
  if (read_whole(name, &bytes, &error)) {
    EditorConfigFile file;
    if (error != 0) {
      file.error = kEditorConfigUnreadable;
      file.error_text = host::error_text(error);
    } else {
      file = parse_editorconfig(bytes);
    }
    file.name = std::move(name);
    file.folder_length = folder_end;
    resolver->files.push_back(std::move(file));
    index = static_cast<int32_t>(resolver->files.size() - 1);
  }
  resolver->file_of_folder.emplace(std::string(folder), index);
  return index;
}

// The chain of the folder `path` has before `folder_end`, worked out the
// first time from its own file and its parent's chain.
int32_t chain_of(EditorConfigResolver* resolver, const std::string& path, std::string_view original,
                 size_t folder_end) {
  std::string_view folder = std::string_view(path).substr(0, folder_end);
  auto known = resolver->chain_of_folder.find(folder);
  if (known != resolver->chain_of_folder.end())
    return known->second;
  EditorConfigChain chain;
  int32_t own = file_of(resolver, path, original, folder_end);
  bool root = own >= 0 && resolver->files[own].root_from >= 0;
  size_t parent_end = folder_end == 0 ? std::string::npos : path.rfind('/', folder_end - 1);
  if (!root && parent_end != std::string::npos)
    chain = resolver->chains[chain_of(resolver, path, original, parent_end)];
  if (own >= 0) {
    chain.files.push_back(own);
    if (chain.failed < 0 && resolver->files[own].error != 0)
      chain.failed = own;
  }
  std::string files(reinterpret_cast<const char*>(chain.files.data()),
                    chain.files.size() * sizeof(int32_t));
  auto same = resolver->chain_of_files.find(files);
  int32_t index = 0;
  if (same != resolver->chain_of_files.end()) {
    index = same->second;
  } else {
    resolver->chains.push_back(std::move(chain));
    index = static_cast<int32_t>(resolver->chains.size() - 1);
    resolver->chain_of_files.emplace(std::move(files), index);
  }
  resolver->chain_of_folder.emplace(std::string(folder), index);
  return index;
}

// Whether any path with a '/' in it could match.
bool can_match_slash(const GlobProgram& glob) {
  for (const GlobInstruction& step : glob.code)
    if (step.op == GlobOp::Any || (step.op == GlobOp::Byte && step.byte == '/'))
      return true;
  for (const auto& set : glob.classes)
    if ((set['/' >> 6] >> ('/' & 63)) & 1)
      return true;
  return false;
}

// Whether the program, from step `pc` on, can reach its Match without
// taking another byte. `seen` keeps a loop of jumps from running forever.
bool reaches_match(const GlobProgram& glob, int32_t pc, std::vector<bool>* seen) {
  while (pc >= 0 && static_cast<size_t>(pc) < glob.code.size() && !(*seen)[pc]) {
    (*seen)[pc] = true;
    const GlobInstruction& step = glob.code[pc];
    switch (step.op) {
      case GlobOp::Match:
        return true;
      case GlobOp::Split:
        if (reaches_match(glob, step.x, seen))
          return true;
        pc = step.y;
        break;
      case GlobOp::Jump:
        pc = step.x;
        break;
      case GlobOp::Save:
        ++pc;
        break;
      default:
        return false;  // takes a byte
    }
  }
  return false;
}

// Fills in the section's last_bytes and matches_empty: the bytes of each step
// that takes a byte and can then reach the Match without another.
void find_last_bytes(EditorConfigSection* section) {
  const GlobProgram& glob = section->glob;
  section->last_bytes = {};
  if (glob.matches_nothing)
    return;
  auto add = [section](uint8_t byte) {
    section->last_bytes[byte >> 6] |= uint64_t{1} << (byte & 63);
  };
  for (size_t pc = 0; pc < glob.code.size(); ++pc) {
    const GlobInstruction& step = glob.code[pc];
    if (step.op == GlobOp::Split || step.op == GlobOp::Jump || step.op == GlobOp::Save ||
        step.op == GlobOp::Match)
      continue;
    std::vector<bool> seen(glob.code.size());
    if (!reaches_match(glob, static_cast<int32_t>(pc + 1), &seen))
      continue;
    if (step.op == GlobOp::Byte) {
      add(step.byte);
    } else {
      for (int byte = 0; byte < 256; ++byte) {
        bool taken =
            step.op == GlobOp::Any || (step.op == GlobOp::AnyButSlash && byte != '/') ||
            (step.op == GlobOp::Class && ((glob.classes[step.x][byte >> 6] >> (byte & 63)) & 1));
        if (taken)
          add(static_cast<uint8_t>(byte));
      }
    }
  }
  std::vector<bool> seen(glob.code.size());
  section->matches_empty = reaches_match(glob, 0, &seen);
}

// A name without '/' matches in any folder below ("**/" before it); one
// with '/' matches from the .editorconfig's own folder.
EditorConfigSection section_of(std::string_view name) {
  EditorConfigSection section;
  if (name.find('/') == std::string_view::npos) {
    section.glob = compile_glob(name);
    section.file_name_only = !can_match_slash(section.glob);
  }
  if (!section.file_name_only) {
    std::string pattern = name.find('/') == std::string_view::npos ? "**/"
                          : name[0] != '/'                         ? "/"
                                                                   : "";
    pattern += name;
    section.glob = compile_glob(pattern);
  }
  find_last_bytes(&section);
  return section;
}

// Whether the section matches `text`, the path below its file's folder or
// the file's name alone.
bool section_matches(const EditorConfigSection& section, std::string_view text,
                     GlobScratch* scratch) {
  if (text.empty() ? !section.matches_empty
                   : !((section.last_bytes[static_cast<uint8_t>(text.back()) >> 6] >>
                        (static_cast<uint8_t>(text.back()) & 63)) &
                       1))
    return false;
  return glob_matches(section.glob, text, scratch);
}

size_t first_section(const EditorConfigFile& file) {
  return file.root_from < 0 ? 0 : static_cast<size_t>(file.root_from);
}

}  // namespace

EditorConfigFile parse_editorconfig(std::string_view bytes) {
  EditorConfigFile file;
  // The section the lines belong to: -1 before any, or under "[]", whose
  // pairs apply to no file.
  int32_t section = -1;
  bool unnamed = true;  // where root = true counts
  int line_number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t piece = std::min(bytes.size() - at, kLinePiece);
    size_t end_of_line = bytes.find('\n', at);
    if (end_of_line != std::string_view::npos && end_of_line - at < piece)
      piece = end_of_line - at + 1;
    std::string_view line = bytes.substr(at, piece);
    at += piece;
    ++line_number;
    if (line_number == 1 && line.substr(0, 3) == "\xEF\xBB\xBF")
      line.remove_prefix(3);
    line = stripped(line.substr(0, line.find('\0')));
    if (line.empty() || line[0] == ';' || line[0] == '#')
      continue;
    if (line[0] == '[') {
      size_t close = find_last_char_before_comment(line.substr(1), ']');
      if (close == std::string_view::npos) {
        if (file.error == 0)
          file.error = line_number;
        continue;
      }
      std::string_view name = line.substr(1, close);
      if (name.size() > kLongestSection)
        continue;
      unnamed = name.empty();
      section = -1;
      if (!unnamed) {
        file.sections.push_back(section_of(name));
        section = static_cast<int32_t>(file.sections.size() - 1);
      }
      continue;
    }
    size_t equals = find_char_or_comment(line, '=');
    if (equals == line.size() || line[equals] != '=')
      equals = find_char_or_comment(line, ':');
    if (equals == line.size() || (line[equals] != '=' && line[equals] != ':')) {
      if (file.error == 0)
        file.error = line_number;
      continue;
    }
    std::string_view name = stripped(line.substr(0, equals));
    std::string_view value = stripped(line.substr(equals + 1));
    value = stripped(value.substr(0, find_char_or_comment(value, '\0')));
    if (name.size() > kLongestName || value.size() > kLongestValue)
      continue;
    if (unnamed) {
      if (host::same_ascii_letters(name, "root") && host::same_ascii_letters(value, "true"))
        file.root_from = static_cast<int32_t>(file.sections.size());
    } else if (section >= 0) {
      set_pair(&file.sections[section].pairs, lowered(name), value);
    }
  }
  return file;
}

EditorConfigResolver make_editorconfig_resolver(std::string_view file_name,
                                                EditorConfigVersion version) {
  EditorConfigResolver resolver;
  resolver.file_name = file_name;
  resolver.version = version;
  return resolver;
}

int look_up_editorconfig(EditorConfigResolver* resolver, std::string_view absolute_path,
                         const EditorConfigPairs** pairs, EditorConfigError* error) {
  static const EditorConfigPairs kNone;
  *pairs = &kNone;
  *error = EditorConfigError();
  if (!at_least(kEditorConfigVersion, resolver->version)) {
    error->text = "Required version is greater than the current version.";
    return kEditorConfigVersionTooNew;
  }
  if (!host::is_absolute_path(absolute_path)) {
    error->text = "Input file must be a full path name.";
    return kEditorConfigNotFullPath;
  }
  // The patterns see '/' between folders on every host.
  std::string path(absolute_path);
  host::use_forward_slashes(&path);
  size_t folder_end = path.rfind('/');
  if (folder_end == std::string::npos)
    return 0;
  int32_t chain_index = chain_of(resolver, path, absolute_path, folder_end);
  const EditorConfigChain& chain = resolver->chains[chain_index];
  if (chain.failed >= 0) {
    const EditorConfigFile& file = resolver->files[chain.failed];
    error->file = file.name;
    if (file.error > 0) {
      error->line = file.error;
      error->text = kParseFailure;
    } else {
      error->text = file.error_text;
    }
    return file.error;
  }

  // Which sections match, as a key: the chain, then a byte per section.
  std::string& key = resolver->matches;
  key.assign(reinterpret_cast<const char*>(&chain_index), sizeof chain_index);
  for (int32_t index : chain.files) {
    const EditorConfigFile& file = resolver->files[index];
    std::string_view below = std::string_view(path).substr(file.folder_length);
    std::string_view name = std::string_view(path).substr(folder_end + 1);
    for (size_t s = first_section(file); s < file.sections.size(); ++s) {
      const EditorConfigSection& section = file.sections[s];
      key += section_matches(section, section.file_name_only ? name : below, &resolver->scratch)
                 ? '1'
                 : '0';
    }
  }
  auto known = resolver->answer_of_matches.find(key);
  if (known != resolver->answer_of_matches.end()) {
    *pairs = &resolver->answers[known->second];
    return 0;
  }
  EditorConfigPairs answer;
  size_t k = sizeof chain_index;
  for (int32_t index : chain.files) {
    const EditorConfigFile& file = resolver->files[index];
    for (size_t s = first_section(file); s < file.sections.size(); ++s)
      if (key[k++] == '1')
        for (const EditorConfigPair& pair : file.sections[s].pairs)
          set_pair(&answer, pair.name, pair.value);
  }
  add_defaults(resolver->version, &answer);
  resolver->answers.push_back(std::move(answer));
  resolver->answer_of_matches.emplace(key, static_cast<int32_t>(resolver->answers.size() - 1));
  *pairs = &resolver->answers.back();
  return 0;
}
