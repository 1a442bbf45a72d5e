#include <windows.h>

#include <string>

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

int utf8_to_runtime_name(const std::string& name, std::string* runtime_name) {
  if (GetACP() == CP_UTF8 || name.empty()) {
    *runtime_name = name;
    return 0;
  }
  std::wstring wide = to_wide(name.c_str());
  int length = static_cast<int>(wide.size());
  // No best fit: a look-alike character would name another file.
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  BOOL lost = FALSE;
  int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, nullptr, &lost);
  if (size == 0)
    return static_cast<int>(GetLastError());
  if (lost)
    return ERROR_NO_UNICODE_TRANSLATION;
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), size, nullptr, nullptr);
  *runtime_name = text;
  return 0;
}

std::string runtime_name_to_utf8(const std::string& runtime_name) {
  if (GetACP() == CP_UTF8 || runtime_name.empty())
    return runtime_name;
  int length = static_cast<int>(runtime_name.size());
  int size = MultiByteToWideChar(CP_ACP, 0, runtime_name.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, runtime_name.data(), length, wide.data(), size);
  return to_utf8(wide.c_str());
}

}  // namespace host
