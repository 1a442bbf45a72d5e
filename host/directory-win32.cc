// The host's own directory search does the matching, over the whole pattern
// made a long path, drive prefixes included; ordinary files only.
#include <errno.h>
#include <windows.h>

#include "host/directory.h"
#include "host/utf8-win32.h"
#include "host/win32_rules.h"

namespace host {

size_t find_wildcard(const std::string& argument) {
  return argument.find_first_of("*?", literal_prefix_length(argument));
}

int find_files(const std::string& pattern, std::vector<std::string>* names) {
  std::wstring path = to_long_path(pattern.c_str());
  WIN32_FIND_DATAW found;
  HANDLE search =
      FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    // Callers tell only "nothing found", "out of memory" and "could not search".
    DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND)
      return 0;
    return error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY ? ENOMEM : EIO;
  }
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  do {
    if ((found.dwFileAttributes & kNotOrdinary) == 0)
      names->push_back(to_utf8(found.cFileName));
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

}  // namespace host
