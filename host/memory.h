// Fresh memory for a large buffer.
#ifndef HOST_MEMORY_H_
#define HOST_MEMORY_H_

#include <cstddef>
#include <cstdint>

namespace host {

// The system gives fresh memory a page at a time, as each page is first
// written, and each such fault costs more than writing the page. A second
// thread can make the pages present ahead of the caller, in large pieces and
// on another core.
struct Prefault {
  void* state = nullptr;  // null: no thread; the pages come as they are written
};

// Starts making the pages of data[0..size) present on a second thread, with
// every signal blocked in it. No byte of the buffer is read or changed: the
// caller writes into it meanwhile. Returns false where the system has no such
// call or no thread can be started.
bool start_prefault(Prefault* prefault, uint8_t* data, size_t size);

// Ends the work at its next piece and waits for the thread; the buffer may
// then be freed.
void stop_prefault(Prefault* prefault);

// How many more bytes this process may allocate as far as its limits go:
// the address space and data limits (RLIMIT_AS, RLIMIT_DATA) less what it
// uses, and its memory cgroup's limit less what the cgroup uses. UINT64_MAX
// where nothing limits it. The memory the machine has free is not a limit:
// the system may free its cache for it.
uint64_t memory_available();

// How many more bytes the process's memory cgroup (and those above it) may
// take, as memory or as files it writes on a file system kept in memory
// (tmpfs), whose pages count there too; UINT64_MAX where nothing limits it.
uint64_t memory_cgroup_available();

}  // namespace host

#endif  // HOST_MEMORY_H_
