// Directory search by wildcard pattern, for expanding file operands.
#ifndef HOST_DIRECTORY_H_
#define HOST_DIRECTORY_H_

#include <string>
#include <vector>

namespace host {

// Appends to `names` the bare names of the ordinary files that match
// `pattern`, in the order the file system delivers them. The pattern is given
// whole: its directory part, up to the last separator, is the folder searched,
// and the rest is matched against each name there. '*' matches any run of
// characters, '?' exactly one, and ASCII letters match regardless of case.
// Ordinary files are regular files and links to them; folders and hidden
// files are never found. On POSIX a symbolic link is found only when its
// owner is the user running the search or owns the file it leads to, so that
// another user's link cannot lead the search to a file that user does not
// own. A wildcard in the directory part finds nothing.
//
// Returns 0 when the search ran, even if nothing matched, or the host's error
// number when it could not (ENOENT for a folder that cannot exist here,
// ENOMEM when memory ran out).
int find_files(const std::string& pattern, std::vector<std::string>* names);

// Where the first wildcard of `argument` stands, std::string::npos when it
// holds none: the first '*' or '?', except in a prefix the host takes
// literally (the '?' of Windows' \\?\).
size_t find_wildcard(const std::string& argument);

}  // namespace host

#endif  // HOST_DIRECTORY_H_
