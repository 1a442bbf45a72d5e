/*
 * Serves resources from the linked_resources table: get_resource and query_resource_size share one
 * linear lookup by type and identifier, and return ENOENT when nothing matches.
 */
#include <cerrno>

#include "host/linked_resources.h"
#include "host/resource.h"

namespace host {

namespace {

// Scans in table order, so the first entry of any duplicated type and identifier pair wins.
const LinkedResource* find_resource(unsigned type, unsigned identifier) {
  for (std::size_t i = 0; i < linked_resource_count; ++i) {
    const LinkedResource& entry = linked_resources[i];
    if (entry.type == type && entry.identifier == identifier)
      return &entry;
  }
  return nullptr;
}

}  // namespace

int get_resource(unsigned type, unsigned identifier, const void** address) {
  const LinkedResource* entry = find_resource(type, identifier);
  if (entry == nullptr)
    return ENOENT;
  *address = entry->bytes;
  return 0;
}

int query_resource_size(unsigned type, unsigned identifier, std::uint32_t* size) {
  const LinkedResource* entry = find_resource(type, identifier);
  if (entry == nullptr)
    return ENOENT;
  *size = entry->size;
  return 0;
}

// The bytes are part of the loaded program image: nothing to give back.
int release_resource(const void* address) {
  return address == nullptr ? EINVAL : 0;
}

}  // namespace host
