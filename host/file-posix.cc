// POSIX file services. The read-only state is the owner-write bit, decided from
// the mode bits rather than access(2) so that it means the same for root.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "host/file.h"

namespace host {

namespace {

// Linux moves at most about 2 GiB per call; stay well inside that.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;

int error_or(int fallback) {
  return errno != 0 ? errno : fallback;
}

}  // namespace

int query_status(const char* path, FileStatus* status) {
  struct stat st;
  if (stat(path, &st) != 0)
    return error_or(ENOENT);
  status->writable = (st.st_mode & S_IWUSR) != 0;
  status->size = static_cast<uint64_t>(st.st_size);
  status->last_write.seconds = st.st_mtim.tv_sec;
  status->last_write.nanoseconds = st.st_mtim.tv_nsec;
  status->attributes = st.st_mode & 07777;
  return 0;
}

int make_writable(const char* path, const FileStatus& status) {
  if (chmod(path, static_cast<mode_t>(status.attributes | S_IWUSR)) != 0)
    return error_or(EPERM);
  return 0;
}

int make_read_only(const char* path, const FileStatus& status) {
  if (chmod(path, static_cast<mode_t>(status.attributes)) != 0)
    return error_or(EPERM);
  return 0;
}

int open_for_reading(const char* path, File* file) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return error_or(ENOENT);
  // POSIX lets a directory be opened for reading; a text file cycle must not.
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int err = error_or(EIO);
    close(fd);
    return err;
  }
  if (S_ISDIR(st.st_mode)) {
    close(fd);
    return EISDIR;
  }
  file->handle = fd;
  return 0;
}

int read_fully(File file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = read(static_cast<int>(file.handle), buffer + done,
                     static_cast<size_t>(std::min(size - done, kMaxTransfer)));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      *got = done;
      return error_or(EIO);
    }
    if (n == 0)
      break;
    done += static_cast<uint64_t>(n);
  }
  *got = done;
  return 0;
}

int open_for_rewrite(const char* path, File* file) {
  // No O_TRUNC: the old contents stay until the new ones are written, so a
  // failed rewrite can still put them back over the same blocks.
  int fd = open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0)
    return error_or(EACCES);
  file->handle = fd;
  return 0;
}

int rewrite_contents(File file, const uint8_t* data, uint64_t size) {
  int fd = static_cast<int>(file.handle);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, static_cast<size_t>(std::min(size - done, kMaxTransfer)),
                       static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return error_or(EIO);
    }
    if (n == 0)
      return ENOSPC;
    done += static_cast<uint64_t>(n);
  }
  while (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (errno != EINTR)
      return error_or(EIO);
  }
  return 0;
}

int close_file(File* file) {
  if (file->handle < 0)
    return 0;
  int fd = static_cast<int>(file->handle);
  file->handle = -1;
  // After close fails the descriptor is gone either way; retrying could close
  // a descriptor that another part of the process has just opened.
  if (close(fd) != 0 && errno != EINTR)
    return error_or(EIO);
  return 0;
}

int set_last_write(const char* path, const FileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = static_cast<long>(time.nanoseconds);
  if (utimensat(AT_FDCWD, path, times, 0) != 0)
    return error_or(EPERM);
  return 0;
}

}  // namespace host
