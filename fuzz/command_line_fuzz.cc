// Fuzzes the start-up: raw command lines split with and without the quote
// marker, then expanded in a scratch folder of known files. Beyond no crash
// and no leak (the sanitizers' part), every argument must be accounted for:
// each typed byte lands in an argument or was a separator, quote or escaping
// backslash, and each argument reaches the expanded list as typed, without its
// marker, or as the sorted names of existing ordinary files it matched.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "startup/startup.h"

namespace {

using Arguments = std::vector<std::string>;

[[noreturn]] void fail(const char* what, const std::string& detail) {
  std::fprintf(stderr, "command line: %s [%s]\n", what, detail.c_str());
  std::abort();
}

void check(bool ok, const char* what, const std::string& detail = {}) {
  if (!ok)
    fail(what, detail);
}

std::string scratch_folder;

void remove_scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(scratch_folder, ignored);
}

void make_file(const std::string& name) {
  FILE* file = std::fopen(name.c_str(), "wb");
  if (file != nullptr)
    std::fclose(file);
}

// Ordinary files in several cases and folders, a hidden file, a read-only file
// and directories whose names a pattern could also match.
void make_scratch_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/fuzz-cmd.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr || chdir(buffer.data()) != 0) {
    std::perror("scratch folder");
    std::exit(1);
  }
  scratch_folder = buffer.data();
  std::atexit(remove_scratch_folder);
  mkdir("sub", 0755);
  mkdir("d", 0755);
  mkdir("dir.txt", 0755);
  for (const char* name : {"a.txt", "B.TXT", "c.txt", "a.c", "b.c", "x", "y", "-r.txt",
                           "my file.txt", ".h.txt", "sub/x.c", "sub/y.c", "ro.txt"})
    make_file(name);
  chmod("ro.txt", 0444);
}

bool is_pattern(const std::string& argument) {
  return argument.find_first_of("*?") != std::string::npos;
}

// The counterpart of the splitting rules: an argument that splits back to
// itself, whatever bytes it holds.
std::string quote(const std::string& argument) {
  std::string quoted = "\"";
  size_t backslashes = 0;
  for (char c : argument) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      quoted.append(2 * backslashes + 1, '\\');
    } else {
      quoted.append(backslashes, '\\');
    }
    backslashes = 0;
    quoted.push_back(c);
  }
  quoted.append(2 * backslashes, '\\');
  quoted.push_back('"');
  return quoted;
}

Arguments split_by_blanks(const std::string& text) {
  Arguments words;
  std::string word;
  bool open = false;
  for (char c : text) {
    if (c == ' ' || c == '\t') {
      if (open)
        words.push_back(word);
      word.clear();
      open = false;
    } else {
      word.push_back(c);
      open = true;
    }
  }
  if (open)
    words.push_back(word);
  return words;
}

void check_split(const std::string& program, const std::string& text, const Arguments& marked,
                 const Arguments& unmarked) {
  check(!marked.empty() && marked[0] == program, "program name not first and unchanged", program);
  check(!unmarked.empty() && unmarked[0] == program, "program name changed", program);
  check(marked.size() == unmarked.size(), "marking changed the argument count", text);

  size_t quotes_typed = 0;
  size_t typed[256] = {};
  for (char c : text)
    ++typed[static_cast<uint8_t>(c)];
  quotes_typed = typed[static_cast<uint8_t>('"')];

  size_t marked_count = 0;
  size_t kept[256] = {};
  for (size_t i = 1; i < unmarked.size(); ++i) {
    const std::string& plain = unmarked[i];
    if (marked[i] != plain) {
      check(marked[i] == kQuoteMarker + plain, "marked argument differs beyond its marker", text);
      ++marked_count;
    }
    check(!plain.empty() || quotes_typed > 0, "an empty argument without quotes", text);
    for (char c : plain)
      ++kept[static_cast<uint8_t>(c)];
  }
  check(marked_count <= quotes_typed, "more marked arguments than double quotes", text);
  for (int byte = 0; byte < 256; ++byte) {
    bool may_vanish = byte == ' ' || byte == '\t' || byte == '"' || byte == '\\';
    if (may_vanish) {
      check(kept[byte] <= typed[byte], "a separator, quote or backslash was invented", text);
    } else {
      check(kept[byte] == typed[byte], "a typed byte was lost or invented", text);
    }
  }
  if (quotes_typed == 0) {
    Arguments words = split_by_blanks(text);
    check(Arguments(unmarked.begin() + 1, unmarked.end()) == words,
          "without quotes, arguments are not the blank-separated words", text);
  }

  // Quoting every argument and splitting again gives the same arguments, each
  // marked as quoted.
  std::string joined;
  for (size_t i = 1; i < unmarked.size(); ++i)
    joined += (i > 1 ? " " : "") + quote(unmarked[i]);
  Arguments again = split_command_line(program, joined, QuoteMarking::Mark);
  check(again.size() == unmarked.size(), "quoted arguments split into another count", joined);
  for (size_t i = 1; i < again.size(); ++i)
    check(again[i] == kQuoteMarker + unmarked[i], "a quoted argument did not split back", joined);
}

// The directory prefix of a pattern: up to and including the last slash,
// backslash or colon before its first wildcard. `searched` is false when a
// colon other than a drive letter's ends it: such a pattern is never searched.
std::string pattern_prefix(const std::string& pattern, bool* searched) {
  size_t wildcard = pattern.find_first_of("*?");
  size_t separator = pattern.find_last_of("/\\:", wildcard);
  *searched = true;
  if (separator == std::string::npos)
    return {};
  if (pattern[separator] == ':' && separator != 1)
    *searched = false;
  return pattern.substr(0, separator + 1);
}

// A name the expansion may deliver for `prefix`: the prefix, then the bare
// name of an ordinary, not hidden file.
bool is_found_name(const std::string& entry, const std::string& prefix) {
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix) != 0)
    return false;
  std::string name = entry.substr(prefix.size());
  if (name[0] == '.' || name.find('/') != std::string::npos)
    return false;
  // Where the prefix is not a POSIX path, only the form can be checked.
  if (prefix.find_first_of("\\:") != std::string::npos)
    return true;
  struct stat st;
  return stat(entry.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Whether expanded[j...] is exactly what arguments[i...] may become.
class Accounting {
 public:
  Accounting(const Arguments& arguments, const Arguments& expanded)
      : arguments_(arguments), expanded_(expanded) {}

  bool matches(size_t i, size_t j) {
    if (i == arguments_.size())
      return j == expanded_.size();
    auto key = std::make_pair(i, j);
    auto known = memo_.find(key);
    if (known != memo_.end())
      return known->second;
    bool result = try_argument(i, j);
    memo_[key] = result;
    return result;
  }

 private:
  bool try_argument(size_t i, size_t j) {
    const std::string& argument = arguments_[i];
    if (!argument.empty() && argument[0] == kQuoteMarker)
      return j < expanded_.size() && expanded_[j] == argument.substr(1) && matches(i + 1, j + 1);
    bool as_typed = j < expanded_.size() && expanded_[j] == argument && matches(i + 1, j + 1);
    if (as_typed || !is_pattern(argument))
      return as_typed;
    bool searched = false;
    std::string prefix = pattern_prefix(argument, &searched);
    if (!searched)
      return false;
    // One or more found names, in ascending byte order.
    for (size_t k = j; k < expanded_.size() && is_found_name(expanded_[k], prefix); ++k) {
      if (k > j && expanded_[k] < expanded_[k - 1])
        return false;
      if (matches(i + 1, k + 1))
        return true;
    }
    return false;
  }

  const Arguments& arguments_;
  const Arguments& expanded_;
  std::map<std::pair<size_t, size_t>, bool> memo_;
};

std::string joined_for_report(const Arguments& arguments) {
  std::string text;
  for (const std::string& argument : arguments)
    text += "<" + argument + ">";
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  make_scratch_folder();
  return 0;
}

// The input is the raw command line: the program name, a NUL, the argument
// text (up to a second NUL, as the host hands it over). Without a NUL it is
// all argument text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string raw(reinterpret_cast<const char*>(data), size);
  std::string program = "talven";
  std::string text = raw;
  size_t nul = raw.find('\0');
  if (nul != std::string::npos) {
    program = raw.substr(0, nul);
    text = raw.substr(nul + 1);
    text = text.substr(0, text.find('\0'));
  }

  Arguments marked = split_command_line(program, text, QuoteMarking::Mark);
  Arguments unmarked = split_command_line(program, text, QuoteMarking::DoNotMark);
  check_split(program, text, marked, unmarked);

  Arguments expanded = expand_operands(marked);
  Accounting accounting(marked, expanded);
  check(accounting.matches(0, 0), "expansion does not account for every argument",
        joined_for_report(marked) + " -> " + joined_for_report(expanded));
  return 0;
}
