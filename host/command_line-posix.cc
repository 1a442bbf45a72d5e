/*
 * POSIX hands over argv already split, so it is copied whole, program name first, and interpreter
 * text passes through unchanged.
 */
#include "host/command_line.h"

namespace host {

CommandLine get_command_line(int argc, char** argv) {
  CommandLine line;
  line.split_by_host = true;
  line.arguments.assign(argv, argv + argc);
  return line;
}

std::string to_interpreter_text(const std::string& utf8) {
  return utf8;
}

std::string from_interpreter_text(const std::string& text) {
  return text;
}

}  // namespace host
