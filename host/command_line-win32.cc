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

}  // namespace host
