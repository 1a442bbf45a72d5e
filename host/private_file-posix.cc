#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/private_file.h"

namespace host {

int look_at(const char* path, bool follow_link, Entry* entry) {
  *entry = Entry{};
  struct stat status;
  int result = follow_link ? stat(path, &status) : lstat(path, &status);
  if (result != 0)
    return errno == ENOENT ? 0 : errno;
  if (S_ISREG(status.st_mode)) {
    entry->kind = EntryKind::Regular;
    entry->writable = (status.st_mode & S_IWUSR) != 0;
    entry->permissions = status.st_mode & 07777;
  } else {
    entry->kind = S_ISLNK(status.st_mode) ? EntryKind::Link : EntryKind::Other;
  }
  return 0;
}

uint32_t new_file_permissions() {
  mode_t mask = umask(077);
  umask(mask);
  return 0666 & ~mask;
}

int create_exclusive_file(const char* path, const uint32_t* permissions, FileIdentity* identity) {
  // O_EXCL fails on any existing name, a dangling link included, so what
  // opens is always a new regular file; O_NOFOLLOW says the same again.
  int descriptor =
      open(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  if (descriptor < 0)
    return errno;
  int error = 0;
  struct stat status;
  if (fstat(descriptor, &status) != 0) {
    error = errno;
  } else {
    identity->volume = static_cast<uint64_t>(status.st_dev);
    identity->number = static_cast<uint64_t>(status.st_ino);
    // Given through the descriptor, so the umask plays no part: a private
    // list stays private, a shared one stays shared.
    if (permissions != nullptr && fchmod(descriptor, static_cast<mode_t>(*permissions)) != 0)
      error = errno;
  }
  if (close(descriptor) != 0 && error == 0)
    error = errno;
  if (error != 0)
    unlink(path);
  return error;
}

bool name_was_taken(int error) {
  return error == EEXIST;
}

int remove_if_same(const char* path, const FileIdentity& identity) {
  struct stat status;
  if (lstat(path, &status) != 0)
    return errno;
  if (static_cast<uint64_t>(status.st_dev) != identity.volume ||
      static_cast<uint64_t>(status.st_ino) != identity.number)
    return ESTALE;
  return unlink(path) == 0 ? 0 : errno;
}

int replace_file(const char* from, const char* to) {
  return rename(from, to) == 0 ? 0 : errno;
}

std::string folder_part(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

const char* current_folder_prefix() {
  return "./";
}

std::string describe_error(int error) {
  return std::strerror(error);
}

}  // namespace host
