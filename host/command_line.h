// The command line of the starting process, as the host hands it over.
#ifndef HOST_COMMAND_LINE_H_
#define HOST_COMMAND_LINE_H_

#include <string>
#include <string_view>
#include <vector>

namespace host {

struct CommandLine {
  // True where the host has already split the arguments (POSIX kernels do);
  // then `arguments` holds them, program name first. Otherwise the raw text
  // is in `program_name` and `argument_text`.
  bool split_by_host = false;
  std::vector<std::string> arguments;
  std::string program_name;
  std::string argument_text;
};

// `argc` and `argv` are main's; hosts that keep the raw text ignore them.
CommandLine get_command_line(int argc, char** argv);

// Cuts the program name off a raw command line by the rule the C runtime
// itself uses for the first word, so that a program always sees the name it
// was started by: double quotes switch quoting on and off and are dropped,
// backslashes are plain characters, and the word ends at the first blank or
// tab outside quotes. "C:\Program Files"\tools\x.exe is one word. The rest,
// less the blanks and tabs in front, goes to `line->argument_text`.
void cut_program_name(std::string_view text, CommandLine* line);

// The command line's text (UTF-8 inside) as the REXX interpreter takes it,
// and back. The interpreter opens the files a program names with the C
// runtime, which reads names in the host's narrow encoding: on Windows the
// ANSI code page, so a name must reach it in that code page, and the commands
// it sends come back in it. A character the code page lacks becomes '?',
// which names no file, never a look-alike character that names another. POSIX
// hosts take the bytes as they are.
std::string to_interpreter_text(const std::string& utf8);
std::string from_interpreter_text(const std::string& text);

}  // namespace host

#endif  // HOST_COMMAND_LINE_H_
