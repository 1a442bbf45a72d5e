// A Windows program receives its arguments as one line of text and splits it
// itself, with its C runtime's rules. To start a program with exactly the
// words a command names, the words are written into that line so that those
// rules give them back unchanged. Pure: the same on every host, so that it is
// tested where the tests run.
#ifndef LAUNCHER_CHILD_COMMAND_LINE_H_
#define LAUNCHER_CHILD_COMMAND_LINE_H_

#include <string>
#include <vector>

// Writes `words` (the program name first) as a command line. The program name
// follows the first-word rule (quotes toggle, no escapes): it is quoted when it
// is empty or holds a blank or tab. Each argument is quoted when it is empty
// or holds a blank, tab or double quote; inside, a double quote is written as
// \" and the backslashes before it or before the closing quote are doubled.
// Returns false, writing nothing, when the program name holds a double quote,
// which the first-word rule cannot carry.
bool child_command_line(const std::vector<std::string>& words, std::string* line);

#endif  // LAUNCHER_CHILD_COMMAND_LINE_H_
