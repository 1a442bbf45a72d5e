/*
 * Builds small random trees of .editorconfig files from a Pick callback, writes them to disk and
 * checks that the resolver answers each chosen path as the reference library does. Every choice
 * goes through `pick`, so the same sequence of picks always yields the same tree.
 * make_editorconfig_tree names folders with segment, fills each file through contents_of (which
 * draws on pattern_of and raw_bytes), then drops any failing file that lies above a root file.
 * compare_with_library writes the folders and the files from tree_files, and compare_answers puts
 * each path to library_answer and resolver_answer, reporting every difference together with the
 * tree's files.
 */
#include "tests/editorconfig_trees.h"

#include <editorconfig/editorconfig.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>

#include "normaliser/editorconfig_resolver.h"

namespace {

// N is deduced from the array, so pick(N) always lands on a valid index and each choice is equally
// likely.
template <size_t N>
const char* one_of(const Pick& pick, const char* const (&choices)[N]) {
  return choices[pick(N)];
}

// "é" is two bytes in UTF-8; both readers take ? and [...] byte by byte, so it tests that shared
// reading.
const char* const kPatternBytes[] = {"a", "b", "c", "x", "1", "5", ".", "-", "_", ".c", "é"};
// Only punctuation is escaped, never a letter or digit, which the library would read as a
// regular-expression class.
const char* const kEscaped[] = {"\\*", "\\?",  "\\[", "\\]", "\\{", "\\}",
                                "\\,", "\\\\", "\\-", "\\/", "\\."};

// What a pattern may hold besides the common pieces.
struct PatternKinds {
  bool numbers = false;      // {n..m}, top level only; then no /**/, no lone braces
  bool lone_braces = false;  // a '{' or '}' without its partner
};

// Depth 0 is a section header; brace alternatives recurse to depth 1 and 2 with both kinds off, so
// no range or lone brace ever appears inside braces.
std::string pattern_of(const Pick& pick, const PatternKinds& kinds, int depth) {
  // The patterns of real files, which most paths match, as often as the rest.
  if (depth == 0 && pick(2) == 0) {
    const char* const kCommon[] = {"*",         "*.c", "**", "a*",    "[abc]*", "{a,b,x}*",
                                   "*.{c,txt}", "*/*", "/*", "**/a*", "[!a]*"};
    return kinds.numbers && pick(2) == 0 ? "*{1..20}*" : one_of(pick, kCommon);
  }
  std::string pattern;
  // A top-level pattern has 1 to 5 pieces, a nested alternative 1 to 3.
  uint32_t pieces = 1 + pick(depth == 0 ? 5 : 3);
  for (uint32_t i = 0; i < pieces; ++i) {
    // Cases 0 to 2 all add a plain byte, giving literals three chances in fourteen.
    switch (pick(14)) {
      case 0:
      case 1:
      case 2:
        pattern += one_of(pick, kPatternBytes);
        break;
      case 3:
        pattern += "*";
        break;
      case 4:
        pattern += "**";
        break;
      case 5:
        pattern += "?";
        break;
      case 6: {
        pattern += pick(3) == 0 ? "[!" : "[";
        if (pick(4) == 0)
          pattern += "-";
        // Dashes at either end of a range too: "-" beside a range or
        // another item makes one ([a-c-], [--0], [+--], [x--]).
        const char* const kItems[] = {"a", "b", "x", "1",   "a-c", "c-a", "0-9",
                                      "[", ".", "-", "--0", "+--", "x--"};
        // Each bracket expression holds 1 to 3 items after the optional '!' and leading dash, so
        // it never starts with ']'.
        for (uint32_t n = 1 + pick(3); n > 0; --n)
          pattern += one_of(pick, kItems);
        pattern += "]";
        break;
      }
      case 7:
        // At depth 2 this case adds nothing, which caps nesting; pick(4) adds 0 to 3 alternatives
        // before the last, so braces hold 1 to 4.
        if (depth < 2) {
          pattern += "{";
          for (uint32_t n = pick(4); n > 0; --n)
            pattern += pattern_of(pick, {false, false}, depth + 1) + ",";
          pattern += pattern_of(pick, {false, false}, depth + 1) + "}";
        }
        break;
      case 8:
        if (kinds.numbers && depth == 0) {
          const char* const kBounds[] = {"0", "1", "3", "-2", "+4", "10", "12", "99"};
          // Bounds may come reversed or signed, e.g. {12..-2} or {+4..3}; all stay well inside 32
          // bits.
          pattern += std::string("{") + one_of(pick, kBounds) + ".." + one_of(pick, kBounds) + "}";
        } else {
          pattern += "/";
        }
        break;
      case 9:
        pattern += kinds.numbers ? "/" : "/**/";
        break;
      case 10:
        pattern += one_of(pick, kEscaped);
        break;
      case 11:
        // With lone braces off, a harmless letter keeps the piece count unchanged.
        pattern += kinds.lone_braces ? (pick(2) == 0 ? "{" : "}") : "b";
        break;
      case 12:
        // A slash inside brackets that otherwise hold only letters, a case both readers treat
        // alike.
        pattern += "[a/b]";
        break;
      case 13:
        pattern += pick(2) == 0 ? "{}" : "{a}";
        break;
    }
  }
  if (depth == 0 && pick(8) == 0)
    pattern += "\\";  // a backslash at the end
  return pattern;
}

const char* const kNames[] = {"indent_style", "indent_size", "tab_width",
                              "end_of_line",  "charset",     "insert_final_newline",
                              "root",         "Indent_Size", "trim_trailing_whitespace",
                              "key",          "Mixed_Case",  "two words"};
const char* const kValues[] = {"tab", "Space", "2",    "4",          "TAB",   "unset",
                               "LF",  "crlf",  "true", "FALSE",      "utf-8", "x;y",
                               "x;y", "",      "a#b",  "Some Value", "UnSet", "8"};
const char* const kSpaces[] = {"", " ", "  ", "\t"};

std::string raw_bytes(const Pick& pick) {
  std::string bytes;
  for (uint32_t n = pick(16); n > 0; --n) {
    char c = static_cast<char>(pick(256));
    bytes += c == '\n' ? '=' : c;
  }
  // Never a section header: those are the generator's. Never a ';' or '#'
  // after white space but at the start: the library ends a value there.
  size_t first = bytes.find_first_not_of(" \t\v\f\r");
  // The scan starts after the first non-blank byte, so a leading ';' or '#' still makes a comment
  // line. Any ';' or '#' that follows white space becomes '!', e.g. "x ;y" becomes "x !y", so the
  // library never cuts a value short.
  for (size_t i = first == std::string::npos ? bytes.size() : first + 1; i < bytes.size(); ++i)
    if ((bytes[i] == ';' || bytes[i] == '#') &&
        std::isspace(static_cast<unsigned char>(bytes[i - 1])))
      bytes[i] = '!';
  // A line that would start with '[' becomes a comment instead, so raw bytes never open a section.
  if (first != std::string::npos && bytes[first] == '[')
    bytes[first] = '#';
  return bytes;
}

std::string contents_of(const Pick& pick, bool top, bool raw_lines) {
  // One file in three uses CRLF, applied to every line of that file.
  const std::string end = pick(3) == 0 ? "\r\n" : "\n";
  std::string text = pick(8) == 0 ? "\xEF\xBB\xBF" : "";
  // The top file always declares root, and always in the preamble, since the library also honours
  // root under [].
  if (top || pick(3) == 0)
    text += std::string(pick(2) == 0 ? "root" : "ROOT") + kSpaces[pick(4)] + "=" +
            kSpaces[pick(4)] + (pick(2) == 0 ? "true" : "True") + end;
  for (uint32_t sections = pick(5); sections > 0; --sections) {
    PatternKinds kinds;
    // Kinds 0 and 1 each switch on one feature; 2 and 3 switch on neither, so the two features
    // never meet.
    uint32_t kind = pick(4);
    kinds.numbers = kind == 0;
    kinds.lone_braces = kind == 1;
    if (pick(16) == 0)
      text += "[]" + end;
    text += std::string(kSpaces[pick(4)]) + "[" + pattern_of(pick, kinds, 0) + "]" +
            (pick(6) == 0 ? " ; note" : "") + end;
    for (uint32_t lines = pick(5); lines > 0; --lines) {
      // Cases 0 to 2 give a comment, a blank line or a raw or pairless line; the other nine of
      // twelve write a key and value pair.
      switch (pick(12)) {
        case 0:
          text += (pick(2) == 0 ? "; " : "# ") + std::string("comment") + end;
          break;
        case 1:
          text += end;
          break;
        case 2:
          if (raw_lines)
            text += raw_bytes(pick) + end;
          else if (pick(4) == 0)
            text += "no pair here" + end;
          break;
        default:
          text += std::string(kSpaces[pick(4)]) + one_of(pick, kNames) + kSpaces[pick(4)] +
                  (pick(4) == 0 ? ":" : "=") + kSpaces[pick(4)] + one_of(pick, kValues) +
                  kSpaces[pick(4)] + end;
      }
    }
  }
  if (pick(4) == 0 && !text.empty())
    text.resize(text.size() - 1);  // no line end at the end, or a lone CR
  return text;
}

const char* const kPathPieces[] = {"a", "b",  "c",    "x", "1", "5",        "15", "-2", "+4",
                                   "0", ".c", ".txt", "é", "{", "}",        ",",  "[",  "]",
                                   "*", "?",  "\\",   "-", "_", "Makefile", "ab"};

std::string segment(const Pick& pick) {
  std::string name;
  for (uint32_t n = 1 + pick(3); n > 0; --n)
    name += one_of(pick, kPathPieces);
  return name == "." || name == ".." ? name + "x" : name;
}

bool is_below(const std::string& folder, const std::string& above) {
  // Strictly below: "a/b" is below "a", but "ab" and "a" itself are not; the top "" has every
  // other folder below it.
  return above.empty()
             ? !folder.empty()
             : folder.size() > above.size() && folder.compare(0, above.size(), above) == 0 &&
                   folder[above.size()] == '/';
}

// The library's answer: the pairs as name=value lines, or the failure.
std::string library_answer(const std::string& path) {
  editorconfig_handle handle = editorconfig_handle_init();
  int code = editorconfig_parse(path.c_str(), handle);
  std::string answer;
  if (code != 0) {
    const char* file = editorconfig_handle_get_err_file(handle);
    // Same shape as resolver_answer's failure text, so the two answers compare as plain strings.
    answer = "error " + std::to_string(code) + " " + (code > 0 && file != nullptr ? file : "");
  } else {
    int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
      const char* name = nullptr;
      const char* value = nullptr;
      editorconfig_handle_get_name_value(handle, i, &name, &value);
      answer += std::string(name) + "=" + value + "\n";
    }
  }
  // The handle owns the name and value strings, so they are copied into `answer` before it is
  // destroyed.
  editorconfig_handle_destroy(handle);
  return answer;
}

std::string resolver_answer(EditorConfigResolver* resolver, const std::string& path) {
  const EditorConfigPairs* pairs = nullptr;
  EditorConfigError error;
  int code = look_up_editorconfig(resolver, path, &pairs, &error);
  if (code != 0)
    return "error " + std::to_string(code) + " " + error.file;
  std::string answer;
  for (const EditorConfigPair& pair : *pairs)
    answer += pair.name + "=" + pair.value + "\n";
  return answer;
}

}  // namespace

EditorConfigTree make_editorconfig_tree(const Pick& pick, bool raw_lines) {
  EditorConfigTree tree;
  // Index 0 is always the top folder; the later loops rely on this.
  tree.folders.push_back("");
  // Up to four more folders, each under a random existing one; a repeated name is skipped, so the
  // tree may end up with fewer.
  for (uint32_t n = pick(5); n > 0; --n) {
    const std::string& parent = tree.folders[pick(static_cast<uint32_t>(tree.folders.size()))];
    std::string folder = (parent.empty() ? "" : parent + "/") + segment(pick);
    bool known = false;
    for (const std::string& f : tree.folders)
      known = known || f == folder;
    if (!known)
      tree.folders.push_back(folder);
  }
  for (size_t i = 0; i < tree.folders.size(); ++i) {
    // The top folder always has a file; the others get one seven times in ten.
    tree.has_file.push_back(i == 0 || pick(10) < 7);
    tree.contents.push_back(tree.has_file.back() ? contents_of(pick, i == 0, raw_lines) : "");
  }
  // No file that cannot be parsed above a root file (see the header). Each
  // file parsed once.
  std::vector<bool> fails;
  std::vector<bool> root;
  for (const std::string& contents : tree.contents) {
    // Folders without a file are parsed too, as empty text, to keep the vectors aligned by index.
    EditorConfigFile parsed = parse_editorconfig(contents);
    fails.push_back(parsed.error != 0);
    root.push_back(parsed.root);
  }
  // A failing file is dropped when any folder below it holds a root file; e.g. if "a" fails and
  // "a/b" says root, a's file goes.
  for (size_t i = 0; i < tree.folders.size(); ++i) {
    if (!tree.has_file[i] || !fails[i])
      continue;
    for (size_t j = 0; j < tree.folders.size(); ++j)
      if (tree.has_file[j] && is_below(tree.folders[j], tree.folders[i]) && root[j])
        tree.has_file[i] = false;
  }
  for (uint32_t n = 1 + pick(6); n > 0; --n) {
    std::string path = tree.folders[pick(static_cast<uint32_t>(tree.folders.size()))];
    // One path in four adds a subfolder that may not exist, so lookups through missing folders are
    // covered.
    if (pick(4) == 0)
      path += (path.empty() ? "" : "/") + segment(pick);
    // Every path names a file inside a folder, never a folder itself.
    tree.paths.push_back((path.empty() ? "" : path + "/") + segment(pick));
  }
  return tree;
}

std::map<std::string, std::string> tree_files(const std::string& top,
                                              const EditorConfigTree& tree) {
  std::map<std::string, std::string> files;
  for (size_t i = 0; i < tree.folders.size(); ++i)
    if (tree.has_file[i])
      files[top + (tree.folders[i].empty() ? "" : "/" + tree.folders[i]) + "/.editorconfig"] =
          tree.contents[i];
  return files;
}

std::string compare_with_library(const std::string& top, const EditorConfigTree& tree) {
  for (size_t i = 0; i < tree.folders.size(); ++i)
    std::filesystem::create_directories(top +
                                        (tree.folders[i].empty() ? "" : "/" + tree.folders[i]));
  for (const auto& [name, contents] : tree_files(top, tree))
    std::ofstream(name, std::ios::binary) << contents;
  return compare_answers(top, tree, read_editorconfig_file);
}

std::string compare_answers(const std::string& top, const EditorConfigTree& tree,
                            const EditorConfigReader& read) {
  // A fresh resolver per comparison carries nothing over from earlier trees; only its reader is
  // replaced.
  EditorConfigResolver resolver = make_editorconfig_resolver();
  resolver.read = read;
  std::string differences;
  for (const std::string& relative : tree.paths) {
    std::string path = top + "/" + relative;
    std::string expected = library_answer(path);
    std::string answer = resolver_answer(&resolver, path);
    if (answer != expected)
      differences += "path " + relative + "\nlibrary:\n" + expected + "resolver:\n" + answer + "\n";
  }
  if (differences.empty())
    return differences;
  // Appending every file lets a failing seed be studied from the report alone; the top file shows
  // as "/.editorconfig".
  for (size_t i = 0; i < tree.folders.size(); ++i)
    if (tree.has_file[i])
      differences += "--- " + tree.folders[i] + "/.editorconfig\n" + tree.contents[i] + "\n";
  return differences;
}
