#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "host/memory.h"
#include "host/thread.h"

// Older C libraries lack the name; older kernels refuse the call with EINVAL.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

namespace host {

namespace {

// Small enough that a stop waits little, large enough that the calls cost
// nothing beside the faults.
constexpr uintptr_t kPiece = uintptr_t{2} << 20;

struct State {
  Thread thread;
  uintptr_t begin = 0, end = 0;  // whole pages inside the buffer
  std::atomic<bool> stopping{false};
};

void run_prefault(void* argument) {
  State* state = static_cast<State*>(argument);
  for (uintptr_t at = state->begin; at < state->end; at += kPiece) {
    if (state->stopping.load(std::memory_order_relaxed))
      return;
    uintptr_t size = state->end - at < kPiece ? state->end - at : kPiece;
    // Faults each page in as a write would, without writing it; a page the
    // caller has written already is left as it is. A failure (an old kernel,
    // no memory) leaves the rest to the caller's own writes.
    if (madvise(reinterpret_cast<void*>(at), size, MADV_POPULATE_WRITE) != 0)
      return;
  }
}

}  // namespace

bool start_prefault(Prefault* prefault, uint8_t* data, size_t size) {
  uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(data) + size) & ~(page - 1);
  if (end <= begin)
    return false;
  State* state = new (std::nothrow) State;
  if (state == nullptr)
    return false;
  state->begin = begin;
  state->end = end;
  if (!start_thread(&state->thread, run_prefault, state)) {
    delete state;
    return false;
  }
  prefault->state = state;
  return true;
}

void stop_prefault(Prefault* prefault) {
  State* state = static_cast<State*>(prefault->state);
  if (state == nullptr)
    return;
  state->stopping.store(true, std::memory_order_relaxed);
  join_thread(&state->thread);
  delete state;
  prefault->state = nullptr;
}

namespace {

// The number after `key` in a file of "key value" lines (as /proc/self/status
// and memory.stat are), times `unit`; false where there is none.
bool read_value(const std::string& path, const char* key, uint64_t unit, uint64_t* value) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr)
    return false;
  char line[256];
  size_t length = std::strlen(key);
  bool found = false;
  while (!found && std::fgets(line, sizeof line, file) != nullptr) {
    if (std::strncmp(line, key, length) == 0 &&
        (line[length] == ' ' || line[length] == '\t' || line[length] == ':')) {
      unsigned long long number = 0;
      found = std::sscanf(line + length + 1, " %llu", &number) == 1;
      *value = number * unit;
    }
  }
  std::fclose(file);
  return found;
}

// A file that holds one number, or "max".
bool read_number(const std::string& path, uint64_t* value) {
  FILE* file = std::fopen(path.c_str(), "r");
  if (file == nullptr)
    return false;
  unsigned long long number = 0;
  bool found = std::fscanf(file, "%llu", &number) == 1;
  std::fclose(file);
  *value = number;
  return found;
}

uint64_t headroom(uint64_t limit, uint64_t used) {
  return used < limit ? limit - used : 0;
}

// What the process's memory cgroup and those above it leave: each one's
// limit less what it holds, less the file cache it would give back first,
// which the pages of files kept in memory (tmpfs, shared memory) are not:
// with no swap they stay.
uint64_t cgroup_headroom() {
  FILE* file = std::fopen("/proc/self/cgroup", "r");
  if (file == nullptr)
    return UINT64_MAX;
  std::string v2, v1;
  char line[1024];
  while (std::fgets(line, sizeof line, file) != nullptr) {
    std::string entry(line);
    while (!entry.empty() && entry.back() == '\n')
      entry.pop_back();
    if (entry.rfind("0::", 0) == 0)
      v2 = "/sys/fs/cgroup" + entry.substr(3);
    size_t memory = entry.find(":memory:");
    if (memory != std::string::npos)
      v1 = "/sys/fs/cgroup/memory" + entry.substr(memory + 8);
  }
  std::fclose(file);
  uint64_t room = UINT64_MAX;
  for (int version : {1, 2}) {
    const std::string root = version == 1 ? "/sys/fs/cgroup/memory" : "/sys/fs/cgroup";
    std::string path = version == 1 ? v1 : v2;
    if (path.empty())
      continue;
    const char* limit_file = version == 1 ? "/memory.limit_in_bytes" : "/memory.max";
    const char* usage_file = version == 1 ? "/memory.usage_in_bytes" : "/memory.current";
    const char* cache_key = version == 1 ? "total_cache" : "file";
    const char* shared_key = version == 1 ? "total_shmem" : "shmem";
    // The cgroup, then each one above it up to the root.
    while (path.size() > root.size() && path.compare(0, root.size(), root) == 0) {
      uint64_t limit = 0, used = 0, cache = 0, shared = 0;
      if (read_number(path + limit_file, &limit) && read_number(path + usage_file, &used)) {
        read_value(path + "/memory.stat", cache_key, 1, &cache);
        read_value(path + "/memory.stat", shared_key, 1, &shared);
        cache -= std::min(cache, shared);
        room = std::min(room, headroom(limit, used - std::min(used, cache)));
      }
      path.resize(path.rfind('/'));
    }
  }
  return room;
}

}  // namespace

uint64_t memory_available() {
  uint64_t room = UINT64_MAX;
  struct rlimit limit;
  uint64_t used = 0;
  if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      read_value("/proc/self/status", "VmSize", 1024, &used))
    room = std::min(room, headroom(limit.rlim_cur, used));
  if (getrlimit(RLIMIT_DATA, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      read_value("/proc/self/status", "VmData", 1024, &used))
    room = std::min(room, headroom(limit.rlim_cur, used));
  return std::min(room, cgroup_headroom());
}

uint64_t memory_cgroup_available() {
  return cgroup_headroom();
}

}  // namespace host
