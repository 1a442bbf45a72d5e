// The Windows host's pure rules, apart from the API calls that use them so
// that their tests run on any host: how a typed name becomes the one path that
// reaches exactly that file, how the directory search's patterns match a long
// name, and which attributes a rewrite leaves.
#ifndef HOST_WIN32_RULES_H_
#define HOST_WIN32_RULES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace host {

// The current folder of `drive` (an upper-case letter), or of the process
// when `drive` is 0, as an absolute path (C:\work or \\server\share\work).
using CurrentFolder = std::function<std::string(char drive)>;

// Makes `name` absolute and puts the \\?\ prefix in front, so that the host
// takes every character as typed: trailing dots and blanks stay part of the
// name, nul.txt and com1 name files rather than devices, and the 260-character
// limit does not apply. "." and ".." are resolved here, as the prefix stops
// the host from doing so; '/' separates like '\'. A name already beginning
// with \\?\ or \\.\ is kept exactly; an empty name stays empty, so that it
// still names no file.
std::string long_path(std::string_view name, const CurrentFolder& current_folder);

// `path`, as long_path gives it, without the \\?\ prefix: \\?\C:\x becomes
// C:\x and \\?\UNC\server\share\x becomes \\server\share\x; any other path is
// kept. For a library that opens names through the C runtime, which takes no
// prefix.
std::string without_long_prefix(std::string_view path);

// True when `path`, as long_path gives it, can only name a file or folder on
// a volume: \\?\C:\... or \\?\UNC\server\share\... with at least one name
// after the root. Anything else (\\?\C: alone, \\.\PhysicalDrive0, \\.\pipe\x,
// \\?\GLOBALROOT\...) may be a whole volume or a device, which the host's
// file type cannot tell from a disk file.
bool names_file_on_volume(std::string_view path);

// How many leading characters of `argument` the host takes literally: the
// \\?\ prefix, whose '?' is no wildcard.
size_t literal_prefix_length(std::string_view argument);

// True when the long name `name` matches `pattern` (a file-name part with '*'
// and '?') by the directory search's own rules, among them that "*.*" takes
// every name, "*." names without a dot and a '?' before a dot or the end may
// match nothing. The search also tries each file's generated 8.3 short name;
// checking the long name again keeps "*.htm" from taking page.html through
// PAGE~1.HTM. A '?' takes one character, a surrogate pair whole; ASCII
// letters match in either case, all others only as they are, as on POSIX.
bool long_name_matches(std::u16string_view pattern, std::u16string_view name);

// The attributes to set after a rewrite that was checked out as `kept`, the
// file now having `now`: the read-only state and every other attribute as
// kept, the archive attribute as now (a write sets it, marking the file for
// the next backup). Attributes that cannot be set are left out; none at all
// is said as "normal", since zero would mean "leave them as they are".
uint32_t attributes_to_restore(uint32_t kept, uint32_t now);

// True when the last part of `name` is one the host takes for a device
// wherever it stands, unless the \\?\ prefix is in front: CON, PRN, AUX,
// NUL, COM1 to COM9, LPT1 to LPT9, CONIN$ and CONOUT$, in any case, also with
// an extension (lpt1.lst) or with blanks or dots after it. A program that
// opens names as typed (the interpreter's stream functions) reaches the
// device, not a file.
bool is_dos_device_name(std::string_view name);

// `attributes` with the read-only state cleared, or with the archive
// attribute set, each limited to what can be set.
uint32_t without_read_only(uint32_t attributes);

// Whether `asked` differs from `now` at most by the read-only state set and
// the archive attribute (which each write sets): what a recovery mark may
// ask to put back.
bool only_read_only_added(uint32_t asked, uint32_t now);
uint32_t with_archive(uint32_t attributes);

}  // namespace host

#endif  // HOST_WIN32_RULES_H_
