// The one way into carrying out a command, the same on every host: nothing
// that holds a NUL byte reaches the host's part (command-posix.cc,
// command-win32.cc), which takes names as C strings.
#include "launcher/command.h"
#include "launcher/report.h"

int run_command(const Command& command) {
  switch (command.kind) {
    case CommandKind::Empty:
    case CommandKind::EchoOff:
      return 0;
    case CommandKind::Erase:
      if (holds_nul(command))
        return kEraseRefusesNul;
      return carry_out_erase(command.erase_name);
    case CommandKind::Program:
      if (holds_nul(command)) {
        report_line("vornik: a command holding a NUL byte is not run");
        return 126;
      }
      return carry_out_program(command);
  }
  return 0;
}
