// Windows hands a starting program its raw command line. The program name is
// cut off by the rule the C runtime uses for the first word: double quotes
// toggle quoting and are dropped, and the name ends at the first blank or tab
// outside quotes, so a partly quoted path ("C:\Program Files"\x\talven.exe)
// is one name. The rest, less leading blanks and tabs, is the argument text
// for split_command_line.
#include <windows.h>

#include "host/command_line.h"
#include "host/utf8-win32.h"

namespace host {

CommandLine get_command_line(int, char**) {
  CommandLine line;
  std::string text = to_utf8(GetCommandLineW());
  size_t end = 0;
  bool in_quotes = false;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (c == '"')
      in_quotes = !in_quotes;
    else if ((c == ' ' || c == '\t') && !in_quotes)
      break;
    else
      line.program_name.push_back(c);
  }
  size_t start = text.find_first_not_of(" \t", end);
  if (start != std::string::npos)
    line.argument_text = text.substr(start);
  return line;
}

}  // namespace host
