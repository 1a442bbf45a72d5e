// The applet's comparison of clients, as pure functions of the bytes of list
// file 1 and of vek's report: which clients each names, and which of them the
// other side lacks. The stored program calls them through functions vornik
// registers with the interpreter (VornikListed, VornikInstalled,
// VornikCompare): done clause by clause in REXX, a million clients a side
// took a quarter of a minute and most of a gigabyte.
//
// Every rule here is the one the REXX clauses it replaces applied with
// Regina: words split at white space (blank, tab, CR, LF, VT, FF), letters
// upper-cased a to z alone, and two identifiers equal exactly when REXX "="
// under NUMERIC DIGITS wider than either finds them equal: by value when both
// are numbers (007 = 7, 7.0 = 7, 1E2 = 100, -0 = 0), by their bytes otherwise.
#ifndef LAUNCHER_CLIENTS_H_
#define LAUNCHER_CLIENTS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// The clients list file 1 names, from its lines (each without its line
// end): the upper-cased first word of each, up to the first line that is
// empty or white space alone, the end, or a control-Z, the PC's end-of-file
// mark (text before it on its line still counts).
std::vector<std::string> listed_clients(const std::vector<std::string_view>& lines);

// What vek's report shows, from its lines: whether a line before the client
// table names the object ("GLOBAL NAME" as its first two words), and the
// upper-cased first word of each row after the table's header (first word
// "WS_ID", fourth "STATUS") whose fourth word is "INRU".
struct InstalledClients {
  bool object_shown = false;
  std::vector<std::string> clients;
};
InstalledClients installed_clients(const std::vector<std::string_view>& lines);

// The key under which `client` (one word) is equal to exactly the
// identifiers REXX "=" finds equal to it: for a number its sign, significant
// digits and exponent in one form per value, for anything else its bytes; a
// first byte tells the two apart.
std::string client_key(std::string_view client);

// For each client of `side`, whether it equals none of `other` (true: not
// there); the count of those is returned.
size_t mark_missing(const std::vector<std::string>& side, const std::vector<std::string>& other,
                    std::vector<bool>* missing);

#endif  // LAUNCHER_CLIENTS_H_
