// WTF-8 inside, UTF-16 at the Windows API: every name round-trips whatever
// the console's code page is, unpaired surrogates included (host/wtf8.h).
#ifndef HOST_UTF8_WIN32_H_
#define HOST_UTF8_WIN32_H_

#include <string>

namespace host {

std::wstring to_wide(const char* utf8);
std::string to_utf8(const wchar_t* wide);

// `name` as the one path that reaches exactly the file it names: absolute,
// behind the \\?\ prefix (host/win32_rules.h). Every file call takes its name
// through here.
std::wstring to_long_path(const char* name);

// What becomes of a character that the ANSI code page lacks. Never its best
// fit: a look-alike would name another file, or mean something (a fullwidth
// quote taken for '"').
enum class Unmappable {
  Refuse,        // the conversion fails with ERROR_NO_UNICODE_TRANSLATION
  QuestionMark,  // it becomes '?'
};

// `utf8` in the process's ANSI code page, unchanged where that is UTF-8.
// 0, or the system's error code with `*text` left as it was.
int to_ansi_code_page(const std::string& utf8, Unmappable unmappable, std::string* text);
// The way back, into WTF-8.
std::string from_ansi_code_page(const std::string& text);

}  // namespace host

#endif  // HOST_UTF8_WIN32_H_
