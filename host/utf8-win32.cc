#include "host/utf8-win32.h"

#include <windows.h>

#include <utility>

#include "host/win32_rules.h"
#include "host/wtf8.h"

namespace host {

namespace {

// wchar_t and char16_t are both UTF-16 code units here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

// The current folder of `drive` (0: the process's own) in WTF-8. For a drive
// the host keeps it per drive and answers "X:" with it, or with the drive's
// root when it has none.
std::string current_folder(char drive) {
  wchar_t drive_name[] = {static_cast<wchar_t>(drive), L':', L'\0'};
  for (DWORD size = MAX_PATH;;) {
    std::wstring folder(size, L'\0');
    DWORD length = drive == '\0' ? GetCurrentDirectoryW(size, folder.data())
                                 : GetFullPathNameW(drive_name, size, folder.data(), nullptr);
    if (length == 0)
      return std::string();
    if (length < size) {
      folder.resize(length);
      return to_utf8(folder.c_str());
    }
    size = length;  // too small: `length` is what it takes
  }
}

}  // namespace

std::wstring to_wide(const char* utf8) {
  std::u16string wide = utf16_from_wtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string to_utf8(const wchar_t* wide) {
  std::wstring_view view(wide);
  return wtf8_from_utf16(std::u16string(view.begin(), view.end()));
}

std::wstring to_long_path(const char* name) {
  return to_wide(long_path(name, current_folder).c_str());
}

int to_ansi_code_page(const std::string& utf8, Unmappable unmappable, std::string* text) {
  if (GetACP() == CP_UTF8 || utf8.empty()) {
    *text = utf8;
    return 0;
  }
  std::wstring wide = to_wide(utf8.c_str());
  int length = static_cast<int>(wide.size());
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  const char* replacement = unmappable == Unmappable::QuestionMark ? "?" : nullptr;
  BOOL lost = FALSE;
  BOOL* lost_flag = unmappable == Unmappable::Refuse ? &lost : nullptr;
  int size =
      WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, replacement, lost_flag);
  if (size == 0)
    return static_cast<int>(GetLastError());
  if (lost)
    return ERROR_NO_UNICODE_TRANSLATION;
  std::string converted(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, converted.data(), size, replacement,
                      nullptr);
  *text = std::move(converted);
  return 0;
}

std::string from_ansi_code_page(const std::string& text) {
  if (GetACP() == CP_UTF8 || text.empty())
    return text;
  int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
  return to_utf8(wide.c_str());
}

}  // namespace host
