/*
 * Cuts the first word off a raw command line and keeps the rest, unsplit, for later splitting.
 */
#include "host/command_line.h"

namespace host {

void cut_program_name(std::string_view text, CommandLine* line) {
  line->program_name.clear();
  bool in_quotes = false;
  size_t i = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    if (c == '"') {
      in_quotes = !in_quotes;
    } else if ((c == ' ' || c == '\t') && !in_quotes) {
      break;
    } else {
      line->program_name.push_back(c);
    }
  }
  // Blanks and tabs after the name are skipped, so "prog   x" leaves "x".
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
    ++i;
  line->argument_text = text.substr(i);
}

}  // namespace host
