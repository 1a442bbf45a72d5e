// Windows hands a starting program its raw command line. The program name is
// cut off by the host's own rule for the first word: up to the closing double
// quote when it begins with one, else up to the first blank or tab; the rest,
// less leading blanks and tabs, is the argument text for split_command_line.
#include <windows.h>

#include "host/command_line.h"
#include "host/utf8-win32.h"

namespace host {

CommandLine get_command_line(int, char**) {
  CommandLine line;
  std::string text = to_utf8(GetCommandLineW());
  size_t end = 0;
  if (!text.empty() && text[0] == '"') {
    size_t close = text.find('"', 1);
    if (close == std::string::npos)
      close = text.size();
    line.program_name = text.substr(1, close - 1);
    end = close < text.size() ? close + 1 : close;
  } else {
    end = text.find_first_of(" \t");
    if (end == std::string::npos)
      end = text.size();
    line.program_name = text.substr(0, end);
  }
  size_t start = text.find_first_not_of(" \t", end);
  if (start != std::string::npos)
    line.argument_text = text.substr(start);
  return line;
}

}  // namespace host
