// The stored program is a real resource of the running executable, bound by
// windres. Codes are the system's own error codes (GetLastError).
#include <windows.h>

#include "host/resource.h"

namespace host {

namespace {

// A failing call that left no code of its own still must not read as success.
int last_error() {
  DWORD code = GetLastError();
  return code != 0 ? static_cast<int>(code) : ERROR_RESOURCE_DATA_NOT_FOUND;
}

// GetModuleHandleW(nullptr) is the executable itself, never a DLL it loaded.
HRSRC find(unsigned type, unsigned identifier) {
  return FindResourceW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(identifier),
                       MAKEINTRESOURCEW(type));
}

}  // namespace

int get_resource(unsigned type, unsigned identifier, const void** address) {
  HRSRC found = find(type, identifier);
  if (found == nullptr)
    return last_error();
  HGLOBAL loaded = LoadResource(GetModuleHandleW(nullptr), found);
  if (loaded == nullptr)
    return last_error();
  const void* bytes = LockResource(loaded);
  if (bytes == nullptr)
    return last_error();
  *address = bytes;
  return 0;
}

int query_resource_size(unsigned type, unsigned identifier, std::uint32_t* size) {
  HRSRC found = find(type, identifier);
  if (found == nullptr)
    return last_error();
  SetLastError(0);
  DWORD bytes = SizeofResource(GetModuleHandleW(nullptr), found);
  // 0 is also the size of an empty resource: only a code set by the call says it failed.
  if (bytes == 0 && GetLastError() != 0)
    return static_cast<int>(GetLastError());
  *size = bytes;
  return 0;
}

// A loaded resource is part of the mapped executable image: there is nothing
// to unlock or free (FreeResource does nothing on 64-bit Windows).
int release_resource(const void* address) {
  return address == nullptr ? ERROR_INVALID_PARAMETER : 0;
}

}  // namespace host
