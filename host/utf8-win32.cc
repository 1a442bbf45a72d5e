#include "host/utf8-win32.h"

#include <windows.h>

#include "host/wtf8.h"

namespace host {

namespace {

// wchar_t and char16_t are both UTF-16 code units here.
static_assert(sizeof(wchar_t) == sizeof(char16_t));

}  // namespace

std::wstring to_wide(const char* utf8) {
  std::u16string wide = utf16_from_wtf8(utf8);
  return std::wstring(wide.begin(), wide.end());
}

std::string to_utf8(const wchar_t* wide) {
  std::wstring_view view(wide);
  return wtf8_from_utf16(std::u16string(view.begin(), view.end()));
}

}  // namespace host
