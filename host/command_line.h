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

}  // namespace host

#endif  // HOST_COMMAND_LINE_H_
