#include "host/memory.h"

namespace host {

// Windows has no call that makes fresh private pages present without writing
// them; they come as the caller writes them.
bool start_prefault(Prefault*, uint8_t*, size_t) {
  return false;
}

void stop_prefault(Prefault*) {}

uint64_t memory_available() {
  return UINT64_MAX;  // a job object's limit is not looked at
}

uint64_t memory_cgroup_available() {
  return UINT64_MAX;
}

}  // namespace host
