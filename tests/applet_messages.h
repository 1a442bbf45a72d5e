// The applet's console lines, as the vornik end-to-end tests expect them.
#ifndef TESTS_APPLET_MESSAGES_H_
#define TESTS_APPLET_MESSAGES_H_

#include <string>

// Each constant is one whole console line with its newline, so expected output can be built by
// joining them.
inline const char kUsage[] = "USAGE: <object>,<file1>,<file2>,{display=YES|no}\n";
inline const char kFile1Missing[] = "KALDERUM Error: Input file #1 missing!\n";
inline const char kFile2Missing[] = "KALDERUM Error: Input file #2 missing!\n";
inline const char kObjectMissing[] = "KALDERUM Error: Input object missing!\n";
inline const char kNoObject[] = "KALDERUM Warning: Object did NOT exist!\n";
inline const char kMatch[] = "...Install clients match input list of clients!\n";

// The builders wrap the name as given, unescaped: calculating pads it with a space inside the
// angle brackets and the other two do not, so "x" gives "< x >" against "<x>".
inline std::string calculating(const std::string& object) {
  return "Calculating object < " + object + " > client differences!\n";
}
inline std::string not_installed(const std::string& client) {
  return "...CLIENT <" + client + "> is NOT installed.\n";
}
inline std::string not_listed(const std::string& client) {
  return "...INSTALL CLIENT <" + client + "> is NOT in list file.\n";
}

#endif  // TESTS_APPLET_MESSAGES_H_
