// A disk that logs what is written to it: one file, `disk`, in a FUSE file
// system, held in IMAGE and as large as IMAGE is. Every write that reaches
// it is applied to IMAGE and appended to LOG, and every flush (an fsync of
// `disk`, which is what a loop device over it turns a flush or a
// forced-unit-access write into) is logged too, so that any state the disk
// could be left in by a power cut can be rebuilt afterwards from the image
// the log started on.
//   log_disk IMAGE LOG MOUNT_POINT     (runs in the foreground until unmounted)
// LOG holds records, each a one-byte kind then native-endian fields:
//   'W' offset:u64 size:u64 bytes[size]    a write, as it reached the disk
//   'F'                                     a flush: every write before it is durable
#define FUSE_USE_VERSION 31

#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace {

constexpr char kDiskPath[] = "/disk";

int image = -1;
FILE* log_file = nullptr;
off_t image_size = 0;
// Writes may reach the file system on several threads: each record whole.
std::mutex log_lock;

bool append(const void* bytes, size_t size) {
  return std::fwrite(bytes, 1, size, log_file) == size;
}

int disk_getattr(const char* path, struct stat* st, fuse_file_info*) {
  std::memset(st, 0, sizeof *st);
  if (std::strcmp(path, "/") == 0) {
    st->st_mode = S_IFDIR | 0755;
    st->st_nlink = 2;
    return 0;
  }
  if (std::strcmp(path, kDiskPath) != 0)
    return -ENOENT;
  st->st_mode = S_IFREG | 0600;
  st->st_nlink = 1;
  st->st_size = image_size;
  return 0;
}

int disk_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info*,
                 fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0)
    return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, kDiskPath + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  return 0;
}

int disk_open(const char* path, fuse_file_info* info) {
  if (std::strcmp(path, kDiskPath) != 0)
    return -ENOENT;
  // Every write comes here as it is made, never gathered in a cache first.
  info->direct_io = 1;
  return 0;
}

int disk_read(const char*, char* buffer, size_t size, off_t offset, fuse_file_info*) {
  ssize_t got = pread(image, buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int disk_write(const char*, const char* bytes, size_t size, off_t offset, fuse_file_info*) {
  if (offset < 0 || offset + static_cast<off_t>(size) > image_size)
    return -ENOSPC;
  std::lock_guard<std::mutex> hold(log_lock);
  uint64_t fields[2] = {static_cast<uint64_t>(offset), size};
  if (!append("W", 1) || !append(fields, sizeof fields) || !append(bytes, size))
    return -EIO;
  ssize_t put = pwrite(image, bytes, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int disk_fsync(const char*, int, fuse_file_info*) {
  std::lock_guard<std::mutex> hold(log_lock);
  if (!append("F", 1) || std::fflush(log_file) != 0)
    return -EIO;
  return 0;
}

int disk_truncate(const char*, off_t size, fuse_file_info*) {
  return size == image_size ? 0 : -EPERM;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: log_disk IMAGE LOG MOUNT_POINT\n");
    return 2;
  }
  image = open(argv[1], O_RDWR);
  log_file = std::fopen(argv[2], "wb");
  struct stat st;
  if (image < 0 || log_file == nullptr || fstat(image, &st) != 0) {
    std::perror("log_disk");
    return 1;
  }
  image_size = st.st_size;
  fuse_operations operations = {};
  operations.getattr = disk_getattr;
  operations.readdir = disk_readdir;
  operations.open = disk_open;
  operations.read = disk_read;
  operations.write = disk_write;
  operations.fsync = disk_fsync;
  operations.truncate = disk_truncate;
  std::string program = argv[0];
  std::string mount_point = argv[3];
  // In the foreground, so that the test owns the process; a single thread,
  // so that the log holds the writes in the order they were answered.
  std::vector<char*> fuse_arguments = {program.data(), const_cast<char*>("-f"),
                                       const_cast<char*>("-s"), mount_point.data()};
  int result = fuse_main(static_cast<int>(fuse_arguments.size()), fuse_arguments.data(),
                         &operations, nullptr);
  std::fflush(log_file);
  std::fclose(log_file);
  close(image);
  return result;
}
