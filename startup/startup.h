// Start-up, shared by both programs: the command line into the argument list
// each program's driver receives.
#ifndef STARTUP_STARTUP_H_
#define STARTUP_STARTUP_H_

#include <string>
#include <vector>

// Put in front of an argument whose first character on the command line was a
// double quote; such an argument is never expanded.
constexpr char kQuoteMarker = '\x01';

// As the first argument, this asks for the usage text just as a leading '?'
// does: the habit of every Windows user. It is never a pattern.
constexpr char kUsageSwitch[] = "/?";

// Ends the options: every argument after it is one file's own name, never
// an option and never a pattern.
constexpr char kEndOfOptions[] = "--";

enum class QuoteMarking { Mark, DoNotMark };

// Splits raw argument text by blanks, tabs, double quotes and backslash runs.
// The program name comes first in the result, unchanged.
std::vector<std::string> split_command_line(const std::string& program_name,
                                            const std::string& argument_text, QuoteMarking marking);

// Replaces every unmarked argument that holds '*' or '?', the program name
// included, with the sorted names of the matching ordinary files, each behind
// the pattern's folder part as typed; a pattern that matches nothing is passed
// on as typed. Marked arguments lose their marker and are never expanded, nor
// is any argument after the first kEndOfOptions.
// Running out of memory throws std::bad_alloc, as every allocation here does.
// When `file_names` is given, it receives one entry per result: 1 for a name
// the expansion found, 0 for an argument passed on as typed.
std::vector<std::string> expand_operands(const std::vector<std::string>& split,
                                         std::vector<char>* file_names = nullptr);

enum class StartupMode {
  SplitAndExpand,  // talven: quoted arguments marked, patterns expanded
  SplitOnly,       // vornik: no marker, every argument as typed
};

struct StartupArguments {
  std::vector<std::string> strings;   // program name first
  std::vector<const char*> pointers;  // the strings, then a null pointer
  std::vector<char> file_names;       // per string: 1 when the expansion found it
};

// The starting process's argument list: the host's command line, split where
// the host did not split it, and expanded as `mode` says. An empty program
// name becomes `program_name`. Returns false after writing the one-line
// out-of-memory diagnostic, in which case the program ends with 8.
bool collect_arguments(int argc, char** argv, const char* program_name, StartupMode mode,
                       StartupArguments* arguments);

#endif  // STARTUP_STARTUP_H_
