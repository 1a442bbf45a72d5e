// The command processor behind the "CMD" environment: the stored program's
// commands are carried out here, never by a shell, so no character of a
// command's text (an object name full of ';', '|', '$(...)' or backquotes) can
// start another command.
//
// It knows three forms:
//   ECHO OFF              (any case) accepted, does nothing;
//   erase NAME            deletes exactly the one file NAME: the rest of the
//                         command, stripped of blanks (a tab belongs to the
//                         name); no wildcard, no quotes; a read-only file and
//                         anything but a file or a link are refused;
//   PROGRAM WORD...       runs PROGRAM, found on PATH, with the words as its
//                         arguments and waits for it; rc is its exit status.
// Words are separated by runs of blanks and tabs; double quotes group a word
// and are removed. "1> FILE" and "2> FILE" (with or without a blank before the
// name) send the program's standard output and standard error to FILE, but
// only where they end the command: anywhere else they are plain arguments.
// FILE is opened without following a link at its name.
#ifndef LAUNCHER_COMMAND_H_
#define LAUNCHER_COMMAND_H_

#include <string>
#include <string_view>
#include <vector>

enum class CommandKind { Empty, EchoOff, Erase, Program };

struct Command {
  CommandKind kind = CommandKind::Empty;
  std::string erase_name;          // Erase: the one file to delete
  std::vector<std::string> words;  // Program: its name, then its arguments
  std::string output_file;         // Program: "1>" target; empty when not redirected
  std::string error_file;          // Program: "2>" target; empty when not redirected
};

// Takes a command's text apart. Pure: touches nothing outside.
Command parse_command(std::string_view text);

// True when a name or word of the command holds a NUL byte. The system takes
// names as C strings: a NUL would cut one short, and the command would delete
// another file, or start another program with other arguments, than the one it
// names. Such a command is refused, never run.
bool holds_nul(const Command& command);

// Where `name` runs from, empty when nowhere. POSIX: `name` itself when it
// holds a '/', else the first PATH folder (empty entries skipped) holding an
// executable regular file of that name. Windows: as the system's command
// processor searches, the current folder first, then the ';'-separated PATH
// folders, each name tried with the extensions of PATHEXT.
std::string find_program(const std::string& name, const char* path);

// Carries out one command and returns its rc: 0 for success; for erase the
// errno of a failed deletion (EINVAL for a name holding a NUL byte, EACCES
// for a read-only file, EISDIR for a folder, EPERM for any other kind); for a
// program its exit status (128 + signal when a signal ended it), 127 when it
// is not found, 126 when it cannot be started or a word of the command holds
// a NUL byte, 1 when a redirection file cannot be opened. Failures other than
// a program's own and erase's are reported on standard error.
int run_command(const Command& command);

// The host's part of run_command (command-posix.cc, command-win32.cc), given
// a command that holds no NUL byte: erase's rc, and a program's.
int carry_out_erase(const std::string& name);
int carry_out_program(const Command& command);
// erase's rc for a name holding a NUL byte: EINVAL, on Windows
// ERROR_INVALID_NAME.
extern const int kEraseRefusesNul;

#endif  // LAUNCHER_COMMAND_H_
