// Windows file services through the wide API, names in UTF-8. The read-only
// state is the file's read-only attribute; the last-write time is kept in
// the host's 100-nanosecond ticks.
#include <windows.h>

#include <algorithm>

#include "host/file.h"
#include "host/utf8-win32.h"

namespace host {

namespace {

// WriteFile and ReadFile take 32-bit counts.
constexpr uint64_t kMaxTransfer = uint64_t{1} << 30;
constexpr int64_t kTicksPerSecond = 10000000;

int last_error() {
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

HANDLE handle_of(File file) {
  return reinterpret_cast<HANDLE>(file.handle);
}

}  // namespace

int query_status(const char* path, FileStatus* status) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(to_wide(path).c_str(), GetFileExInfoStandard, &data)) {
    return last_error();
  }
  status->writable = (data.dwFileAttributes & FILE_ATTRIBUTE_READONLY) == 0;
  status->size = (uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow;
  int64_t ticks = static_cast<int64_t>((uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32) |
                                       data.ftLastWriteTime.dwLowDateTime);
  status->last_write.seconds = ticks / kTicksPerSecond;
  status->last_write.nanoseconds = (ticks % kTicksPerSecond) * 100;
  status->attributes = data.dwFileAttributes;
  return 0;
}

int make_writable(const char* path, const FileStatus& status) {
  DWORD attributes = status.attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
  if (attributes == 0)
    attributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileAttributesW(to_wide(path).c_str(), attributes))
    return last_error();
  return 0;
}

int make_read_only(const char* path, const FileStatus& status) {
  if (!SetFileAttributesW(to_wide(path).c_str(), status.attributes))
    return last_error();
  return 0;
}

int open_for_reading(const char* path, File* file) {
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened: as wanted.
  HANDLE handle =
      CreateFileW(to_wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  file->handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

int read_fully(File file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  uint64_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!ReadFile(handle_of(file), buffer + done,
                  static_cast<DWORD>(std::min(size - done, kMaxTransfer)), &n, nullptr)) {
      *got = done;
      return last_error();
    }
    if (n == 0)
      break;
    done += n;
  }
  *got = done;
  return 0;
}

int open_for_rewrite(const char* path, File* file) {
  // OPEN_EXISTING without truncation: the old contents stay until the new ones
  // are written, so a failed rewrite can still put them back.
  HANDLE handle = CreateFileW(to_wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  file->handle = reinterpret_cast<intptr_t>(handle);
  return 0;
}

int rewrite_contents(File file, const uint8_t* data, uint64_t size) {
  HANDLE handle = handle_of(file);
  LARGE_INTEGER start;
  start.QuadPart = 0;
  if (!SetFilePointerEx(handle, start, nullptr, FILE_BEGIN))
    return last_error();
  uint64_t done = 0;
  while (done < size) {
    DWORD n = 0;
    if (!WriteFile(handle, data + done, static_cast<DWORD>(std::min(size - done, kMaxTransfer)), &n,
                   nullptr)) {
      return last_error();
    }
    if (n == 0)
      return ERROR_DISK_FULL;
    done += n;
  }
  if (!SetEndOfFile(handle))
    return last_error();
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

int set_last_write(const char* path, const FileTime& time) {
  HANDLE handle =
      CreateFileW(to_wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  uint64_t ticks = static_cast<uint64_t>(time.seconds * kTicksPerSecond + time.nanoseconds / 100);
  FILETIME last_write;
  last_write.dwLowDateTime = static_cast<DWORD>(ticks);
  last_write.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  // Null creation and access times leave them as they are.
  int result = SetFileTime(handle, nullptr, nullptr, &last_write) ? 0 : last_error();
  CloseHandle(handle);
  return result;
}

}  // namespace host
