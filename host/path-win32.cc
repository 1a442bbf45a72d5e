#include <windows.h>

#include <string>

#include "host/ascii.h"
#include "host/path.h"
#include "host/utf8-win32.h"
#include "host/win32_rules.h"

namespace host {

int absolute_path(const char* name, std::string* absolute) {
  if (*name == '\0')
    return ERROR_FILE_NOT_FOUND;
  std::string path = to_utf8(to_long_path(name).c_str());
  std::string plain = without_long_prefix(path);
  // long_path gives back as it was a name it cannot make absolute, and a
  // device's (\\.\COM1) or a volume's that has no plain form: neither is a
  // file in a folder.
  if (path.compare(0, 4, "\\\\?\\") != 0 || plain.compare(0, 4, "\\\\?\\") == 0)
    return ERROR_BAD_PATHNAME;
  *absolute = plain;
  return 0;
}

size_t folder_part_length(std::string_view) {
  return std::string_view::npos;
}

bool is_absolute_path(std::string_view path) {
  if (path.size() >= 2 && path[1] == ':' && is_ascii_letter(path[0]))
    return true;
  return !path.empty() && (path[0] == '\\' || path[0] == '/');
}

void use_forward_slashes(std::string* path) {
  for (char& c : *path)
    if (c == '\\')
      c = '/';
}

int kept_path(const char* name, std::string* absolute) {
  int error = absolute_path(name, absolute);
  if (error != 0)
    return error;
  // Attributes alone, shared every way: no other program is kept from
  // anything, and a folder or a link opens as itself.
  HANDLE handle =
      CreateFileW(to_long_path(name).c_str(), FILE_READ_ATTRIBUTES,
                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return 0;
  std::wstring final_path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length =
        GetFinalPathNameByHandleW(handle, final_path.data(), static_cast<DWORD>(final_path.size()),
                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < final_path.size())
      break;
    final_path.resize(length);  // the size it needs, its terminator included
  }
  CloseHandle(handle);
  if (length == 0)
    return 0;
  final_path.resize(length);
  std::string kept = without_long_prefix(to_utf8(final_path.c_str()));
  // A path without a drive (a volume without one) is no better than the one
  // typed.
  if (kept.compare(0, 4, "\\\\?\\") != 0)
    *absolute = kept;
  return 0;
}

int utf8_to_runtime_name(const std::string& name, std::string* runtime_name) {
  // A name with a '?' in place of a letter would lead elsewhere, or nowhere.
  return to_ansi_code_page(name, Unmappable::Refuse, runtime_name);
}

std::string runtime_name_to_utf8(const std::string& runtime_name) {
  return from_ansi_code_page(runtime_name);
}

}  // namespace host
