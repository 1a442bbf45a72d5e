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

}  // namespace host

#endif  // HOST_UTF8_WIN32_H_
