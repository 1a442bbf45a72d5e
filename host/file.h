// Host file services for the conversion cycle.
//
// The cycle works on one file, the one it opened: after the status query by
// name, every step (status, lock, permissions, the rewrite, the date) goes
// through an open File, and a reopen is checked to reach that same file. A
// name swapped for another file or link while the cycle runs can therefore
// never redirect a write.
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

struct FileStatus {
  // False when the file carries the host's read-only state or this process
  // may not write it. Anything but a regular file reports true, so that it
  // goes on to fail at the open.
  bool writable = false;
  bool regular = false;  // a plain disk file, not a folder, pipe, device or socket
  uint64_t size = 0;
  FileTime last_write;
  uint32_t attributes = 0;  // the host's permission bits, kept so they can be put back exactly
  uint64_t device = 0;      // which file it is, as File has it
  uint64_t index = 0;
};

// An open file: `handle` is the host's descriptor, -1 when closed; `device`
// and `index` say which file it is, to compare with what a name leads to.
struct File {
  intptr_t handle = -1;
  uint64_t device = 0;
  uint64_t index = 0;
};

inline bool same_file(const File& a, const File& b) {
  return a.device == b.device && a.index == b.index;
}

// Returned when a name no longer leads to the file that was opened through it.
constexpr int kOtherFile = -2;

// Returned when a name to be created is taken already (by a file, a folder, a
// symbolic link, even a dangling one).
constexpr int kNameTaken = -3;

// The status of whatever `path` leads to, links followed.
int query_status(const char* path, FileStatus* status);

// Opens an existing regular file for binary reading. Never blocks: a folder,
// pipe, device or socket fails (EISDIR for a folder) without being read.
int open_for_reading(const char* path, File* file);

// The status of the open file.
int query_open_status(File file, FileStatus* status);

// 0 when `path` still leads to `file`, kOtherFile when it leads elsewhere.
int check_name(const char* path, File file);

// Opens `path` for binary reading and writing without changing its contents,
// and checks that it is the file `original` (kOtherFile when it is not).
int open_for_rewrite(const char* path, File original, File* file);

// Another descriptor of the same open file. A lock taken through `file`
// stays until both are closed.
int duplicate_file(File file, File* copy);

// Waits for an exclusive lock on the whole file, held until it is closed.
// Other talven runs on the same file wait their turn.
int lock_exclusively(File file);

// Clears the read-only state and changes nothing else.
int make_writable(File file, const FileStatus& status);

// Puts back exactly the permission bits `status` was taken with (the
// read-only state included); dates stay as they are.
int restore_attributes(File file, const FileStatus& status);

// Reads from the start until `size` bytes are in or the file ends; `*got`
// tells how many arrived.
int read_fully(File file, uint8_t* buffer, uint64_t size, uint64_t* got);

// Stores `size` bytes at the start of the file and cuts it to exactly that
// length. Short writes are carried on until every byte is stored.
int rewrite_contents(File file, const uint8_t* data, uint64_t size);

// Stores `size` bytes at `offset`, over what is there. Short writes are
// carried on until every byte is stored.
int write_at(File file, uint64_t offset, const uint8_t* data, uint64_t size);

// Cuts the file to exactly `size` bytes.
int cut_to(File file, uint64_t size);

int close_file(File* file);

// Sets only the last-write time; other time stamps stay as they are.
int set_last_write(File file, const FileTime& time);

// The host's own words for `error`, as one line without its end.
std::string error_text(int error);

// Where the last part of `path` (the file's own name) begins, after the
// host's folder separators and drive prefix.
size_t file_name_start(const char* path);

// True when anything has the name `path`; a symbolic link is not followed.
bool name_taken(const char* path);

// Creates `path` for writing: exclusively (a taken name gives kNameTaken and
// nothing that is there is ever opened or followed), readable and writable by
// the owner only, and hidden where the host marks files so.
int create_new_file(const char* path, File* file);

// Creates a file without a name in the folder of the file named `beside`,
// for writing, readable and writable by the owner only. It vanishes when it
// is closed or the process ends, unless name_file has named it first. Fails
// where the host or the file system has no such files.
int create_unnamed_file(const char* beside, File* file);

// Gives `file`, made by create_unnamed_file, the name `path` in its folder,
// exclusively: a taken name gives kNameTaken.
int name_file(File file, const char* path);

// Gives `copy` the contents of `file` by sharing its blocks, where the file
// system can (a clone, at next to no cost); fails where it cannot.
int clone_contents(File file, File copy);

// Removes the name `path`; a symbolic link is removed, not what it leads to.
int remove_file(const char* path);

}  // namespace host

#endif  // HOST_FILE_H_
