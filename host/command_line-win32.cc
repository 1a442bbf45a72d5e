// Windows hands a starting program its raw command line. The program name is
// cut off by the rule the C runtime uses for the first word: double quotes
// toggle quoting and are dropped, and the name ends at the first blank or tab
// outside quotes, so a partly quoted path ("C:\Program Files"\x\talven.exe)
// is one name. The rest, less leading blanks and tabs, is the argument text
// for split_command_line.
#include <windows.h>

#include "host/command_line.h"
#include "host/utf8-win32.h"

namespace host {

CommandLine get_command_line(int, char**) {
  CommandLine line;
  std::string text = to_utf8(GetCommandLineW());
  size_t end = 0;
  bool in_quotes = false;
  for (; end < text.size(); ++end) {
    char c = text[end];
    if (c == '"')
      in_quotes = !in_quotes;
    else if ((c == ' ' || c == '\t') && !in_quotes)
      break;
    else
      line.program_name.push_back(c);
  }
  size_t start = text.find_first_not_of(" \t", end);
  if (start != std::string::npos)
    line.argument_text = text.substr(start);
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
