// Windows: CREATE_NEW fails on any existing name, a symbolic link or junction
// included, and the permissions are the file's attributes (read-only among
// them). Identity is the volume serial number and the file index.
#include <windows.h>

#include "host/private_file.h"
#include "host/utf8-win32.h"

namespace host {

namespace {

int last_error() {
  DWORD error = GetLastError();
  return error != 0 ? static_cast<int>(error) : ERROR_GEN_FAILURE;
}

bool identity_of(HANDLE handle, FileIdentity* identity) {
  BY_HANDLE_FILE_INFORMATION information;
  if (!GetFileInformationByHandle(handle, &information))
    return false;
  identity->volume = information.dwVolumeSerialNumber;
  identity->number = (uint64_t{information.nFileIndexHigh} << 32) | information.nFileIndexLow;
  return true;
}

}  // namespace

int look_at(const char* path, bool follow_link, Entry* entry) {
  *entry = Entry{};
  std::wstring wide = to_wide(path);
  DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : last_error();
  }
  if (!follow_link && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    entry->kind = EntryKind::Link;
    return 0;
  }
  // Opened without access, which follows a link and never waits on a device,
  // to learn what the name leads to: only a disk file is a regular file
  // (NUL, CON and COM1 have names too).
  HANDLE handle =
      CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? 0 : last_error();
  }
  BY_HANDLE_FILE_INFORMATION information;
  bool disk = GetFileType(handle) == FILE_TYPE_DISK;
  BOOL known = disk && GetFileInformationByHandle(handle, &information);
  CloseHandle(handle);
  if (!known || (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    entry->kind = EntryKind::Other;
    return 0;
  }
  attributes = information.dwFileAttributes;
  entry->kind = EntryKind::Regular;
  entry->writable = (attributes & FILE_ATTRIBUTE_READONLY) == 0;
  entry->permissions = attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                     FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE);
  return 0;
}

uint32_t new_file_permissions() {
  return FILE_ATTRIBUTE_ARCHIVE;
}

int create_exclusive_file(const char* path, const uint32_t* permissions, FileIdentity* identity) {
  // Not shared while it is made; a read-only attribute given here would keep
  // the interpreter from writing the new list, so it is set only once the
  // list takes the old one's place (the caller refuses read-only lists).
  DWORD attributes = FILE_ATTRIBUTE_NORMAL;
  if (permissions != nullptr) {
    attributes = *permissions & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY);
    if (attributes == 0)
      attributes = FILE_ATTRIBUTE_NORMAL;
  }
  std::wstring wide = to_wide(path);
  HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                              attributes | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  int error = identity_of(handle, identity) ? 0 : last_error();
  CloseHandle(handle);
  if (error != 0)
    DeleteFileW(wide.c_str());
  return error;
}

bool name_was_taken(int error) {
  return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
}

int remove_if_same(const char* path, const FileIdentity& identity) {
  std::wstring wide = to_wide(path);
  // Opened for deletion without following a link, checked, then deleted
  // through the same handle, so no other file can take the name in between.
  HANDLE handle = CreateFileW(wide.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE)
    return last_error();
  FileIdentity now;
  int error = 0;
  if (!identity_of(handle, &now)) {
    error = last_error();
  } else if (now.volume != identity.volume || now.number != identity.number) {
    error = ERROR_FILE_NOT_FOUND;
  } else {
    FILE_DISPOSITION_INFO disposition = {};
    disposition.DeleteFile = TRUE;
    if (!SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition))
      error = last_error();
  }
  CloseHandle(handle);
  return error;
}

int replace_file(const char* from, const char* to) {
  if (!MoveFileExW(to_wide(from).c_str(), to_wide(to).c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return last_error();
  return 0;
}

std::string folder_part(const std::string& path) {
  size_t end = path.find_last_of("/\\");
  if (end == std::string::npos && path.size() >= 2 && path[1] == ':')
    end = 1;  // "c:name" lies in drive c's current folder
  return end == std::string::npos ? std::string() : path.substr(0, end + 1);
}

const char* current_folder_prefix() {
  return ".\\";
}

std::string describe_error(int error) {
  char text[256];
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, text, sizeof text, nullptr);
  while (length > 0 &&
         (text[length - 1] == '\r' || text[length - 1] == '\n' || text[length - 1] == '.'))
    --length;
  if (length == 0)
    return "error " + std::to_string(error);
  return std::string(text, length);
}

}  // namespace host
