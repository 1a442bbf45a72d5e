// The command line of the starting process, as the host hands it over.
#ifndef HOST_COMMAND_LINE_H_
#define HOST_COMMAND_LINE_H_

#include <string>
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
