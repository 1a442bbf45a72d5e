// POSIX file services.
#include <errno.h>
#include <fcntl.h>
#include <linux/capability.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "host/file.h"
#include "host/file_native.h"

namespace host {

namespace {

// Linux moves at most about 2 GiB per call; stay well inside that.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;

int error_or(int fallback) {
  return errno != 0 ? errno : fallback;
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

FileKind kind_of(mode_t mode) {
  if (S_ISREG(mode))
    return FileKind::Regular;
  if (S_ISDIR(mode))
    return FileKind::Folder;
  return S_ISLNK(mode) ? FileKind::Link : FileKind::Other;
}

// The identity and status of what `st` describes.
void fill_status(const struct stat& st, FileStatus* status) {
  status->kind = kind_of(st.st_mode);
  status->writable = !is_regular(*status) || (st.st_mode & S_IWUSR) != 0;
  status->size = static_cast<uint64_t>(st.st_size);
  status->last_write.seconds = st.st_mtim.tv_sec;
  status->last_write.nanoseconds = st.st_mtim.tv_nsec;
  status->changed.seconds = st.st_ctim.tv_sec;
  status->changed.nanoseconds = st.st_ctim.tv_nsec;
  status->attributes = st.st_mode & 07777;
  status->identity = identity_of(st);
  status->links = static_cast<uint32_t>(st.st_nlink);
  status->owner = st.st_uid;
  status->owner_known = true;
  status->group = st.st_gid;
}

// The kernel's own file systems: their files show a status like a text
// file's (regular, often of size 0) but are the kernel's settings and state,
// which no rewrite may touch.
bool is_kernel_file_system(int fd) {
  struct statfs fs;
  if (fstatfs(fd, &fs) != 0)
    return false;
  switch (static_cast<unsigned long>(fs.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case 0x62656570:  // configfs
    case EFIVARFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    // Mounted under /proc/sys and /sys, where their files pass for proc's
    // and sysfs's own.
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case 0x65735543:  // fusectl
      return true;
    default:
      return false;
  }
}

bool is_copy_on_write(unsigned long type) {
  return type == BTRFS_SUPER_MAGIC || type == 0x2FC12FC1 /* ZFS */ ||
         type == 0xca451a4e /* bcachefs */;
}

// Whether the process has the capability `bit` in force.
bool has_capability(int bit) {
  __user_cap_header_struct header = {_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0)
    return false;
  return (data[bit / 32].effective & (1u << (bit % 32))) != 0;
}

// The status of what `path` names, `st` as stat or lstat found it. The
// owner-write bit is the read-only state, for root too; a file this process
// may not write anyway (another user's, a read-only mount, a program that
// runs) is read-only as well, so that it is skipped rather than failing later.
void fill_status_by_name(int folder, const char* name, const struct stat& st, FileStatus* status) {
  fill_status(st, status);
  if (is_regular(*status) && status->writable && faccessat(folder, name, W_OK, AT_EACCESS) != 0 &&
      (errno == EACCES || errno == EROFS || errno == EPERM || errno == ETXTBSY)) {
    status->writable = false;
  }
}

// Opens the folder `path` (absolute) one component at a time from the root,
// never through a symbolic link, each folder on the way one that nobody but
// its owner, this user or root, could swap for another: as ssh checks the
// folders above its keys, none writable by group or others, but for a
// sticky folder (/tmp), in which nobody may rename or remove what is not
// theirs.
int open_trusted_path(const std::string& path, uid_t user, int* result) {
  int fd = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return error_or(ENOENT);
  for (size_t begin = 1; begin <= path.size();) {
    struct stat st;
    if (fstat(fd, &st) != 0 || (st.st_uid != user && st.st_uid != 0) ||
        ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
      close(fd);
      return EACCES;
    }
    size_t slash = path.find('/', begin);
    if (slash == std::string::npos)
      slash = path.size();
    std::string part = path.substr(begin, slash - begin);
    begin = slash + 1;
    if (part.empty() || part == ".")
      continue;
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    int error = error_or(ENOENT);
    close(fd);
    if (next < 0)
      return error == ELOOP || error == ENOTDIR ? EACCES : error;
    fd = next;
  }
  *result = fd;
  return 0;
}

// Opens `base` as open_trusted_path does, where it is the user's own and
// writable by nobody else (or sticky).
int open_own_base(const std::string& base, uid_t user, int* result) {
  int fd = -1;
  int error = open_trusted_path(base, user, &fd);
  if (error != 0)
    return error;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != user ||
      ((st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)) {
    close(fd);
    return EACCES;
  }
  *result = fd;
  return 0;
}

// Takes the new descriptor `fd` as `file`, with the identity of the file it
// leads to; `st` receives that file's status. Closes it on failure.
int adopt(int fd, File* file, struct stat* st) {
  if (fstat(fd, st) != 0) {
    int error = error_or(EIO);
    close(fd);
    return error;
  }
  native::close_file(file);
  file->handle = fd;
  file->identity = identity_of(*st);
  return 0;
}

// Opens `path` without ever waiting: a FIFO with no writer, or a device that
// waits for a carrier, must not hold the run. The descriptor must then lead to
// a regular file; only a folder gets an error of its own.
int open_regular(int folder, const char* name, int flags, File* file) {
  int fd = openat(folder, name, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0)
    return error_or(ENOENT);
  File opened;
  struct stat st;
  int error = adopt(fd, &opened, &st);
  if (error != 0)
    return error;
  if (!S_ISREG(st.st_mode))
    error = S_ISDIR(st.st_mode) ? EISDIR : ENODEV;
  else if ((flags & O_ACCMODE) == O_RDONLY && is_kernel_file_system(fd))
    error = ENODEV;  // a reopen for writing is checked to be the file read
  // Regular files ignore O_NONBLOCK today; clear it so that stays true.
  if (error == 0 && fcntl(fd, F_SETFL, flags) != 0)
    error = error_or(EIO);
  if (error != 0) {
    native::close_file(&opened);
    return error;
  }
  *file = std::move(opened);
  return 0;
}

int descriptor(const File& file) {
  return static_cast<int>(file.handle);
}

// The descriptor names are looked up in.
int at(const Folder& folder) {
  return folder.file.handle >= 0 ? descriptor(folder.file) : AT_FDCWD;
}

// The held folder's descriptor can only name it: it is opened again, through
// itself, for what needs a readable one.
int reopen_folder(const Folder& folder) {
  return openat(at(folder), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The extended attributes of a file: names and values. `path` reaches them
// through a descriptor's link under /proc when the descriptor is an O_PATH
// one, which the f...xattr calls refuse.
struct Attribute {
  std::string name;
  std::string value;
};

// One attribute's value; false, with errno set, when it cannot be read.
bool read_value(const char* path, const char* name, std::string* value) {
  while (true) {
    ssize_t size = getxattr(path, name, nullptr, 0);
    if (size < 0)
      return false;
    value->resize(static_cast<size_t>(size));
    size = getxattr(path, name, value->data(), value->size());
    if (size >= 0) {
      value->resize(static_cast<size_t>(size));
      return true;
    }
    if (errno != ERANGE)  // ERANGE: it grew meanwhile; ask again
      return false;
  }
}

int read_attributes(const char* path, std::vector<Attribute>* attributes) {
  attributes->clear();
  std::string names;
  while (true) {
    ssize_t size = listxattr(path, nullptr, 0);
    if (size < 0)
      return errno == ENOTSUP ? 0 : error_or(EIO);
    names.resize(static_cast<size_t>(size));
    size = listxattr(path, names.data(), names.size());
    if (size >= 0) {
      names.resize(static_cast<size_t>(size));
      break;
    }
    if (errno != ERANGE)  // ERANGE: it grew meanwhile; ask again
      return error_or(EIO);
  }
  for (size_t start = 0; start < names.size();) {
    std::string name(names.c_str() + start);
    start += name.size() + 1;
    std::string value;
    if (read_value(path, name.c_str(), &value))
      attributes->push_back({name, value});
    else if (errno != ENODATA)  // ENODATA: removed meanwhile
      return error_or(EIO);
  }
  return 0;
}

std::string descriptor_path(int fd) {
  return "/proc/self/fd/" + std::to_string(fd);
}

bool in_own_groups(gid_t group) {
  if (group == getegid())
    return true;
  int count = getgroups(0, nullptr);
  if (count <= 0)
    return false;
  std::vector<gid_t> groups(static_cast<size_t>(count));
  count = getgroups(count, groups.data());
  return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.end();
}

}  // namespace

bool names_nothing(int error) {
  return error == ENOENT;
}

bool held_elsewhere(int) {
  return false;
}

bool is_resource_error(int error) {
  return error == EMFILE || error == ENFILE || error == ENOMEM || error == ENAMETOOLONG ||
         error == ENOBUFS || error == ENOLCK || error == kNoMemory;
}

bool times_follow_each_write() {
  return true;
}

bool is_space_error(int error) {
  return error == ENOSPC || error == EDQUOT || error == EFBIG;
}

size_t file_name_start(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash != nullptr ? static_cast<size_t>(slash - path) + 1 : 0;
}

const char* current_folder_prefix() {
  return "./";
}

char folder_separator() {
  return '/';
}

bool identity_of_standard_stream(int stream, FileIdentity* identity) {
  struct stat st;
  if (fstat(stream == 2 ? STDERR_FILENO : STDOUT_FILENO, &st) != 0 || !S_ISREG(st.st_mode))
    return false;
  *identity = identity_of(st);
  return true;
}

uint32_t current_user() {
  return static_cast<uint32_t>(geteuid());
}

uint64_t file_size_limit() {
  struct rlimit limit;
  if (getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
    return UINT64_MAX;
  return static_cast<uint64_t>(limit.rlim_cur);
}

AttributeRights query_rights(const FileStatus& status) {
  AttributeRights rights;
  rights.set_times = geteuid() == status.owner || has_capability(CAP_FOWNER);
  // A write clears the set-user-ID bit, and the set-group-ID bit of a group-
  // executable file, unless the writer may set them; putting them back takes
  // the owner's right, and for set-group-ID the file's group as well.
  bool set_id = (status.attributes & (S_ISUID | S_ISGID)) != 0;
  rights.keep_set_id = !set_id || has_capability(CAP_FSETID) ||
                       (rights.set_times && ((status.attributes & S_ISGID) == 0 ||
                                             in_own_groups(static_cast<gid_t>(status.group))));
  return rights;
}

uint32_t attributes_to_mark(uint32_t attributes) {
  return attributes & 07777 & ~static_cast<uint32_t>(S_ISUID | S_ISGID);
}

bool attributes_from_mark(uint32_t asked, uint32_t now, uint32_t* put_back) {
  constexpr uint32_t kSetId = S_ISUID | S_ISGID;
  // The set-ID bits are left as the file has them now, whichever way.
  uint32_t kept = now & 07777 & ~kSetId;
  if ((asked & ~kept) != 0 || ((kept & ~asked) & ~static_cast<uint32_t>(S_IWUSR)) != 0)
    return false;
  *put_back = asked | (now & kSetId);
  return true;
}

bool may_give_owner(const FileStatus& status) {
  if (geteuid() == 0)
    return true;
  return status.owner == geteuid() && in_own_groups(status.group);
}

bool names_device(const char*) {
  return false;
}

const char* text_line_end() {
  return "\n";
}

uint32_t new_file_permissions() {
  mode_t mask = umask(077);
  umask(mask);
  return 0666 & ~mask;
}

namespace native {

int open_folder_of(const char* path, Folder* folder) {
  native::close_file(&folder->file);
  folder->path.clear();
  size_t start = file_name_start(path);
  if (start == 0 || path[start] == '\0')
    return 0;
  std::string part(path, start);
  // A descriptor that can only name the folder: it needs no read access, and
  // lookups through it never leave the folder it was opened on.
  int fd = open(part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0)
    return error_or(ENOENT);
  struct stat st;
  int error = adopt(fd, &folder->file, &st);
  if (error == 0)
    folder->path = std::move(part);
  return error;
}

int open_state_folder(const char* name, bool create, Folder* folder) {
  native::close_file(&folder->file);
  folder->path.clear();
  // The base must be this user's own. Root never takes another user's
  // (sudo -E, su keeping HOME): its own home is the password database's.
  uid_t user = geteuid();
  std::string base;
  const char* state = std::getenv("XDG_STATE_HOME");
  const char* home = user == 0 ? nullptr : std::getenv("HOME");
  if (user == 0) {
    struct passwd* entry = getpwuid(0);
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  // A state folder that is not the user's own (one sudo -E kept) gives way
  // to the home.
  std::string below = name;
  int fd = -1;
  int error = ENOENT;
  if (state != nullptr && state[0] == '/')
    error = open_own_base(state, user, &fd);
  if (error == 0) {
    base = state;
  } else if (home != nullptr && home[0] == '/') {
    base = home;
    below = ".local/state/" + below;
    error = open_own_base(base, user, &fd);
  }
  if (error != 0)
    return error;
  struct stat st;
  // Below the base every folder is the user's own, writable by nobody else;
  // only the last one is closed to others, as the folders above may be
  // shared by other tools. Each is made and entered through its parent's
  // descriptor, never followed as a link.
  for (size_t begin = 0; begin < below.size();) {
    size_t slash = below.find('/', begin);
    if (slash == std::string::npos)
      slash = below.size();
    std::string part = below.substr(begin, slash - begin);
    bool last = slash == below.size();
    begin = slash + 1;
    if (create && mkdirat(fd, part.c_str(), last ? 0700 : 0755) != 0 && errno != EEXIST) {
      error = error_or(EACCES);
      close(fd);
      return error;
    }
    int next = openat(fd, part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    error = error_or(ENOENT);
    close(fd);
    if (next < 0)
      return error == ELOOP || error == ENOTDIR ? EACCES : error;
    fd = next;
    if (fstat(fd, &st) != 0 || st.st_uid != user || (st.st_mode & (last ? 077 : 022)) != 0) {
      close(fd);
      return EACCES;
    }
  }
  error = adopt(fd, &folder->file, &st);
  if (error != 0)
    return error;
  folder->path = base + "/" + below + "/";
  return 0;
}

int query_status(const Folder& folder, const char* name, FileStatus* status) {
  struct stat st;
  if (fstatat(at(folder), name, &st, 0) != 0)
    return error_or(ENOENT);
  fill_status_by_name(at(folder), name, st, status);
  return 0;
}

int query_link_status(const Folder& folder, const char* name, FileStatus* status) {
  struct stat st;
  if (fstatat(at(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return error_or(ENOENT);
  fill_status_by_name(at(folder), name, st, status);
  return 0;
}

int open_for_reading(const Folder& folder, const char* name, File* file) {
  return open_regular(at(folder), name, O_RDONLY, file);
}

int open_for_reading_no_link(const Folder& folder, const char* name, File* file) {
  int error = open_regular(at(folder), name, O_RDONLY | O_NOFOLLOW, file);
  return error == ELOOP ? kIsLink : error;
}

int query_open_status(const File& file, FileStatus* status) {
  struct stat st;
  if (fstat(descriptor(file), &st) != 0)
    return error_or(EIO);
  fill_status(st, status);
  return 0;
}

int identity_by_name(const Folder& folder, const char* name, FileIdentity* identity) {
  struct stat st;
  if (fstatat(at(folder), name, &st, 0) != 0)
    return error_or(ENOENT);
  *identity = identity_of(st);
  return 0;
}

int open_for_writing(const Folder& folder, const char* name, const File& original, File* file) {
  // No O_TRUNC: the old contents stay until the new ones are written, so a
  // failed rewrite can still put them back over the same blocks.
  int error = open_regular(at(folder), name, O_WRONLY, file);
  if (error == ENODEV || error == EISDIR)
    return kOtherFile;
  if (error == ETXTBSY)
    return kRunningProgram;
  int flags = 0;
  if (error == EPERM && ioctl(descriptor(original), FS_IOC_GETFLAGS, &flags) == 0 &&
      (flags & FS_APPEND_FL) != 0)
    return kAppendOnly;
  return error;
}

int duplicate_file(const File& file, File* copy) {
  int fd = fcntl(descriptor(file), F_DUPFD_CLOEXEC, 0);
  if (fd < 0)
    return error_or(EMFILE);
  native::close_file(copy);
  copy->handle = fd;
  copy->identity = file.identity;
  return 0;
}

int lock_exclusively(const File& file) {
  // An open-file-description lock belongs to this descriptor alone (closing
  // another descriptor of the file keeps it) and is seen over NFS as well.
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(descriptor(file), F_OFD_SETLKW, &whole) != 0) {
    if (errno != EINTR)
      return error_or(ENOLCK);
  }
  return 0;
}

int wait_for_writer(const File& file) {
  // A read lock, which a read-only descriptor may take, waits for the write
  // lock of lock_exclusively; it is let go at once.
  struct flock whole = {};
  whole.l_type = F_RDLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(descriptor(file), F_OFD_SETLKW, &whole) != 0) {
    if (errno != EINTR)
      return error_or(ENOLCK);
  }
  whole.l_type = F_UNLCK;
  fcntl(descriptor(file), F_OFD_SETLK, &whole);
  return 0;
}

int try_lock_exclusively(const File& file) {
  struct flock whole = {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  while (fcntl(descriptor(file), F_OFD_SETLK, &whole) != 0) {
    if (errno == EAGAIN || errno == EACCES)
      return kLockedElsewhere;
    if (errno != EINTR)
      return error_or(ENOLCK);
  }
  return 0;
}

int set_owner(const File& file, const FileStatus& status) {
  if (fchown(descriptor(file), static_cast<uid_t>(status.owner),
             static_cast<gid_t>(status.group)) != 0)
    return error_or(EPERM);
  return 0;
}

int flush_file(const File& file) {
  if (fdatasync(descriptor(file)) != 0)
    return error_or(EIO);
  return 0;
}

int query_free_space(const File& file, FreeSpace* space) {
  struct statfs fs;
  struct statvfs room;
  if (fstatfs(descriptor(file), &fs) != 0)
    return error_or(EIO);
  // btrfs gives bytes written but not yet flushed their blocks only when it
  // flushes them, and counts them as free until then: a file written just
  // before would pass for fitting where it does not. A flush of the file
  // system settles the count (measured on a loop image: 0.38 s right after
  // 80 MiB were written, 34 microseconds where nothing waits).
  if (static_cast<unsigned long>(fs.f_type) == BTRFS_SUPER_MAGIC)
    syncfs(descriptor(file));
  if (fstatvfs(descriptor(file), &room) != 0)
    return error_or(EIO);
  space->free = static_cast<uint64_t>(room.f_bavail) * room.f_frsize;
  space->copy_on_write = is_copy_on_write(static_cast<unsigned long>(fs.f_type));
  space->in_memory = static_cast<unsigned long>(fs.f_type) == TMPFS_MAGIC ||
                     static_cast<unsigned long>(fs.f_type) == RAMFS_MAGIC;
  return 0;
}

int make_writable(const File& file, const FileStatus& status) {
  if (fchmod(descriptor(file), static_cast<mode_t>(status.attributes | S_IWUSR)) != 0)
    return error_or(EPERM);
  return 0;
}

int restore_attributes(const File& file, const FileStatus& status) {
  if (fchmod(descriptor(file), static_cast<mode_t>(status.attributes)) != 0)
    return error_or(EPERM);
  return 0;
}

int read_until(const File& file, const uint64_t* offset, uint8_t* buffer, uint64_t size,
               uint64_t* got) {
  uint64_t done = 0;
  while (done < size) {
    size_t want = static_cast<size_t>(std::min(size - done, kMaxTransfer));
    ssize_t n = offset == nullptr ? read(descriptor(file), buffer + done, want)
                                  : pread(descriptor(file), buffer + done, want,
                                          static_cast<off_t>(*offset + done));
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

int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  int fd = descriptor(file);
  uint64_t done = 0;
  while (done < size) {
    ssize_t n = pwrite(fd, data + done, static_cast<size_t>(std::min(size - done, kMaxTransfer)),
                       static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR)
        continue;
      return error_or(EIO);
    }
    if (n == 0)
      return ENOSPC;
    done += static_cast<uint64_t>(n);
  }
  return 0;
}

int truncate_file(const File& file, uint64_t size) {
  while (ftruncate(descriptor(file), static_cast<off_t>(size)) != 0) {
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

int set_last_write(const File& file, const FileTime& time) {
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;  // the access time stays as it is
  times[1].tv_sec = static_cast<time_t>(time.seconds);
  times[1].tv_nsec = static_cast<long>(time.nanoseconds);
  if (futimens(descriptor(file), times) != 0)
    return error_or(EPERM);
  return 0;
}

int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions, Visibility,
                    File* file) {
  // O_EXCL with O_CREAT fails on any existing name, a symbolic link included,
  // without following it. A dot at the start of the name is what hides a
  // file here.
  int fd = openat(at(folder), name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC,
                  0600);
  if (fd < 0)
    return errno == EEXIST ? kNameTaken : error_or(EIO);
  struct stat st;
  int error = adopt(fd, file, &st);
  // Given through the descriptor, so the umask plays no part: a private
  // list stays private, a shared one stays shared.
  if (error == 0 && permissions != nullptr &&
      fchmod(descriptor(*file), static_cast<mode_t>(*permissions)) != 0) {
    error = error_or(EPERM);
    native::close_file(file);
    unlinkat(at(folder), name, 0);
  }
  return error;
}

int set_permissions(const File& file, uint32_t permissions) {
  if (fchmod(descriptor(file), static_cast<mode_t>(permissions)) != 0)
    return error_or(EPERM);
  return 0;
}

int create_unnamed_file(const Folder& folder, File* file) {
#ifdef O_TMPFILE
  int fd = openat(at(folder), ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0)
    return error_or(EOPNOTSUPP);
  struct stat st;
  return adopt(fd, file, &st);
#else
  (void)folder;
  (void)file;
  return EOPNOTSUPP;
#endif
}

int name_file(const File& file, const Folder& folder, const char* name) {
  // Naming a descriptor directly takes a privilege; its link under /proc
  // does the same for anyone, where /proc is there.
  int fd = descriptor(file);
  if (linkat(fd, "", at(folder), name, AT_EMPTY_PATH) == 0)
    return 0;
  if (errno != EEXIST) {
    std::string link = "/proc/self/fd/" + std::to_string(fd);
    if (linkat(AT_FDCWD, link.c_str(), at(folder), name, AT_SYMLINK_FOLLOW) == 0)
      return 0;
  }
  return errno == EEXIST ? kNameTaken : error_or(EIO);
}

int clone_contents(const File& file, const File& copy) {
  if (ioctl(descriptor(copy), FICLONE, descriptor(file)) != 0)
    return error_or(EOPNOTSUPP);
  return 0;
}

int copy_contents(const File& file, const File& copy, uint64_t size) {
  // An empty target is given only the bytes the file has stored, so that a
  // sparse file's copy keeps its holes and takes no room for them: the rest
  // reads as zeros once the target is made long enough. Over a target that
  // holds bytes (a put-back) every byte is copied.
  int in = descriptor(file), out = descriptor(copy);
  struct stat st;
  bool holes = fstat(out, &st) == 0 && st.st_size == 0;
  // Between file systems of one kind the kernel copies the range itself;
  // between any two, sendfile still copies inside the kernel.
  bool ranges = true;
  loff_t from = 0;
  while (static_cast<uint64_t>(from) < size) {
    uint64_t end = size;
    if (holes) {
      off_t data = lseek(in, from, SEEK_DATA);
      if (data < 0 && errno == ENXIO) {  // nothing stored from here on
        struct stat now;
        if (fstat(in, &now) != 0 || static_cast<uint64_t>(now.st_size) < size)
          return EIO;  // or the file was cut short meanwhile
        break;
      }
      if (data < 0) {
        holes = false;  // a file system that cannot tell: every byte
      } else {
        from = std::min<loff_t>(data, static_cast<loff_t>(size));
        off_t hole = lseek(in, from, SEEK_HOLE);
        if (hole > from)
          end = std::min<uint64_t>(static_cast<uint64_t>(hole), size);
      }
    }
    while (static_cast<uint64_t>(from) < end) {
      size_t want = static_cast<size_t>(std::min(end - static_cast<uint64_t>(from), kMaxTransfer));
      loff_t to = from;
      ssize_t n = -1;
      if (ranges) {
        n = copy_file_range(in, &from, out, &to, want, 0);
      } else if (lseek(out, from, SEEK_SET) == from) {
        n = sendfile(out, in, &from, want);
      }
      if (n < 0) {
        if (errno == EINTR)
          continue;
        if (ranges &&
            (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP)) {
          ranges = false;
          continue;
        }
        return error_or(EOPNOTSUPP);
      }
      if (n == 0)  // the file was cut short meanwhile
        return EIO;
    }
  }
  if (holes && static_cast<uint64_t>(st.st_size) < size &&
      ftruncate(out, static_cast<off_t>(size)) != 0)
    return error_or(EIO);
  return 0;
}

int remove_file(const Folder& folder, const char* name, const FileIdentity& identity) {
  struct stat st;
  if (fstatat(at(folder), name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return error_or(ENOENT);
  if (!(identity_of(st) == identity))
    return kOtherFile;
  if (unlinkat(at(folder), name, 0) != 0)
    return error_or(ENOENT);
  return 0;
}

int rename_exclusively(const Folder& folder, const char* from, const char* to) {
  if (renameat2(at(folder), from, at(folder), to, RENAME_NOREPLACE) == 0)
    return 0;
  if (errno == EEXIST)
    return kNameTaken;
  if (errno != EINVAL && errno != ENOSYS)
    return error_or(EIO);
  // A file system without the flag: a second name, then the first one gone.
  if (linkat(at(folder), from, at(folder), to, 0) != 0)
    return errno == EEXIST ? kNameTaken : error_or(EIO);
  unlinkat(at(folder), from, 0);
  return 0;
}

int exchange_files(const Folder& folder, const char* fresh, const char* target) {
  if (renameat2(at(folder), fresh, at(folder), target, RENAME_EXCHANGE) != 0)
    return error_or(EIO);
  return 0;
}

int rename_replacing(const Folder& folder, const char* from, const char* to) {
  if (renameat(at(folder), from, at(folder), to) != 0)
    return error_or(EIO);
  return 0;
}

int carry_over_identity(const Folder& folder, const char* original, const FileIdentity& identity,
                        const File& file, bool* owner_kept) {
  *owner_kept = false;
  int old_fd = openat(at(folder), original, O_PATH | O_CLOEXEC);
  if (old_fd < 0)
    return error_or(ENOENT);
  File old;
  struct stat old_st;
  int error = adopt(old_fd, &old, &old_st);
  if (error != 0)
    return error;
  if (!(old.identity == identity))
    return kOtherFile;
  int fd = descriptor(file);
  struct stat st;
  if (fstat(fd, &st) != 0)
    return error_or(EIO);

  // Owner and group first: a change of owner clears the set-ID bits.
  bool group_kept = st.st_gid == old_st.st_gid;
  *owner_kept = st.st_uid == old_st.st_uid;
  if (!*owner_kept || !group_kept) {
    if (fchown(fd, old_st.st_uid, old_st.st_gid) == 0) {
      *owner_kept = group_kept = true;
    } else if (errno != EPERM) {
      return error_or(EPERM);
    } else if (!group_kept && fchown(fd, static_cast<uid_t>(-1), old_st.st_gid) == 0) {
      group_kept = true;
    }
  }
  mode_t bits = old_st.st_mode & 07777;
  if (!*owner_kept)
    bits &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
  if (!group_kept)
    bits &= ~static_cast<mode_t>(S_ISGID);
  *owner_kept = *owner_kept && group_kept;
  if (fchmod(fd, bits) != 0)
    return error_or(EPERM);

  // ACLs are extended attributes (system.posix_acl_access) and come with
  // them. Given after the bits: an ACL sets the group bits from its mask,
  // which the old file's bits already match.
  std::vector<Attribute> wanted;
  std::vector<Attribute> present;
  error = read_attributes(descriptor_path(old_fd).c_str(), &wanted);
  if (error == 0)
    error = read_attributes(descriptor_path(fd).c_str(), &present);
  if (error != 0)
    return error;
  for (const Attribute& attribute : present) {
    bool kept = std::any_of(wanted.begin(), wanted.end(),
                            [&](const Attribute& a) { return a.name == attribute.name; });
    if (!kept && fremovexattr(fd, attribute.name.c_str()) != 0 && errno != ENODATA)
      return error_or(EPERM);
  }
  for (const Attribute& attribute : wanted) {
    bool same = std::any_of(present.begin(), present.end(), [&](const Attribute& a) {
      return a.name == attribute.name && a.value == attribute.value;
    });
    if (!same && fsetxattr(fd, attribute.name.c_str(), attribute.value.data(),
                           attribute.value.size(), 0) != 0)
      return error_or(ENOTSUP);
  }
  return 0;
}

int final_path(const char* path, std::string* final) {
  char* resolved = realpath(path, nullptr);
  if (resolved == nullptr)
    return error_or(ENOENT);
  *final = resolved;
  std::free(resolved);
  return 0;
}

int may_create_in(const char* folder) {
  if (faccessat(AT_FDCWD, *folder != '\0' ? folder : ".", W_OK | X_OK, AT_EACCESS) != 0)
    return error_or(EACCES);
  return 0;
}

int flush_folder(const Folder& folder) {
  int fd = reopen_folder(folder);
  if (fd < 0)
    return error_or(EIO);
  File held;
  held.handle = fd;
  return fsync(fd) != 0 ? error_or(EIO) : native::close_file(&held);
}

int follow_links(const char* path, std::string* final, bool* linked) {
  *linked = false;
  std::string rest = path;
  if (rest.empty())
    return ENOENT;
  // `walked` names the folder `at` holds: real folders only, so that ".."
  // is its parent by name as well.
  std::string walked;
  if (rest[0] != '/') {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr)
      return error_or(ENOENT);
    walked = here;
    std::free(here);
  }
  File at;
  at.handle = open(rest[0] == '/' ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (at.handle < 0)
    return error_or(ENOENT);
  int links = 0;
  while (true) {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) {
      *final = walked.empty() ? "/" : walked;  // a folder
      return 0;
    }
    size_t end = rest.find('/', start);
    std::string part = rest.substr(start, end == std::string::npos ? end : end - start);
    rest = end == std::string::npos ? std::string() : rest.substr(end);
    bool last = rest.find_first_not_of('/') == std::string::npos;
    if (part == ".")
      continue;
    struct stat st;
    if (fstatat(descriptor(at), part.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (last && errno == ENOENT) {
        *final = walked + "/" + part;
        return 0;
      }
      return error_or(ENOENT);
    }
    if (S_ISLNK(st.st_mode)) {
      struct stat folder;
      if (fstat(descriptor(at), &folder) != 0)
        return error_or(EIO);
      if ((folder.st_mode & (S_ISVTX | S_IWOTH)) == (S_ISVTX | S_IWOTH) && st.st_uid != geteuid() &&
          st.st_uid != folder.st_uid)
        return kOthersLink;
      if (++links > 40)
        return ELOOP;
      std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
      ssize_t length = readlinkat(descriptor(at), part.c_str(), target.data(), target.size());
      if (length < 0 || static_cast<size_t>(length) >= target.size())
        return length < 0 ? error_or(EIO) : kOtherFile;  // changed as it was read
      target.resize(static_cast<size_t>(length));
      *linked = true;
      if (!target.empty() && target[0] == '/') {
        File root;
        root.handle = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (root.handle < 0)
          return error_or(ENOENT);
        at = std::move(root);
        walked.clear();
      }
      rest = target + rest;
      if (!rest.empty() && rest[0] != '/')
        rest.insert(0, "/");
      continue;
    }
    if (last && !S_ISDIR(st.st_mode)) {
      *final = walked + "/" + part;
      return 0;
    }
    File next;
    next.handle =
        openat(descriptor(at), part.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (next.handle < 0)
      return error_or(ENOENT);
    at = std::move(next);
    if (part == "..") {
      size_t slash = walked.rfind('/');
      walked.resize(slash == std::string::npos ? 0 : slash);
    } else {
      walked += "/" + part;
    }
  }
}

int open_shared(const Folder& folder, const char* name, File* file) {
  return open_regular(at(folder), name, O_RDONLY, file);
}

int lock_for_turns(const File& file) {
  // flock, not lock_exclusively's: it needs no write access, and a folder
  // takes it too.
  if (flock(descriptor(file), LOCK_EX) != 0)
    return errno == EINTR ? EINTR : error_or(ENOLCK);
  return 0;
}

int lock_folder(const Folder& folder, File* lock) {
  int fd = reopen_folder(folder);
  if (fd < 0)
    return error_or(EACCES);
  native::close_file(lock);
  lock->handle = fd;
  return native::lock_for_turns(*lock);
}

std::string system_error_text(int error) {
  return std::strerror(error);
}

// A mark in the user namespace may be set by the file's owner and anyone
// who may write the file, and read by every reader.
int read_mark(const File& file, const MarkKey& key, std::string* text) {
  char value[4096];
  ssize_t got = fgetxattr(descriptor(file), key.attribute, value, sizeof value);
  if (got < 0)
    return errno == ENODATA ? kNoMark : error_or(ENOTSUP);
  text->assign(value, static_cast<size_t>(got));
  return 0;
}

int write_mark(const File& file, const MarkKey& key, const std::string& text) {
  if (fsetxattr(descriptor(file), key.attribute, text.data(), text.size(), 0) != 0)
    return error_or(ENOTSUP);
  return 0;
}

int remove_mark(const File& file, const MarkKey& key) {
  if (fremovexattr(descriptor(file), key.attribute) != 0)
    return errno == ENODATA ? kNoMark : error_or(ENOTSUP);
  return 0;
}

int query_birth(const File& file, FileTime* born) {
  *born = FileTime();
  struct statx st;
  if (statx(descriptor(file), "", AT_EMPTY_PATH, STATX_BTIME, &st) != 0)
    return error_or(EIO);
  if ((st.stx_mask & STATX_BTIME) != 0) {
    born->seconds = st.stx_btime.tv_sec;
    born->nanoseconds = st.stx_btime.tv_nsec;
  }
  return 0;
}

}  // namespace native

}  // namespace host
