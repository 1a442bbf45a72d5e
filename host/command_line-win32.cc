// Windows hands a starting program its raw command line; the program name is
// cut off it as the C runtime does, and the rest is the argument text for
// split_command_line.
#include <windows.h>

#include "host/command_line.h"
#include "host/utf8-win32.h"

namespace host {

CommandLine get_command_line(int, char**) {
  CommandLine line;
  cut_program_name(to_utf8(GetCommandLineW()), &line);
  return line;
}

std::string to_interpreter_text(const std::string& utf8) {
  // The text goes on with a '?' for a missing character (see command_line.h);
  // a conversion that fails outright gives nothing.
  std::string text;
  to_ansi_code_page(utf8, Unmappable::QuestionMark, &text);
  return text;
}

std::string from_interpreter_text(const std::string& text) {
  return from_ansi_code_page(text);
}

}  // namespace host
