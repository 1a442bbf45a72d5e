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
  FileTime changed;         // the last change of contents or status (Windows: ChangeTime)
  uint32_t attributes = 0;  // the host's permission bits, kept so they can be put back exactly
  FileIdentity identity;
  uint32_t links = 1;  // how many names (hard links) the file has
  uint32_t owner = 0;  // the owning user and group (POSIX ids; 0 on Windows)
  uint32_t group = 0;
  bool owner_known = false;  // owner and group hold ids (not on Windows, which has none)
};

inline bool is_regular(const FileStatus& status) {
  return status.kind == FileKind::Regular;
}

// What of two statuses of one file same_status compares, besides the size.
enum class Compared : uint8_t {
  Times,          // the last-write and the change time
  LastWriteTime,  // the last-write time: the change time is not known
  SizeAlone,      // nothing more: the host's times tell nothing of who wrote
};

// Whether the status `now` shows the file as the status `then` did, as far
// as `compared` says: nobody has been at it in between. An edit whose author
// put the old date back still moved the change time.
inline bool same_status(const FileStatus& then, const FileStatus& now,
                        Compared compared = Compared::Times) {
  if (now.size != then.size)
    return false;
  if (compared == Compared::SizeAlone)
    return true;
  return now.last_write == then.last_write &&
         (compared == Compared::LastWriteTime || now.changed == then.changed);
}

// Listed with the other calls below; needed first by File.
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

// What a file's file system has room for, as query_free_space finds it.
struct FreeSpace {
  uint64_t free = 0;  // for this process
  // It copies a block on write (btrfs, ZFS, bcachefs): there even writing old
  // bytes back over the file needs free space.
  bool copy_on_write = false;
  // It keeps its files in memory (tmpfs, ramfs): their pages count against
  // the memory cgroup of the process that writes them (memory_cgroup_available).
  bool in_memory = false;
};

// Which of a program's marks on a file (read_mark) is meant: POSIX keeps a
// mark as the extended attribute `attribute` ("user.NAME"); Windows as a
// record in the user's state folder `record_folder` ("app/purpose", as
// open_state_folder takes it).
struct MarkKey {
  const char* attribute;
  const char* record_folder;
};

// Whether a new file is marked hidden, where the host marks files so.
enum class Visibility : uint8_t { Shown, Hidden };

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

// Returned where a file to be made would not fit in the free space there, as
// the caller found before making it.
constexpr int kNoRoom = -20;
// Returned when a file carries no mark (read_mark, remove_mark).
constexpr int kNoMark = -10;
// Returned when a name that was not to be followed is a symbolic link.
constexpr int kIsLink = -11;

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
    case kNoRoom:
      return "Not enough free space";
    case kNoMark:
      return "The file carries no mark";
    case kIsLink:
      return "The name is a symbolic link";
    default:
      return "Unknown error";
  }
}

// True for the errors that say the process or the system ran out of
// something (descriptors, memory, the length of a name) rather than
// anything about the file.
bool is_resource_error(int error);

// True for the errors that say a file system or a limit had no room for more
// bytes: a full disk, a used-up quota, the file-size limit.
bool is_space_error(int error);

// True where a write shows in the file's times at once, so that times taken
// right after a write of this process's change only when someone else writes:
// POSIX. NTFS may bring them up to date only when the file's handles are
// closed (GetFileTime), so there only the size tells between two writes.
bool times_follow_each_write();

// True when `error`, from a query by name, says that nothing has the name.
bool names_nothing(int error);

// True when `error`, from a removal, says that another process has the file
// open in a way that keeps it from going now (Windows' sharing violation),
// which passes once that process lets go. Never on POSIX, where an open file
// can always be removed.
bool held_elsewhere(int error);

// The permissions a file made now without any given would get (on POSIX
// what the umask leaves of rw-rw-rw-).
uint32_t new_file_permissions();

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

// What the host's own paths put between a folder and a name: '/'.
char folder_separator();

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

// The permission bits a file's recovery mark keeps of `attributes`: the ones
// a later run may be asked to put back, never a set-user-ID or set-group-ID
// bit (a write clears them; only their owner may put them back).
uint32_t attributes_to_mark(uint32_t attributes);

// What putting back the bits `asked`, which a recovery mark names, over a
// file whose bits are `now` sets (`*put_back`): false where it would do more
// than undo make_writable (give the file a bit it lacks, or take away any
// but the owner's write bit). Anyone who may write a file may write its
// mark, so the mark may ask no more than talven itself did.
bool attributes_from_mark(uint32_t asked, uint32_t now, uint32_t* put_back);

// The calls that reach the file system, each declared here from its entry in
// host/file_calls.inc, where what it does is said, and each handed to the
// entry of the same name in the table below.
#define HOST_FILE_CALL(enumerator, name, parameters, arguments) int name parameters;
#include "host/file_calls.inc"

// The table the calls go through: one pointer a call, as file_calls.inc
// lists them. It holds the host's own implementations (native_file_calls)
// until set_file_calls replaces it: a test program's fault layer does so at
// start-up, before any call, and hands the calls it lets through to the
// host's own.
struct FileCalls {
#define HOST_FILE_CALL(enumerator, name, parameters, arguments) int(*name) parameters;
#include "host/file_calls.inc"
};
const FileCalls& native_file_calls();
void set_file_calls(const FileCalls& calls);

// How publish_file gives a file that is whole its name.
enum class Naming : uint8_t {
  New,         // one that nothing has yet: kNameTaken where something has
  Replacing,   // in place of whatever has it, in one step (the host's own records)
  Exchanging,  // exchanged with the file that has it (exchange_files), which is
               // left under the name the file was written under
};

// Hands the contents written through `file` to the disk where `flush`, and
// closes it; a close that fails fails it too (a close can report data that
// never reached the file). The file is closed on every path.
int seal_file(File* file, bool flush);

// Publishes a file that is whole, the one way a file written under a name
// of its own, or none, takes its real name: `file` (open, or closed already)
// was written under `written` in `folder`, or without a name (made by
// create_unnamed_file: `written` null, Naming::New only), and takes the
// name `name` there. The file is sealed first (seal_file), so that where
// `flush` the name never shows fewer bytes after a power cut; a file without
// a name is named before it is closed, and loses the name again where the
// close fails. Where it fails, the file keeps the name it was written under
// (a file without one vanishes), for the caller to remove. Built on the
// calls above, so that a fault layer sees each step.
int publish_file(const Folder& folder, File* file, const char* written, const char* name,
                 Naming naming, bool flush);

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

}  // namespace host

#endif  // HOST_FILE_H_
