// Windows hands a starting program its raw command line; the program name is
// cut off it as the C runtime does, and the rest is the argument text for
// split_command_line.
#include <windows.h>

#include "host/command_line.h"
#include "host/utf8-win32.h"

namespace host {

CommandLine get_command_line(int, char**) {
  CommandLine line;
  cut_program_name(to_utf8(GetCommandLineW()), &line);
  return line;
}

std::string to_interpreter_text(const std::string& utf8) {
  if (GetACP() == CP_UTF8 || utf8.empty())
    return utf8;
  std::wstring wide = to_wide(utf8.c_str());
  // Best-fit mapping would turn characters the code page lacks into others
  // that look alike and may mean something (a fullwidth quote into '"').
  const DWORD flags = WC_NO_BEST_FIT_CHARS;
  int length = static_cast<int>(wide.size());
  int size = WideCharToMultiByte(CP_ACP, flags, wide.data(), length, nullptr, 0, "?", nullptr);
  std::string text(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_ACP, flags, wide.data(), length, text.data(), size, "?", nullptr);
  return text;
}

std::string from_interpreter_text(const std::string& text) {
  if (GetACP() == CP_UTF8 || text.empty())
    return text;
  int length = static_cast<int>(text.size());
  int size = MultiByteToWideChar(CP_ACP, 0, text.data(), length, nullptr, 0);
  std::wstring wide(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.data(), length, wide.data(), size);
  return to_utf8(wide.c_str());
}

}  // namespace host
