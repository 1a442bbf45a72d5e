// The absolute name of a file operand, for services that find what applies
// to a file by where it lies (EditorConfig reads the .editorconfig files of
// its folder and every folder above).
#ifndef HOST_PATH_H_
#define HOST_PATH_H_

#include <string>
#include <string_view>

namespace host {

// The absolute path of `name` as given, with no "." or ".." left in it; the
// file itself need not exist. POSIX: the folder part resolved through every
// link (realpath), the last part appended as typed, so that a link named as a
// file is placed where it lies, not where it leads, as an editor opening that
// name would place it. Windows: the same absolute path that talven's file
// calls reach (host/win32_rules.h, long_path), without its \\?\ prefix, which
// a library that opens names with the C runtime's narrow calls cannot take.
// Returns 0, or the host's error (the folder part names no folder).
int absolute_path(const char* name, std::string* absolute);

// How many leading bytes of `name` absolute_path resolves as a folder of
// their own, the rest then appended as typed, so that a caller making many
// names may keep the answer for each folder part. npos where the host makes
// the name as a whole: POSIX a name whose last part is empty, "." or "..";
// Windows every name (drive-relative names and device names have more cases
// than a folder part).
size_t folder_part_length(std::string_view name);

// True when `path` is absolute by the host's rules: POSIX a leading '/';
// Windows also a drive letter and ':', or a leading '\'.
bool is_absolute_path(std::string_view path);

// The host's separators in `path` written as '/', the one separator patterns
// over paths see on every host: Windows' '\\' becomes '/'; POSIX has only '/'.
void use_forward_slashes(std::string* path);

// The absolute path of the file `name` leads to as its file system keeps the
// name, for rules that match names (EditorConfig's globs). POSIX: as
// absolute_path, names being bytes. Windows: the final path of a handle
// opened on the name itself (a link not followed), so that SUB\y.txt,
// sub\y.txt and the 8.3 short name all give the long name in the letter case
// the file system keeps; where nothing can be opened under the name (it names
// no file yet), as absolute_path.
int kept_path(const char* name, std::string* absolute);

// `name` as the C runtime's narrow file calls take it, for a library that
// opens files through them: POSIX the same bytes; Windows the process's ANSI
// code page, which is UTF-8 where the executable's manifest asks for it and
// the system honours that. Fails (Windows: ERROR_NO_UNICODE_TRANSLATION) where
// a character has no place in that code page, rather than give a name that
// leads elsewhere. runtime_name_to_utf8 is the way back.
int utf8_to_runtime_name(const std::string& name, std::string* runtime_name);
std::string runtime_name_to_utf8(const std::string& runtime_name);

}  // namespace host

#endif  // HOST_PATH_H_
