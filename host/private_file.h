// Files a run makes for itself: created new and exclusively, so that no
// planted link, no file of another run and no device ever stands behind one,
// private until said otherwise, and removed again only while the name still
// leads to the file the run made.
//
// Every operation returns 0 on success or the host's error number.
#ifndef HOST_PRIVATE_FILE_H_
#define HOST_PRIVATE_FILE_H_

#include <cstdint>
#include <string>

namespace host {

// Which file a name led to when it was made: the same identity means the
// same file, whatever name now leads to it.
struct FileIdentity {
  uint64_t volume = 0;
  uint64_t number = 0;
};

enum class EntryKind { Absent, Regular, Link, Other };

struct Entry {
  EntryKind kind = EntryKind::Absent;
  bool writable = false;     // a regular file without the host's read-only state
  uint32_t permissions = 0;  // a regular file's permission bits or attributes, to be given again
};

// What `path` names. With `follow_link` a link counts as what it leads to (a
// link that leads nowhere as Absent); without, as Link. A name that leads to
// nothing is Absent with result 0.
int look_at(const char* path, bool follow_link, Entry* entry);

// The permissions a file made now without any given would get (on POSIX
// what the umask leaves of rw-rw-rw-).
uint32_t new_file_permissions();

// Creates `path` as a new empty file and closes it again. Fails when
// anything has that name already, a link that leads nowhere included:
// nothing is ever opened through a link. The file gets `*permissions` (as
// look_at or new_file_permissions give them) or, when null, access for its
// owner alone.
int create_exclusive_file(const char* path, const uint32_t* permissions, FileIdentity* identity);

// True when create_exclusive_file failed only because the name was taken.
bool name_was_taken(int error);

// Removes `path` when it still names the file `identity` describes; leaves
// whatever else now has the name, and then fails.
int remove_if_same(const char* path, const FileIdentity& identity);

// Puts the file `from` in the place of `to` in one step: whoever opens `to`
// finds either the old file or the whole new one. A link at `to` is replaced,
// not followed.
int replace_file(const char* from, const char* to);

// The folder part of `path` as typed, its last separator included; empty for
// a name in the current folder.
std::string folder_part(const std::string& path);

// What a name needs in front to name a file in the current folder: "./".
const char* current_folder_prefix();

// The host's words for an error number these operations returned.
std::string describe_error(int error);

}  // namespace host

#endif  // HOST_PRIVATE_FILE_H_
