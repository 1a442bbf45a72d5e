/*
 * Builds one Windows command line from a list of words so that the child's C runtime splits it
 * back into the same words. The program name is quoted only as a whole, with no escapes, and is
 * refused when it holds a quote. Each later word goes through append_argument, which leaves the
 * word bare unless it is empty or holds a blank, tab or quote.
 */
#include "launcher/child_command_line.h"

namespace {

bool needs_quotes(const std::string& word, const char* specials) {
  return word.empty() || word.find_first_of(specials) != std::string::npos;
}

void append_argument(const std::string& word, std::string* line) {
  if (!needs_quotes(word, " \t\"")) {
    line->append(word);
    return;
  }
  line->push_back('"');
  size_t backslashes = 0;
  for (char c : word) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: there each one is doubled,
    // and one more makes the quote itself literal.
    line->append(c == '"' ? 2 * backslashes + 1 : backslashes, '\\');
    backslashes = 0;
    line->push_back(c);
  }
  line->append(2 * backslashes, '\\');
  line->push_back('"');
}

}  // namespace

bool child_command_line(const std::vector<std::string>& words, std::string* line) {
  // The line is cleared first, so a refused program name leaves it empty.
  line->clear();
  if (words.empty())
    return true;
  const std::string& program = words[0];
  if (program.find('"') != std::string::npos)
    return false;
  if (needs_quotes(program, " \t"))
    line->append("\"" + program + "\"");
  else
    line->append(program);
  for (size_t i = 1; i < words.size(); ++i) {
    line->push_back(' ');
    append_argument(words[i], line);
  }
  return true;
}
