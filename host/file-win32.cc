// Windows file services through the wide API, names in WTF-8, each made the
// one long path that reaches exactly the named file (to_long_path). The
// read-only state is the file's read-only attribute; the last-write time is
// kept in the host's 100-nanosecond ticks. Opening follows a symbolic link to
// its target, as on POSIX, and everything after the open goes through the
// handle.
#include <errno.h>
#include <windows.h>
// After windows.h, which it needs.
#include <aclapi.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>

#include "host/file.h"
#include "host/file_native.h"
#include "host/signals.h"
#include "host/utf8-win32.h"
#include "host/win32_rules.h"

namespace host {

namespace {

// WriteFile and ReadFile take 32-bit counts.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;
constexpr int64_t kTicksPerSecond = 10000000;

int last_error() {
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

HANDLE handle_of(const File& file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

// The long path of `name`, or an empty one when it may name a whole volume
// or a device rather than a file or folder.
std::wstring path_of_file(const char* name) {
  std::wstring path = to_long_path(name);
  return names_file_on_volume(to_utf8(path.c_str())) ? path : std::wstring();
}

// The path of the folder `name` ('/' between its parts) in the user's local
// application data, ending in a separator; with `create`, each part is made
// where it is missing. The user's local application data is the user's
// alone already.
int state_folder_path(const char* name, bool create, std::string* path) {
  const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
  if (local == nullptr || *local == L'\0')
    return ERROR_PATH_NOT_FOUND;
  *path = to_utf8(local);
  for (const char* part = name;; ++part) {
    if (*part != '/' && *part != '\0')
      continue;
    *path += '\\';
    path->append(name, part);
    name = part + 1;
    if (create && !CreateDirectoryW(to_wide(path->c_str()).c_str(), nullptr) &&
        GetLastError() != ERROR_ALREADY_EXISTS)
      return last_error();
    if (*part == '\0')
      break;
  }
  *path += '\\';
  return 0;
}

// Status and identity of an open handle.
int status_of(HANDLE handle, FileStatus* status) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(handle, &info))
    return last_error();
  status->kind = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FileKind::Folder
                                                                         : FileKind::Regular;
  // The read-only attribute is the read-only state.
  status->writable = !is_regular(*status) || (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  status->size = (uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
  int64_t ticks = static_cast<int64_t>((uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) |
                                       info.ftLastWriteTime.dwLowDateTime);
  status->last_write.seconds = ticks / kTicksPerSecond;
  status->last_write.nanoseconds = (ticks % kTicksPerSecond) * 100;
  // The change time moves with any change, one that put the last-write time
  // back included; where the file system gives none, the last write stands.
  status->changed = status->last_write;
  FILE_BASIC_INFO basic;
  if (GetFileInformationByHandleEx(handle, FileBasicInfo, &basic, sizeof basic) &&
      basic.ChangeTime.QuadPart != 0) {
    status->changed.seconds = basic.ChangeTime.QuadPart / kTicksPerSecond;
    status->changed.nanoseconds = (basic.ChangeTime.QuadPart % kTicksPerSecond) * 100;
  }
  status->attributes = info.dwFileAttributes;
  status->identity.device = info.dwVolumeSerialNumber;
  status->identity.index = (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow;
  status->links = info.nNumberOfLinks;
  return 0;
}

// What is not a file on a volume is no regular file: it reports write
// permission and then fails at the open, as a device does on POSIX.
void describe_other(FileStatus* status) {
  *status = FileStatus();
  status->writable = true;
}

// The status of what `path` leads to, through a handle that may neither read
// nor write it; folders included.
int status_by_name(const char* name, FileStatus* status) {
  if (*name == '\0')
    return ERROR_PATH_NOT_FOUND;
  std::wstring path = path_of_file(name);
  if (path.empty()) {
    describe_other(status);
    return 0;
  }
  HANDLE handle =
      CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  int error = 0;
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    describe_other(status);
  } else {
    error = status_of(handle, status);
  }
  CloseHandle(handle);
  return error;
}

// Takes the new handle `handle` as `file`, with the identity of the file it
// leads to; `status` receives that file's status. Closes it on failure.
int adopt(HANDLE handle, File* file, FileStatus* status) {
  int error = status_of(handle, status);
  if (error != 0) {
    CloseHandle(handle);
    return error;
  }
  native::close_file(file);
  file->handle = reinterpret_cast<intptr_t>(handle);
  file->identity = status->identity;
  return 0;
}

// Opens a disk file (never a folder, pipe, device or volume) with `access`.
// With FILE_FLAG_OPEN_REPARSE_POINT in `flags`, a reparse point (a symbolic
// link among them) is opened itself, not followed, and refused: kIsLink.
int open_disk_file(const char* name, DWORD access, DWORD share, File* file, DWORD flags = 0) {
  std::wstring path = path_of_file(name);
  if (path.empty())
    return ERROR_INVALID_FUNCTION;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened: as wanted.
  HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN | flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    return ERROR_INVALID_FUNCTION;
  }
  FileStatus status;
  int error = adopt(handle, file, &status);
  if (error == 0 && (flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 &&
      (status.attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    native::close_file(file);
    return kIsLink;
  }
  if (error == 0 && !is_regular(status)) {
    native::close_file(file);
    error = ERROR_ACCESS_DENIED;
  }
  return error;
}

// `attributes` must be settable ones (host/win32_rules.h): zero would leave
// them all as they are.
int set_attributes(HANDLE handle, DWORD attributes) {
  FILE_BASIC_INFO info = {};  // zero times stay as they are
  info.FileAttributes = attributes;
  if (!SetFileInformationByHandle(handle, FileBasicInfo, &info, sizeof info))
    return last_error();
  return 0;
}

// The whole name of `name` in `folder`: the folder's path as typed, then the
// name. Holding the folder open keeps anyone from renaming or deleting it
// meanwhile, so the path leads where it led when it was opened.
std::string whole_name(const Folder& folder, const char* name) {
  return folder.path + name;
}

bool identity_by_handle(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information))
    return false;
  identity->device = information.dwVolumeSerialNumber;
  identity->index = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

}  // namespace

bool names_nothing(int error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

bool held_elsewhere(int error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION;
}

bool is_resource_error(int error) {
  return error == ERROR_TOO_MANY_OPEN_FILES || error == ERROR_NOT_ENOUGH_MEMORY ||
         error == ERROR_OUTOFMEMORY || error == ERROR_FILENAME_EXCED_RANGE ||
         error == ERROR_NO_SYSTEM_RESOURCES || error == kNoMemory;
}

bool times_follow_each_write() {
  return false;
}

bool is_space_error(int error) {
  return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL ||
         error == ERROR_FILE_TOO_LARGE;
}

uint32_t new_file_permissions() {
  return FILE_ATTRIBUTE_ARCHIVE;
}

bool identity_of_standard_stream(int stream, FileIdentity* identity) {
  HANDLE handle = GetStdHandle(stream == 2 ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) != FILE_TYPE_DISK)
    return false;
  return identity_by_handle(handle, identity);
}

// Owners are not looked at here: every file and this process have user 0.
uint32_t current_user() {
  return 0;
}

uint64_t file_size_limit() {
  return UINT64_MAX;
}

// The attributes are the file's own to set for whoever may write it, and
// there are no set-id bits.
AttributeRights query_rights(const FileStatus&) {
  AttributeRights rights;
  rights.set_times = true;
  rights.keep_set_id = true;
  return rights;
}

const char* current_folder_prefix() {
  return ".\\";
}

char folder_separator() {
  return '\\';
}

uint32_t attributes_to_mark(uint32_t attributes) {
  return attributes;
}

bool attributes_from_mark(uint32_t asked, uint32_t now, uint32_t* put_back) {
  if (!only_read_only_added(asked, now))
    return false;
  *put_back = asked;
  return true;
}

bool may_give_owner(const FileStatus&) {
  return true;
}

bool names_device(const char* path) {
  return is_dos_device_name(path);
}

const char* text_line_end() {
  return "\r\n";
}

namespace native {

int open_folder_of(const char* path, Folder* folder) {
  native::close_file(&folder->file);
  folder->path.clear();
  size_t start = file_name_start(path);
  if (start == 0 || path[start] == '\0')
    return 0;
  folder->path.assign(path, start);
  // Without delete sharing, nobody may rename or delete the folder while it
  // is held. A drive's current folder ("c:") may not open so: its path is
  // still taken, unheld.
  HANDLE handle = CreateFileW(to_long_path(folder->path.c_str()).c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = last_error();
    return names_nothing(error) ? error : 0;
  }
  FileStatus status;
  return adopt(handle, &folder->file, &status);
}

int open_state_folder(const char* name, bool create, Folder* folder) {
  native::close_file(&folder->file);
  folder->path.clear();
  std::string path;
  int error = state_folder_path(name, create, &path);
  if (error != 0)
    return error;
  Folder opened;
  error = native::open_folder_of((path + "x").c_str(), &opened);
  if (error != 0)
    return error;
  *folder = std::move(opened);
  return 0;
}

int query_status(const Folder& folder, const char* name, FileStatus* status) {
  return status_by_name(whole_name(folder, name).c_str(), status);
}

int query_link_status(const Folder& folder, const char* name, FileStatus* status) {
  std::string whole = whole_name(folder, name);
  const char* path = whole.c_str();
  // A device name (NUL, CON, COM1) is no link; status_by_name tells it apart.
  std::wstring long_path = *path != '\0' ? path_of_file(path) : std::wstring();
  if (!long_path.empty()) {
    DWORD attributes = GetFileAttributesW(long_path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return last_error();
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
      *status = FileStatus();
      status->kind = FileKind::Link;
      status->writable = true;
      return 0;
    }
  }
  return status_by_name(path, status);
}

int open_for_reading(const Folder& folder, const char* name, File* file) {
  // Write-attributes access lets the cycle set the date and the read-only
  // state through this handle; it does not let it write the contents.
  // Readers and writers may come and go while the file is read; nobody may
  // rename or delete it while the program holds it.
  return open_disk_file(whole_name(folder, name).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, file);
}

int open_for_reading_no_link(const Folder& folder, const char* name, File* file) {
  return open_disk_file(whole_name(folder, name).c_str(), GENERIC_READ | FILE_WRITE_ATTRIBUTES,
                        FILE_SHARE_READ | FILE_SHARE_WRITE, file, FILE_FLAG_OPEN_REPARSE_POINT);
}

int query_open_status(const File& file, FileStatus* status) {
  return status_of(handle_of(file), status);
}

int identity_by_name(const Folder& folder, const char* name, FileIdentity* identity) {
  FileStatus status;
  int error = status_by_name(whole_name(folder, name).c_str(), &status);
  if (error == 0)
    *identity = status.identity;
  return error;
}

int open_for_writing(const Folder& folder, const char* name, const File&, File* file) {
  // OPEN_EXISTING without truncation: the old contents stay until the new ones
  // are written, so a failed rewrite can still put them back. Shared with
  // readers only: no other program writes the file meanwhile.
  return open_disk_file(whole_name(folder, name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, file);
}

int duplicate_file(const File& file, File* copy) {
  HANDLE process = GetCurrentProcess();
  HANDLE handle = nullptr;
  if (!DuplicateHandle(process, handle_of(file), process, &handle, 0, FALSE, DUPLICATE_SAME_ACCESS))
    return last_error();
  native::close_file(copy);
  copy->handle = reinterpret_cast<intptr_t>(handle);
  copy->identity = file.identity;
  return 0;
}

int lock_exclusively(const File&) {
  // The rewrite handle shares the file with readers only, which already keeps
  // every other writer out; a byte-range lock here would also lock out this
  // process's own reading handle.
  return 0;
}

int wait_for_writer(const File&) {
  return 0;  // as lock_exclusively: no lock here to wait for
}

int try_lock_exclusively(const File&) {
  return 0;  // as lock_exclusively: the rewrite handle's sharing keeps writers out
}

// Ownership follows the creator here; the copy lies in the file's own folder
// with the folder's inherited access.
int set_owner(const File&, const FileStatus&) {
  return 0;
}

int flush_file(const File& file) {
  return FlushFileBuffers(handle_of(file)) ? 0 : last_error();
}

int query_free_space(const File& file, FreeSpace* space) {
  // The volume the file lies on, by its GUID name, whose root the free-space
  // query takes.
  wchar_t path[MAX_PATH + 64];
  DWORD length = GetFinalPathNameByHandleW(handle_of(file), path, MAX_PATH + 64, VOLUME_NAME_GUID);
  if (length == 0 || length >= MAX_PATH + 64)
    return last_error();
  std::wstring root(path, length);
  size_t volume_end = root.find(L'\\', 4);  // after "\\?\"
  if (volume_end != std::wstring::npos)
    root.resize(volume_end + 1);
  ULARGE_INTEGER available;
  if (!GetDiskFreeSpaceExW(root.c_str(), &available, nullptr, nullptr))
    return last_error();
  space->free = available.QuadPart;
  space->copy_on_write = false;  // NTFS writes over a file's own clusters
  space->in_memory = false;      // a RAM disk's memory is no job's
  return 0;
}

int make_writable(const File& file, const FileStatus& status) {
  return set_attributes(handle_of(file), without_read_only(status.attributes));
}

int restore_attributes(const File& file, const FileStatus& status) {
  FileStatus now;
  int error = status_of(handle_of(file), &now);
  if (error != 0)
    return error;
  return set_attributes(handle_of(file), attributes_to_restore(status.attributes, now.attributes));
}

namespace {

// The offset a request starts at, as pread and pwrite take it.
OVERLAPPED at_offset(uint64_t offset) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return at;
}

}  // namespace

int read_until(const File& file, const uint64_t* offset, uint8_t* buffer, uint64_t size,
               uint64_t* got) {
  uint64_t done = 0;
  while (done < size) {
    OVERLAPPED at = at_offset(offset != nullptr ? *offset + done : 0);
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer + done,
                  static_cast<DWORD>(std::min(size - done, kMaxTransfer)), &n,
                  offset != nullptr ? &at : nullptr)) {
      DWORD error = GetLastError();
      if (offset != nullptr && error == ERROR_HANDLE_EOF)
        break;
      *got = done;
      return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
    }
    if (n == 0)
      break;
    done += n;
  }
  *got = done;
  return 0;
}

int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  HANDLE handle = handle_of(file);
  uint64_t done = 0;
  while (done < size) {
    OVERLAPPED at = at_offset(offset + done);
    DWORD n = 0;
    if (!WriteFile(handle, data + done, static_cast<DWORD>(std::min(size - done, kMaxTransfer)), &n,
                   &at)) {
      return last_error();
    }
    if (n == 0)
      return ERROR_DISK_FULL;
    done += n;
  }
  return 0;
}

int truncate_file(const File& file, uint64_t size) {
  HANDLE handle = handle_of(file);
  FILE_END_OF_FILE_INFO end;
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!SetFileInformationByHandle(handle, FileEndOfFileInfo, &end, sizeof end))
    return last_error();
  // A changed file is marked for the next backup, as every write on this
  // host marks it; restore_attributes keeps the mark.
  FileStatus now;
  if (status_of(handle, &now) == 0)
    set_attributes(handle, with_archive(now.attributes));
  return 0;
}

int close_file(File* file) {
  if (file->handle == -1)
    return 0;
  HANDLE handle = handle_of(*file);
  file->handle = -1;
  if (!CloseHandle(handle))
    return last_error();
  return 0;
}

int set_last_write(const File& file, const FileTime& time) {
  uint64_t ticks = static_cast<uint64_t>(time.seconds * kTicksPerSecond + time.nanoseconds / 100);
  FILETIME last_write;
  last_write.dwLowDateTime = static_cast<DWORD>(ticks);
  last_write.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // Null creation and access times leave them as they are.
  return SetFileTime(handle_of(file), nullptr, nullptr, &last_write) ? 0 : last_error();
}

int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions,
                    Visibility visibility, File* file) {
  // CREATE_NEW fails on any existing name, a link included; nobody else may
  // open the file while it is being written. A read-only attribute given
  // here would keep the file from being written at all: the caller sets it
  // once the file is complete.
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (permissions != nullptr)
    attributes =
        *permissions & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  if (visibility == Visibility::Hidden)
    attributes |= FILE_ATTRIBUTE_HIDDEN;
  if (attributes == 0)
    attributes = FILE_ATTRIBUTE_NORMAL;
  std::string whole = whole_name(folder, name);
  // READ_CONTROL and WRITE_DAC let carry_over_identity give it another's DACL.
  HANDLE handle =
      CreateFileW(to_long_path(whole.c_str()).c_str(), GENERIC_WRITE | READ_CONTROL | WRITE_DAC, 0,
                  nullptr, CREATE_NEW, attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? kNameTaken : last_error();
  }
  FileStatus status;
  return adopt(handle, file, &status);
}

int set_permissions(const File& file, uint32_t permissions) {
  DWORD attributes =
      permissions & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  return set_attributes(handle_of(file), attributes != 0 ? attributes : FILE_ATTRIBUTE_NORMAL);
}

// The copy is made in the held section instead, under its own name.
int create_unnamed_file(const Folder&, File*) {
  return ERROR_NOT_SUPPORTED;
}

int name_file(const File&, const Folder&, const char*) {
  return ERROR_NOT_SUPPORTED;
}

int clone_contents(const File&, const File&) {
  return ERROR_NOT_SUPPORTED;  // block cloning needs ReFS; the copy is written instead
}

int copy_contents(const File&, const File&, uint64_t) {
  return ERROR_NOT_SUPPORTED;  // the copy is written from memory instead
}

int remove_file(const Folder& folder, const char* name, const FileIdentity& identity) {
  // Opened for deletion without following a link, checked, then deleted
  // through the same handle, so no other file can take the name in between.
  std::string whole = whole_name(folder, name);
  HANDLE handle = CreateFileW(to_long_path(whole.c_str()).c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  FileIdentity now;
  int error = 0;
  if (!identity_by_handle(handle, &now)) {
    error = last_error();
  } else if (!(now == identity)) {
    error = kOtherFile;
  } else {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
      error = last_error();
  }
  CloseHandle(handle);
  return error;
}

int rename_exclusively(const Folder& folder, const char* from, const char* to) {
  std::string old_name = whole_name(folder, from), new_name = whole_name(folder, to);
  if (MoveFileExW(to_long_path(old_name.c_str()).c_str(), to_long_path(new_name.c_str()).c_str(),
                  MOVEFILE_WRITE_THROUGH))
    return 0;
  DWORD error = GetLastError();
  return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? kNameTaken : last_error();
}

int exchange_files(const Folder& folder, const char* fresh, const char* target) {
  // ReplaceFileW replaces whatever has the backup name: it is made here
  // first, exclusively, so that it can only be this call's own.
  std::string fresh_name = whole_name(folder, fresh);
  std::wstring aside = to_long_path((fresh_name + "~").c_str());
  std::wstring fresh_path = to_long_path(fresh_name.c_str());
  std::wstring target_path = to_long_path(whole_name(folder, target).c_str());
  HANDLE reserved = CreateFileW(aside.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (reserved == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? kNameTaken : last_error();
  }
  CloseHandle(reserved);
  if (!ReplaceFileW(target_path.c_str(), fresh_path.c_str(), aside.c_str(),
                    REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr)) {
    int error = last_error();
    // The old file went to the backup name, the new one could not follow:
    // the old one goes back.
    if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      MoveFileExW(aside.c_str(), target_path.c_str(), MOVEFILE_WRITE_THROUGH);
    else
      DeleteFileW(aside.c_str());
    return error;
  }
  if (!MoveFileExW(aside.c_str(), fresh_path.c_str(), MOVEFILE_WRITE_THROUGH))
    return last_error();
  return 0;
}

int rename_replacing(const Folder& folder, const char* from, const char* to) {
  std::string old_name = whole_name(folder, from), new_name = whole_name(folder, to);
  if (MoveFileExW(to_long_path(old_name.c_str()).c_str(), to_long_path(new_name.c_str()).c_str(),
                  MOVEFILE_REPLACE_EXISTING))
    return 0;
  return last_error();
}

int carry_over_identity(const Folder& folder, const char* original, const FileIdentity& identity,
                        const File& file, bool* owner_kept) {
  *owner_kept = false;
  std::wstring path = path_of_file(whole_name(folder, original).c_str());
  if (path.empty())
    return ERROR_INVALID_FUNCTION;
  HANDLE old = CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (old == INVALID_HANDLE_VALUE)
    return last_error();
  FileStatus old_status;
  FileStatus now;
  int error = status_of(old, &old_status);
  if (error == 0 && !(old_status.identity == identity))
    error = kOtherFile;
  if (error == 0)
    error = status_of(handle_of(file), &now);
  // Every attribute but the read-only one, which would keep the file from
  // being put in place; the archive mark as the write left it.
  if (error == 0)
    error = set_attributes(
        handle_of(file),
        attributes_to_restore(without_read_only(old_status.attributes), now.attributes));
  PSECURITY_DESCRIPTOR old_descriptor = nullptr;
  PSECURITY_DESCRIPTOR new_descriptor = nullptr;
  PSID old_owner = nullptr;
  PSID new_owner = nullptr;
  PACL dacl = nullptr;
  if (error == 0)
    error = static_cast<int>(GetSecurityInfo(old, SE_FILE_OBJECT,
                                             OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                             &old_owner, nullptr, &dacl, nullptr, &old_descriptor));
  if (error == 0) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(old_descriptor, &control, &revision);
    SECURITY_INFORMATION given =
        DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) != 0 ? PROTECTED_DACL_SECURITY_INFORMATION
                                            : UNPROTECTED_DACL_SECURITY_INFORMATION);
    error = static_cast<int>(
        SetSecurityInfo(handle_of(file), SE_FILE_OBJECT, given, nullptr, nullptr, dacl, nullptr));
  }
  // An owner is never given here: that takes a privilege.
  if (error == 0 &&
      GetSecurityInfo(handle_of(file), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &new_owner,
                      nullptr, nullptr, nullptr, &new_descriptor) == ERROR_SUCCESS)
    *owner_kept = old_owner != nullptr && new_owner != nullptr && EqualSid(old_owner, new_owner);
  LocalFree(old_descriptor);
  LocalFree(new_descriptor);
  CloseHandle(old);
  return error;
}

// The \\?\ path of the file `path` leads to, every link followed.
int final_long_path(const char* path, std::wstring* final) {
  std::wstring long_path = path_of_file(path);
  if (long_path.empty())
    return ERROR_INVALID_FUNCTION;
  HANDLE handle =
      CreateFileW(long_path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  std::wstring name(MAX_PATH, L'\0');
  DWORD length = 0;
  while (true) {
    length = GetFinalPathNameByHandleW(handle, name.data(), static_cast<DWORD>(name.size()),
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length < name.size())
      break;
    name.resize(length + 1);  // the size it needs, its NUL included
  }
  int error = length == 0 ? last_error() : 0;
  CloseHandle(handle);
  if (error == 0) {
    name.resize(length);
    *final = std::move(name);
  }
  return error;
}

// As the user would type it (C:\x, not \\?\C:\x); long_path gives the
// prefix back.
int final_path(const char* path, std::string* final) {
  std::wstring name;
  int error = final_long_path(path, &name);
  if (error == 0)
    *final = without_long_prefix(to_utf8(name.c_str()));
  return error;
}

int may_create_in(const char* folder) {
  HANDLE handle = CreateFileW(to_long_path(*folder != '\0' ? folder : ".").c_str(), FILE_ADD_FILE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  CloseHandle(handle);
  return 0;
}

int flush_folder(const Folder&) {
  return 0;
}

int follow_links(const char* path, std::string* final, bool* linked) {
  FileStatus status;
  *linked =
      native::query_link_status(Folder(), path, &status) == 0 && status.kind == FileKind::Link;
  if (!*linked) {
    *final = path;
    return 0;
  }
  std::wstring name;
  int error = native::final_long_path(path, &name);
  if (error == 0)
    *final = to_utf8(name.c_str());
  return error;
}

int open_shared(const Folder& folder, const char* name, File* file) {
  return open_disk_file(whole_name(folder, name).c_str(), GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, file);
}

int lock_for_turns(const File& file) {
  // One byte far past the end of any file: Windows' locks keep every other
  // handle from the bytes they cover, and other programs may still read the
  // file meanwhile. The lock goes with the handle.
  OVERLAPPED place = {};
  place.Offset = 0xfffffffe;
  place.OffsetHigh = 0x7fffffff;
  while (!LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                     &place)) {
    DWORD error = GetLastError();
    if (error != ERROR_LOCK_VIOLATION && error != ERROR_IO_PENDING)
      return static_cast<int>(error);
    // Polled, so that an interrupt can end the wait as it does on POSIX.
    if (interrupt_noted())
      return EINTR;
    Sleep(50);
  }
  return 0;
}

int lock_folder(const Folder&, File*) {
  return 0;
}

std::string system_error_text(int error) {
  wchar_t* text = nullptr;
  DWORD length = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(error), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string result = length != 0 ? to_utf8(text) : "error " + std::to_string(error);
  LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' ||
                             result.back() == ' ' || result.back() == '.'))
    result.pop_back();
  return result;
}

// A file's mark is a record in the user's own folder (the key's record
// folder in %LOCALAPPDATA%), named by the volume's serial number and the
// file's ID. The ID is the file's whatever name reached it (the long name,
// the short name, a hard link), as an inode is on POSIX, so any of them finds
// the record. An alternate data stream would travel with the file, but it is
// opened by a name, not through the handle, and not every volume keeps one.
// A volume that gives no file ID (some network shares) keeps no marks.
int mark_record(const File& file, const MarkKey& key, bool create, Folder* folder,
                std::string* name) {
  if (file.identity.index == 0 || state_folder_path(key.record_folder, create, &folder->path) != 0)
    return ERROR_NOT_SUPPORTED;
  char record[40];
  std::snprintf(record, sizeof record, "%08llx-%016llx",
                static_cast<unsigned long long>(file.identity.device),
                static_cast<unsigned long long>(file.identity.index));
  *name = record;
  return 0;
}

int read_mark(const File& file, const MarkKey& key, std::string* text) {
  Folder folder;
  std::string name;
  if (mark_record(file, key, false, &folder, &name) != 0)
    return ERROR_NOT_SUPPORTED;
  HANDLE handle = CreateFileW(to_long_path(whole_name(folder, name.c_str()).c_str()).c_str(),
                              GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    int error = last_error();
    return names_nothing(error) ? kNoMark : error;
  }
  char value[4096];
  DWORD got = 0;
  BOOL read = ReadFile(handle, value, sizeof value, &got, nullptr);
  int error = read ? 0 : last_error();
  CloseHandle(handle);
  if (error == 0)
    text->assign(value, got);
  return error;
}

// Written whole under a second name and then published in the record's
// place, so that a process ended meanwhile leaves the earlier record or the
// new one.
int write_mark(const File& file, const MarkKey& key, const std::string& text) {
  Folder folder;
  std::string name;
  if (mark_record(file, key, true, &folder, &name) != 0)
    return ERROR_NOT_SUPPORTED;
  std::string fresh = name + ".new";
  HANDLE handle =
      CreateFileW(to_long_path(whole_name(folder, fresh.c_str()).c_str()).c_str(), GENERIC_WRITE, 0,
                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  File written;
  written.handle = reinterpret_cast<intptr_t>(handle);
  DWORD count = 0;
  int error = WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &count, nullptr) &&
                      count == text.size()
                  ? 0
                  : last_error();
  if (error == 0)
    error = native::publish_file(folder, &written, fresh.c_str(), name.c_str(), Naming::Replacing,
                                 false);
  if (error != 0) {
    native::close_file(&written);
    DeleteFileW(to_long_path(whole_name(folder, fresh.c_str()).c_str()).c_str());
  }
  return error;
}

int remove_mark(const File& file, const MarkKey& key) {
  Folder folder;
  std::string name;
  if (mark_record(file, key, false, &folder, &name) != 0)
    return ERROR_NOT_SUPPORTED;
  if (DeleteFileW(to_long_path(whole_name(folder, name.c_str()).c_str()).c_str()))
    return 0;
  int error = last_error();
  return names_nothing(error) ? kNoMark : error;
}

// None kept: a mark is looked up by the file's ID, which the next file on the
// volume never gets (NTFS keeps a sequence number in it), and a creation time
// is no proof of birth here: anyone who may write the file may set it, and
// Wine's moves with every write.
int query_birth(const File&, FileTime* born) {
  *born = FileTime();
  return 0;
}

}  // namespace native

size_t file_name_start(const char* path) {
  size_t start = 0;
  for (size_t i = 0; path[i] != '\0'; ++i) {
    if (path[i] == '/' || path[i] == '\\' || path[i] == ':')
      start = i + 1;
  }
  return start;
}

}  // namespace host
