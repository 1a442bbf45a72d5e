// The host's own directory search finds the candidates over the whole
// pattern, drive prefixes included; ordinary files only. It also matches
// each file's generated 8.3 short name, so every name it delivers is checked
// again against the pattern by its long name.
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
  size_t name_start = path.rfind(L'\\') + 1;  // a long path always has one
  std::u16string name_pattern(path.begin() + name_start, path.end());
  // The search's '?' takes one UTF-16 unit, half an emoji, and its letters
  // fold beyond ASCII: it searches with '*' for each '?', and every name it
  // finds is matched again by the rules of both hosts, a '?' for one
  // character, ASCII letters alone in either case.
  std::wstring search_path = path;
  for (size_t i = name_start; i < search_path.size(); ++i) {
    if (search_path[i] == L'?')
      search_path[i] = L'*';
  }
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileExW(search_path.c_str(), FindExInfoBasic, &found,
                                   FindExSearchNameMatch, nullptr, 0);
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
    if ((found.dwFileAttributes & kNotOrdinary) == 0 &&
        long_name_matches(name_pattern, std::u16string_view(
                                            reinterpret_cast<const char16_t*>(found.cFileName)))) {
      names->push_back(to_utf8(found.cFileName));
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return 0;
}

}  // namespace host
