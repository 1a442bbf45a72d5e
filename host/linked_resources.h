// POSIX executables have no resource section, so the build links each
// program's resources into it as plain data: a table generated from the
// resource files when the program is built (launcher/embed_resource.cmake).
// host/resource-posix.cc searches this table.
#ifndef HOST_LINKED_RESOURCES_H_
#define HOST_LINKED_RESOURCES_H_

#include <cstddef>
#include <cstdint>

namespace host {

struct LinkedResource {
  unsigned type;
  unsigned identifier;
  const unsigned char* bytes;
  std::uint32_t size;
};

// Defined by the generated table of the program being linked; the count may be 0.
extern const LinkedResource* const linked_resources;
extern const std::size_t linked_resource_count;

}  // namespace host

#endif  // HOST_LINKED_RESOURCES_H_
