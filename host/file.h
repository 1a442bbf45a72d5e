// Host file services for the conversion cycle: status, permissions, whole-file
// reads, in-place rewrites and last-write times.
//
// Every operation returns 0 on success or the host's error number, so callers
// can both branch on failure and report the exact cause.
#ifndef HOST_FILE_H_
#define HOST_FILE_H_

#include <cstdint>

namespace host {

// A last-write time at the host's full precision.
struct FileTime {
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
};

struct FileStatus {
  bool writable = false;  // false when the file carries the host's read-only state
  uint64_t size = 0;
  FileTime last_write;
  uint32_t attributes = 0;  // the host's permission bits, kept so they can be put back exactly
};

// An open file; `handle` is the host's descriptor, -1 when closed.
struct File {
  intptr_t handle = -1;
};

int query_status(const char* path, FileStatus* status);

// Clears the read-only state and changes nothing else.
int make_writable(const char* path, const FileStatus& status);

// Puts back the read-only state `status` was taken with; dates stay as they are.
int make_read_only(const char* path, const FileStatus& status);

// Binary read access. Fails for a directory.
int open_for_reading(const char* path, File* file);

// Reads until `size` bytes are in or the file ends; `*got` tells how many arrived.
int read_fully(File file, uint8_t* buffer, uint64_t size, uint64_t* got);

// Binary write access to an existing file, keeping its identity (inode, owner,
// links) and, until rewrite_contents runs, its contents.
int open_for_rewrite(const char* path, File* file);

// Stores `size` bytes at the start of the file and cuts it to exactly that
// length. Short writes are carried on until every byte is stored.
int rewrite_contents(File file, const uint8_t* data, uint64_t size);

int close_file(File* file);

// Sets only the last-write time; other time stamps stay as they are.
int set_last_write(const char* path, const FileTime& time);

}  // namespace host

#endif  // HOST_FILE_H_
