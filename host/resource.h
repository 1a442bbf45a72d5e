// Resources bound into the running program's own executable, addressed by
// type and identifier.
#ifndef HOST_RESOURCE_H_
#define HOST_RESOURCE_H_

#include <cstdint>

namespace host {

// Codes are errno-style on POSIX (ENOENT when the executable carries no such
// resource) and the system's error codes on Windows (GetLastError).

// Sets `*address` to the first byte of the resource. Returns 0 or a code.
int get_resource(unsigned type, unsigned identifier, const void** address);

// Sets `*size` to the resource's size in bytes. Returns 0 or a code.
int query_resource_size(unsigned type, unsigned identifier, std::uint32_t* size);

// Gives back what get_resource handed out. Returns 0 or a code.
int release_resource(const void* address);

}  // namespace host

#endif  // HOST_RESOURCE_H_
