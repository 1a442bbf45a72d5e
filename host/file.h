// Host file services, for the conversion cycle and for the files a launcher
// run makes and replaces.
//
// The cycle works on one file, the one it opened: after the status query by
// name, every step (status, lock, permissions, the rewrite, the date) goes
// through an open File, and a reopen is checked to reach that same file. A
// name swapped for another file or link while the cycle runs can therefore
// never redirect a write. Files a run makes for itself are created new and
// exclusively, so that no planted link, no file of another run and no device
// ever stands behind one, and are removed only while their name still leads
// to them.
//
// Every operation returns 0 on success or the host's error number, so callers
// can both branch on failure and report the exact cause.
#ifndef HOST_FILE_H_
#define HOST_FILE_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace host {

// A last-write time at the host's full precision.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

inline bool operator==(const FileTime& a, const FileTime& b) {
  return a.seconds == b.seconds && a.nanoseconds == b.nanoseconds;
}

// Which file a name or a handle leads to: the same identity is the same file,
// whatever name now leads to it (POSIX: device and inode; Windows: volume
// serial number and file index).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
};

inline bool operator==(const FileIdentity& a, const FileIdentity& b) {
  return a.device == b.device && a.index == b.index;
}

enum class FileKind : uint8_t {
  Regular,  // a plain disk file
  Folder,
  Link,   // only where the query does not follow links
  Other,  // a pipe, device, socket or anything else that is no disk file
};

struct FileStatus {
  FileKind kind = FileKind::Other;
  // False when the file carries the host's read-only state or this process
  // may not write it. Anything but a regular file reports true, so that it
  // goes on to fail at the open.
  bool writable = false;
  uint64_t size = 0;
  FileTime last_write;
  FileTime changed;         // the last change of contents or status (Windows: the last write)
  uint32_t attributes = 0;  // the host's permission bits, kept so they can be put back exactly
  FileIdentity identity;
  uint32_t links = 1;  // how many names (hard links) the file has
  uint32_t owner = 0;  // the owning user and group (POSIX ids; 0 on Windows)
  uint32_t group = 0;
};

inline bool is_regular(const FileStatus& status) {
  return status.kind == FileKind::Regular;
}

struct File;
int close_file(File* file);

// An open file: `handle` is the host's descriptor, -1 when closed. It closes
// itself when it goes; close_file first where the close's result matters (a
// close can report data that never reached the file).
struct File {
  intptr_t handle = -1;
  FileIdentity identity;

  File() = default;
  File(File&& other) noexcept : handle(other.handle), identity(other.identity) {
    other.handle = -1;
  }
  File& operator=(File&& other) noexcept {
    if (this != &other) {
      if (handle != -1)
        close_file(this);
      handle = other.handle;
      identity = other.identity;
      other.handle = -1;
    }
    return *this;
  }
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (handle != -1)
      close_file(this);
  }
};

// A folder held open, so that the names of the files in it are looked up in
// it: no later swap of a folder on its path (for a link to another) can
// redirect them. A default Folder is the current folder, in which any path
// may be given as a name. `path` is the folder as typed, its last separator
// included, for the hosts that take only whole names.
struct Folder {
  File file;
  std::string path;
};

// Opens this user's private folder for recovery copies that cannot lie
// beside their file: $XDG_STATE_HOME/talven/recovery, else
// ~/.local/state/talven/recovery (Windows: %LOCALAPPDATA%\talven\recovery).
// With `create`, what is missing is made, the folder itself readable by its
// owner alone; without, a missing folder is host::names_nothing. A folder
// that is not the user's own, or that others may enter, is refused (EACCES).
int open_recovery_folder(bool create, Folder* folder);

// Opens the folder that holds the file `path` names: its folder part as
// typed, or the current folder. Where `path` ends in a separator the current
// folder is taken, and the whole path is the name.
int open_folder_of(const char* path, Folder* folder);

// The part of `path` that names the file within the folder open_folder_of
// opens for it.
const char* name_in_folder(const char* path);

// Returned when a name no longer leads to the file that was opened through it.
constexpr int kOtherFile = -2;

// Returned when a name to be created is taken already (by a file, a folder, a
// symbolic link, even a dangling one).
constexpr int kNameTaken = -3;

// Returned when another program holds a lock on the file.
constexpr int kLockedElsewhere = -4;

// Returned when a file cannot be opened for a rewrite because it may only be
// appended to (a flag of its file system's), or because it is a program
// that runs.
constexpr int kAppendOnly = -5;
constexpr int kRunningProgram = -6;

// Returned when a file ends before the bytes it was to give, and when memory
// for a buffer could not be had, on every host alike.
constexpr int kCutShort = -7;
constexpr int kNoMemory = -8;

// Returned when a path leads through a symbolic link in a folder anyone may
// write and only owners may delete from (a sticky folder), where the link
// belongs neither to this process's user nor to the folder's owner.
constexpr int kOthersLink = -9;

// The words for the errors above, which are this layer's own.
inline const char* own_error_text(int error) {
  switch (error) {
    case kOtherFile:
      return "The name leads to another file";
    case kNameTaken:
      return "The name is taken";
    case kLockedElsewhere:
      return "Another program holds a lock on the file";
    case kAppendOnly:
      return "The file may only be appended to";
    case kRunningProgram:
      return "The file is a program that runs";
    case kCutShort:
      return "The file ended sooner than expected";
    case kNoMemory:
      return "Not enough memory";
    case kOthersLink:
      return "It leads through another user's link in a shared sticky folder";
    default:
      return "Unknown error";
  }
}

// True for the errors that say the process or the system ran out of
// something (descriptors, memory, the length of a name) rather than
// anything about the file.
bool is_resource_error(int error);

// True when `error`, from a query by name, says that nothing has the name.
bool names_nothing(int error);

// The status of whatever `name` in `folder` leads to, links followed.
int query_status(const Folder& folder, const char* name, FileStatus* status);

// The status of what has the name `name` in `folder` itself: a symbolic link
// is a Link.
int query_link_status(const Folder& folder, const char* name, FileStatus* status);

// Opens an existing regular file for binary reading. Never blocks: a folder,
// pipe, device or socket fails (EISDIR for a folder) without being read.
int open_for_reading(const Folder& folder, const char* name, File* file);

// The status of the open file.
int query_open_status(const File& file, FileStatus* status);

// 0 when `name` in `folder` still leads to `file`, kOtherFile when it leads
// elsewhere.
int check_name(const Folder& folder, const char* name, const File& file);

// Opens `name` in `folder` for binary writing without changing its contents,
// and checks that it is the file `original` (kOtherFile when it is not;
// kAppendOnly or kRunningProgram when it cannot be rewritten at all).
int open_for_rewrite(const Folder& folder, const char* name, const File& original, File* file);

// Another descriptor of the same open file. A lock taken through `file`
// stays until both are closed.
int duplicate_file(const File& file, File* copy);

// Waits for an exclusive lock on the whole file, held until it is closed.
// Other talven runs on the same file wait their turn.
int lock_exclusively(const File& file);

// Takes the lock where nobody holds one; kLockedElsewhere where another
// program does.
int try_lock_exclusively(const File& file);

// Gives the file the owner and group `status` names.
int set_owner(const File& file, const FileStatus& status);

// Hands what was written to the file to the disk before returning.
int flush_file(const File& file);

// The free space the file's file system has for this process, and whether it
// copies a block on write (btrfs, ZFS, bcachefs): there even writing old
// bytes back over the file needs free space.
int query_free_space(const File& file, uint64_t* free, bool* copy_on_write);

// Clears the read-only state and changes nothing else.
int make_writable(const File& file, const FileStatus& status);

// Puts back exactly the permission bits `status` was taken with (the
// read-only state included); dates stay as they are.
int restore_attributes(const File& file, const FileStatus& status);

// Reads from the start until `size` bytes are in or the file ends; `*got`
// tells how many arrived.
int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got);

// Reads from `offset` until `size` bytes are in or the file ends; `*got`
// tells how many arrived. The file's position is left alone.
int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got);

// Stores `size` bytes at the start of the file and truncates it to exactly
// that length. Short writes are carried on until every byte is stored.
int rewrite_contents(const File& file, const uint8_t* data, uint64_t size);

// Stores `size` bytes at `offset`, over what is there. Short writes are
// carried on until every byte is stored.
int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size);

// Truncates the file to exactly `size` bytes.
int truncate_file(const File& file, uint64_t size);

// Sets only the last-write time; other time stamps stay as they are.
int set_last_write(const File& file, const FileTime& time);

enum class Visibility : uint8_t { Shown, Hidden };

// Creates `path` for writing: exclusively (a taken name gives kNameTaken and
// nothing that is there is ever opened or followed), with `*permissions` (as
// a status or new_file_permissions give them; the read-only state is left
// out so the file can be written) or, when null, readable and writable by
// its owner alone; Hidden where the host marks files so.
int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions,
                    Visibility visibility, File* file);

// The permissions a file made now without any given would get (on POSIX
// what the umask leaves of rw-rw-rw-).
uint32_t new_file_permissions();

// Creates a file without a name in `folder`, for writing, readable and writable by the owner only.
// It vanishes when it is closed or the process ends, unless name_file has named it first. Fails
// where the host or the file system has no such files.
int create_unnamed_file(const Folder& folder, File* file);

// Gives `file`, made by create_unnamed_file in `folder`, the name `name`
// there, exclusively: a taken name gives kNameTaken.
int name_file(const File& file, const Folder& folder, const char* name);

// Gives `copy` the contents of `file` by sharing its blocks, where the file
// system can (a clone, at next to no cost); fails where it cannot.
int clone_contents(const File& file, const File& copy);

// Copies the first `size` bytes of `file` into `copy`, from its start, inside
// the kernel where it can (never through this process's memory); fails where
// it cannot, and the caller writes the bytes itself.
int copy_contents(const File& file, const File& copy, uint64_t size);

// Removes `name` in `folder` while it still leads to the file `identity` names
// (a symbolic link is removed, not what it leads to); leaves whatever else
// now has the name, and then fails with kOtherFile.
int remove_file(const Folder& folder, const char* name, const FileIdentity& identity);

// Gives the file `from` the name `to`, both in `folder`, where nothing has
// that name yet (kNameTaken where something has): a file made whole under a
// name of its own appears under its real name in one step.
int rename_exclusively(const Folder& folder, const char* from, const char* to);

// Exchanges the files named `fresh` and `target`, both of which must exist:
// afterwards `target` leads to the file `fresh` led to, and `fresh` to the old
// one, which stays until the caller removes it, so that a second exchange
// puts everything back. Links at either name are exchanged, not followed.
// Linux does it in one step (renameat2 with RENAME_EXCHANGE): whoever opens
// `target` finds the old file or the new one. A file system without that
// step (NFS) refuses with EINVAL and nothing changes. Windows does it in two
// steps (ReplaceFileW, which keeps the old file under `fresh` + "~", then a
// move of that back to `fresh`); the name "~" makes must be free (else
// kNameTaken), and a process ended between the two steps leaves the old file
// under that name.
int exchange_files(const char* fresh, const char* target);

// Gives the new file `file` what the file at `original` has besides its
// contents, so that it can take that file's place: its owner and group, its
// permission bits, its ACLs and extended attributes (Windows: its attributes
// but the read-only one, which the caller sets last, and its DACL). `original`
// is followed through links and must still be the file `identity` names,
// else kOtherFile and nothing is given. Owner and group are given where this
// process may give them (root; or a user giving their own and a group they
// are in); where it may not, the file keeps its own, `*owner_kept` is false,
// and the set-user-ID and set-group-ID bits are left off, so that no file
// runs as a user who never made it so. Attributes the new file has and the
// old one lacks (an ACL inherited from the folder) are removed. Call it once
// the contents are written: on POSIX a write by anyone but root clears the
// set-ID bits.
int carry_over_identity(const char* original, const FileIdentity& identity, const File& file,
                        bool* owner_kept);

// The path of the file `path` leads to, every symbolic link followed (an
// absolute path on POSIX; a \\?\ path on Windows). Fails when a link leads
// nowhere.
int final_path(const char* path, std::string* final);

// 0 when this process may make files in `folder` ("" is the current one),
// else the error a creation would meet (permission, a read-only mount).
int may_create_in(const char* folder);

// Calls the launcher's list replacement added.
//
// Hands the names in `folder` ("" is the current one) to the disk: after a
// rename or an exchange there, the new names survive a power cut. Windows
// writes a folder's names through on its own: nothing to do there.
int flush_folder(const char* folder);

// Follows `path` one component at a time through folder descriptors, never
// by the system's own lookup, applying to every symbolic link the rule the
// kernel's protected_symlinks applies, whatever that setting is: a link in
// a sticky folder anyone may write is followed only when it is this user's
// or the folder owner's, else kOthersLink. `*final` is the path it leads to
// (absolute; where the last component is missing, its name in the folder
// reached) and `*linked` tells whether a link was followed. Windows: as
// final_path, where it can (no such folders there).
int follow_links(const char* path, std::string* final, bool* linked);

// Opens as open_for_reading does, but lets other handles rename and delete
// the file while this one is open, as POSIX always does: a list held open
// can still be exchanged (Windows shares delete access then).
int open_shared(const Folder& folder, const char* name, File* file);

// Waits for the lock that one launcher run at a time holds on `file` (open
// for reading will do), held until it is closed. EINTR when an interrupt
// came meanwhile (host::wait_interruptibly lets one through). Windows:
// nothing to wait for, the open list lets nobody replace it.
int lock_for_run(const File& file);

// The same lock on the folder `folder` ("" is the current one), opened into
// `lock`: for a file that is not there yet.
int lock_folder(const char* folder, File* lock);

// True when this process may give a new file the owner and group `status`
// tells: root may give any; a user only their own, with their own group or
// one they are a member of. Always true on Windows, where an owner is never
// given (carry_over_identity).
bool may_give_owner(const FileStatus& status);

// True when `path` names a device rather than a file by the host's ordinary
// rules for names, as a program that opens names as typed would reach it:
// on Windows prn, aux, nul, con, com1 to com9 and lpt1 to lpt9, with any
// extension (lpt1.lst); never on POSIX, where a device is a file kind.
bool names_device(const char* path);

// The line end of the host's text files and console text: LF, on Windows CR LF.
const char* text_line_end();

// The host's own words for `error`, as one line without its end.
std::string error_text(int error);

// Where the last part of `path` (the file's own name) begins, after the
// host's folder separators and drive prefix.
size_t file_name_start(const char* path);

// What a name needs in front to name a file in the current folder: "./".
const char* current_folder_prefix();

// Which file standard output (`stream` 1) or standard error (2) leads to;
// false where it is no file (a terminal, a pipe) or closed.
bool identity_of_standard_stream(int stream, FileIdentity* identity);

// The user this process acts as, as FileStatus::owner gives users.
uint32_t current_user();

// The largest file this process may write (RLIMIT_FSIZE); UINT64_MAX when
// there is no limit.
uint64_t file_size_limit();

// What this process may put back of a file's attributes after writing it.
struct AttributeRights {
  bool set_times = false;    // its dates (the owner's right, or a privilege)
  bool keep_set_id = false;  // its set-user-ID and set-group-ID bits, which a write clears
};
AttributeRights query_rights(const FileStatus& status);

// The same calls for a path from the current folder.
inline int query_status(const char* path, FileStatus* status) {
  return query_status(Folder(), path, status);
}
inline int query_link_status(const char* path, FileStatus* status) {
  return query_link_status(Folder(), path, status);
}
inline int create_new_file(const char* path, const uint32_t* permissions, Visibility visibility,
                           File* file) {
  return create_new_file(Folder(), path, permissions, visibility, file);
}
inline int remove_file(const char* path, const FileIdentity& identity) {
  return remove_file(Folder(), path, identity);
}
inline int rename_exclusively(const char* from, const char* to) {
  return rename_exclusively(Folder(), from, to);
}

// The host's own implementation of each call above that reaches the file
// system. The calls above hand over to these (host/file.cc); a test program
// links a layer of its own in place of that file, which can fail any call
// and hands the rest over here (tests/faulty_file.cc).
namespace native {
int open_folder_of(const char* path, Folder* folder);
int open_recovery_folder(bool create, Folder* folder);
int query_status(const Folder& folder, const char* name, FileStatus* status);
int query_link_status(const Folder& folder, const char* name, FileStatus* status);
int open_for_reading(const Folder& folder, const char* name, File* file);
int query_open_status(const File& file, FileStatus* status);
int check_name(const Folder& folder, const char* name, const File& file);
int open_for_rewrite(const Folder& folder, const char* name, const File& original, File* file);
int duplicate_file(const File& file, File* copy);
int lock_exclusively(const File& file);
int try_lock_exclusively(const File& file);
int set_owner(const File& file, const FileStatus& status);
int flush_file(const File& file);
int query_free_space(const File& file, uint64_t* free, bool* copy_on_write);
int make_writable(const File& file, const FileStatus& status);
int restore_attributes(const File& file, const FileStatus& status);
int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got);
int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got);
int rewrite_contents(const File& file, const uint8_t* data, uint64_t size);
int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size);
int truncate_file(const File& file, uint64_t size);
int close_file(File* file);
int set_last_write(const File& file, const FileTime& time);
int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions,
                    Visibility visibility, File* file);
int create_unnamed_file(const Folder& folder, File* file);
int name_file(const File& file, const Folder& folder, const char* name);
int clone_contents(const File& file, const File& copy);
int copy_contents(const File& file, const File& copy, uint64_t size);
int remove_file(const Folder& folder, const char* name, const FileIdentity& identity);
int rename_exclusively(const Folder& folder, const char* from, const char* to);
int exchange_files(const char* fresh, const char* target);
int carry_over_identity(const char* original, const FileIdentity& identity, const File& file,
                        bool* owner_kept);
int final_path(const char* path, std::string* final);
int may_create_in(const char* folder);
// Calls the launcher's list replacement added.
int flush_folder(const char* folder);
int follow_links(const char* path, std::string* final, bool* linked);
int open_shared(const Folder& folder, const char* name, File* file);
int lock_for_run(const File& file);
int lock_folder(const char* folder, File* lock);
}  // namespace native

}  // namespace host

#endif  // HOST_FILE_H_
