#include "normaliser/editorconfig_resolver.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_map>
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

// Answers kept for reuse, counted in pairs (an answer's key, a byte for each
// section on the way up, as a pair for each 64 bytes of it): past this many,
// the ones kept are dropped and made again as asked (each one is made in time
// linear in its sections and their pairs). Files that each match another set
// of sections would otherwise keep one whole answer each for the run.
constexpr size_t kMostKeptPairs = 64 * 1024;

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

// Where each name stands in a list of pairs being made, so that setting one
// costs the same however many there are.
using PairIndex =
    std::unordered_map<std::string, size_t, EditorConfigResolver::Hash, std::equal_to<>>;

// Sets `name` (lower-cased already) to `value` where `pairs` has it, in its
// place, else adds it at the end. `index` is that of `pairs`.
void set_pair(EditorConfigPairs* pairs, PairIndex* index, std::string_view name,
              std::string_view value, bool lower_value) {
  std::string text = lower_value ? lowered(value) : std::string(value);
  auto known = index->find(name);
  if (known != index->end()) {
    (*pairs)[known->second].value = std::move(text);
    return;
  }
  pairs->push_back({std::string(name), std::move(text)});
  index->emplace(std::string(name), pairs->size() - 1);
}

// As set_pair, for the defaults, which come after an answer is made.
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
  int error = resolver->read(name, &bytes);
  int32_t index = -1;
  if (error != kNoEditorConfig) {
    // One that is there but cannot be read fails every file below it: its
    // rules, and whether it says root = true, are unknown.
    EditorConfigFile file;
    if (error == kEditorConfigTooLarge) {
      file.error = kEditorConfigUnreadable;
      file.error_text = "larger than " + std::to_string(kLargestEditorConfig / 1024) +
                        " KiB, the most talven reads";
    } else if (error == kEditorConfigNoFile) {
      file.error = kEditorConfigUnreadable;
      file.error_text = "not a regular file";
    } else if (error != 0) {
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
  bool root = own >= 0 &&
              (resolver->files[own].root || resolver->files[own].error == kEditorConfigUnreadable);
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

// For each step of the program, whether it can reach the Match without
// taking another byte: worked out backwards from the Match along the steps
// that take none, once for the whole program, so that the cost is linear in
// its size however many steps take bytes.
std::vector<bool> steps_reaching_match(const GlobProgram& glob) {
  const size_t size = glob.code.size();
  // Which steps go on to each step without taking a byte.
  std::vector<std::vector<int32_t>> before(size + 1);
  auto link = [&](size_t from, int32_t to) {
    if (to >= 0 && static_cast<size_t>(to) < size)
      before[to].push_back(static_cast<int32_t>(from));
  };
  std::vector<int32_t> work;
  for (size_t pc = 0; pc < size; ++pc) {
    const GlobInstruction& step = glob.code[pc];
    switch (step.op) {
      case GlobOp::Split:
        link(pc, step.x);
        link(pc, step.y);
        break;
      case GlobOp::Jump:
        link(pc, step.x);
        break;
      case GlobOp::Save:
        link(pc, static_cast<int32_t>(pc + 1));
        break;
      case GlobOp::Match:
        work.push_back(static_cast<int32_t>(pc));
        break;
      default:
        break;  // takes a byte
    }
  }
  std::vector<bool> reaches(size + 1, false);
  for (int32_t pc : work)
    reaches[pc] = true;
  while (!work.empty()) {
    int32_t pc = work.back();
    work.pop_back();
    for (int32_t from : before[pc]) {
      if (!reaches[from]) {
        reaches[from] = true;
        work.push_back(from);
      }
    }
  }
  return reaches;
}

// Fills in the section's last_bytes and matches_empty: the bytes of each step
// that takes a byte and can then reach the Match without another.
void find_last_bytes(EditorConfigSection* section) {
  const GlobProgram& glob = section->glob;
  section->last_bytes = {};
  section->matches_empty = false;
  if (glob.matches_nothing)
    return;
  auto add = [section](uint8_t byte) {
    section->last_bytes[byte >> 6] |= uint64_t{1} << (byte & 63);
  };
  const std::vector<bool> reaches = steps_reaching_match(glob);
  for (size_t pc = 0; pc < glob.code.size(); ++pc) {
    const GlobInstruction& step = glob.code[pc];
    if (step.op == GlobOp::Split || step.op == GlobOp::Jump || step.op == GlobOp::Save ||
        step.op == GlobOp::Match || !reaches[pc + 1])
      continue;
    if (step.op == GlobOp::Byte) {
      add(step.byte);
    } else if (step.op == GlobOp::Class) {
      for (size_t word = 0; word < 4; ++word)
        section->last_bytes[word] |= glob.classes[step.x][word];
    } else {
      for (int byte = 0; byte < 256; ++byte)
        if (step.op == GlobOp::Any || byte != '/')
          add(static_cast<uint8_t>(byte));
    }
  }
  section->matches_empty = !glob.code.empty() && reaches[0];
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

}  // namespace

EditorConfigFile parse_editorconfig(std::string_view bytes) {
  EditorConfigFile file;
  // The section the lines belong to: -1 before any, or under "[]", whose
  // pairs apply to no file.
  int32_t section = -1;
  bool preamble = true;     // before the first section: where root = true counts
  PairIndex index_of_name;  // of the section's pairs
  int line_number = 0;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t piece = std::min(bytes.size() - at, kLinePiece);
    size_t end_of_line = bytes.substr(at, piece).find('\n');
    if (end_of_line != std::string_view::npos)
      piece = end_of_line + 1;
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
      preamble = false;
      section = -1;
      index_of_name.clear();
      if (!name.empty()) {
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
    // A ';' or '#' in a value is part of it: the format has no comments
    // after a value (the library took them for one after white space).
    std::string_view value = stripped(line.substr(equals + 1));
    if (name.size() > kLongestName || value.size() > kLongestValue)
      continue;
    if (preamble) {
      if (host::same_ascii_letters(name, "root") && host::same_ascii_letters(value, "true"))
        file.root = true;
    } else if (section >= 0) {
      std::string lower_name = lowered(name);
      set_pair(&file.sections[section].pairs, &index_of_name, lower_name, value,
               takes_lower_case_value(lower_name));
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
    for (size_t s = 0; s < file.sections.size(); ++s) {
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
  PairIndex index_of_name;
  size_t k = sizeof chain_index;
  for (int32_t index : chain.files) {
    const EditorConfigFile& file = resolver->files[index];
    for (size_t s = 0; s < file.sections.size(); ++s)
      if (key[k++] == '1')
        for (const EditorConfigPair& pair : file.sections[s].pairs)
          set_pair(&answer, &index_of_name, pair.name, pair.value, false);
  }
  add_defaults(resolver->version, &answer);
  const size_t cost = answer.size() + 1 + key.size() / 64;
  if (resolver->kept_pairs + cost > kMostKeptPairs) {
    resolver->answers.clear();
    resolver->answer_of_matches.clear();
    resolver->kept_pairs = 0;
    ++resolver->generation;
  }
  resolver->kept_pairs += cost;
  resolver->answers.push_back(std::move(answer));
  resolver->answer_of_matches.emplace(key, static_cast<int32_t>(resolver->answers.size() - 1));
  *pairs = &resolver->answers.back();
  return 0;
}

int read_editorconfig_file(const std::string& name, std::string* bytes) {
  bytes->clear();
  host::File file;
  int error = host::open_for_reading(host::Folder(), name.c_str(), &file);
  if (host::names_nothing(error))
    return kNoEditorConfig;
  host::FileStatus status;
  if (error != 0) {
    // The open refuses what is no regular file without reading it (a pipe
    // would never end); say what it is rather than the open's words.
    if (host::query_status(name.c_str(), &status) == 0 && !host::is_regular(status))
      return kEditorConfigNoFile;
    return error;
  }
  error = host::query_open_status(file, &status);
  if (error != 0)
    return error;
  if (status.size > kLargestEditorConfig)
    return kEditorConfigTooLarge;
  // Read to the end, whatever the size said: the file may grow meanwhile,
  // but never past the limit.
  for (;;) {
    size_t have = bytes->size();
    bytes->resize(have + kReadChunk);
    uint64_t got = 0;
    error = host::read_at(file, have, reinterpret_cast<uint8_t*>(bytes->data() + have), kReadChunk,
                          &got);
    bytes->resize(have + static_cast<size_t>(got));
    if (error != 0)
      return error;
    if (bytes->size() > kLargestEditorConfig)
      return kEditorConfigTooLarge;
    if (got < kReadChunk)
      return 0;
  }
}
