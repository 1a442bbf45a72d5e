#include "host/command_line.h"

namespace host {

CommandLine get_command_line(int argc, char** argv) {
  CommandLine line;
  line.split_by_host = true;
  line.arguments.assign(argv, argv + argc);
  return line;
}

}  // namespace host
