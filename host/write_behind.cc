/*
 * Runs each handed-over write on a second Thread, which meets the caller through a Handover used
 * with lock, unlock, wait and wake_all. write_behind waits until no write is pending, then stores
 * the request with the WriteBehind's write hook and context, sets pending and wakes the thread.
 * run_writes makes the write with the lock released, records its result, clears pending and wakes
 * all waiters. Once an error is recorded, write_behind hands over nothing more until finish_writes
 * returns that error and clears it. With no state, write_one makes each write at once on the
 * caller's thread.
 */
#include "host/write_behind.h"

#include <new>

#include "host/thread.h"

namespace host {

namespace {

// One write at a time: `pending` is set by the caller and cleared by the
// thread once the write is made.
struct State {
  Thread thread;
  Handover* handover = nullptr;
  bool pending = false;
  bool stopping = false;
  const File* file = nullptr;
  uint64_t offset = 0;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  int error = 0;
  int (*write)(void* context, const File& file, uint64_t offset, const uint8_t* data,
               uint64_t size) = nullptr;
  void* context = nullptr;
};

// A null hook means host::write_at; otherwise the hook is given the context and makes the write
// itself.
int write_one(int (*write)(void*, const File&, uint64_t, const uint8_t*, uint64_t), void* context,
              const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  return write != nullptr ? write(context, file, offset, data, size)
                          : write_at(file, offset, data, size);
}

void run_writes(void* argument) {
  State* state = static_cast<State*>(argument);
  lock(state->handover);
  for (;;) {
    while (!state->pending && !state->stopping)
      wait(state->handover);
    // Stopping ends the loop only when nothing is pending, so a write already handed over is made
    // before the thread exits.
    if (!state->pending)
      break;
    int error = state->error;
    unlock(state->handover);
    if (error == 0)
      error = write_one(state->write, state->context, *state->file, state->offset, state->data,
                        state->size);
    lock(state->handover);
    state->error = error;
    state->pending = false;
    wake_all(state->handover);
  }
  unlock(state->handover);
}

// Waits, with the lock held, until the thread has no write in hand.
void wait_idle(State* state) {
  while (state->pending)
    wait(state->handover);
}

}  // namespace

bool start_write_behind(WriteBehind* writes) {
  State* state = new (std::nothrow) State;
  if (state == nullptr)
    return false;
  state->handover = new_handover();
  // Either failure frees what was made so far and leaves writes->state null, so later calls write
  // at once on the caller's thread.
  if (state->handover == nullptr || !start_thread(&state->thread, run_writes, state)) {
    delete_handover(state->handover);
    delete state;
    return false;
  }
  writes->state = state;
  return true;
}

int write_behind(WriteBehind* writes, const File& file, uint64_t offset, const uint8_t* data,
                 uint64_t size) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return write_one(writes->write, writes->context, file, offset, data, size);
  lock(state->handover);
  wait_idle(state);
  int error = state->error;
  if (error == 0) {
    // Only the address is kept, so the caller's File must stay alive until this write is done,
    // which the next write_behind or finish_writes waits for.
    state->file = &file;
    state->offset = offset;
    state->data = data;
    state->size = size;
    // The hook and context are taken anew for each write, so changing them in WriteBehind affects
    // the next write handed over, not the one the thread already holds.
    state->write = writes->write;
    state->context = writes->context;
    state->pending = true;
    wake_all(state->handover);
  }
  unlock(state->handover);
  return error;
}

int finish_writes(WriteBehind* writes) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return 0;
  lock(state->handover);
  wait_idle(state);
  int error = state->error;
  state->error = 0;
  unlock(state->handover);
  return error;
}

void stop_write_behind(WriteBehind* writes) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return;
  lock(state->handover);
  wait_idle(state);
  state->stopping = true;
  wake_all(state->handover);
  unlock(state->handover);
  // The join comes only after the unlock, because the thread must take the lock to see stopping.
  join_thread(&state->thread);
  delete_handover(state->handover);
  delete state;
  writes->state = nullptr;
}

}  // namespace host
