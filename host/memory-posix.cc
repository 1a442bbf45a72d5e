#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <new>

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

}  // namespace host
