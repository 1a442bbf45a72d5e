/*
 * Runs each handed-over write on one POSIX thread, so the caller's next step overlaps it. Caller
 * and thread meet under one mutex and condition variable. write_behind waits until no write is
 * pending, stores the request and sets pending. run_writes takes the request, writes with the lock
 * released, records the result, clears pending and broadcasts. Once an error is recorded,
 * write_behind hands over no more writes until finish_writes returns that error and clears it;
 * stop_write_behind waits for idle, sets stopping, joins the thread and frees the state.
 */
#include <pthread.h>
#include <signal.h>

#include <new>

#include "host/write_behind.h"

namespace host {

namespace {

// One write at a time: `pending` is set by the caller and cleared by the
// thread once the write is made.
struct State {
  pthread_t thread;
  pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
  bool pending = false;
  bool stopping = false;
  File file;
  uint64_t offset = 0;
  const uint8_t* data = nullptr;
  uint64_t size = 0;
  int error = 0;
};

void* run_writes(void* argument) {
  State* state = static_cast<State*>(argument);
  pthread_mutex_lock(&state->lock);
  for (;;) {
    while (!state->pending && !state->stopping)
      pthread_cond_wait(&state->changed, &state->lock);
    // Stopping ends the loop only when nothing is pending, so a write already handed over is made
    // before the thread exits.
    if (!state->pending)
      break;
    int error = state->error;
    // The lock is released for the write itself, so the caller can take it meanwhile; the request
    // fields do not change while pending is set, because write_behind waits for idle before it
    // stores a new request.
    pthread_mutex_unlock(&state->lock);
    if (error == 0)
      error = write_at(state->file, state->offset, state->data, state->size);
    pthread_mutex_lock(&state->lock);
    state->error = error;
    state->pending = false;
    pthread_cond_broadcast(&state->changed);
  }
  pthread_mutex_unlock(&state->lock);
  return nullptr;
}

// Waits, with the lock held, until the thread has no write in hand.
void wait_idle(State* state) {
  while (state->pending)
    pthread_cond_wait(&state->changed, &state->lock);
}

}  // namespace

bool start_write_behind(WriteBehind* writes) {
  State* state = new (std::nothrow) State;
  if (state == nullptr)
    return false;
  sigset_t all, before;
  sigfillset(&all);
  // A new thread starts with the signal mask of the thread that creates it, so every signal is
  // blocked in the new one. The caller's own mask is put back right after, whether or not creation
  // worked.
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int error = pthread_create(&state->thread, nullptr, run_writes, state);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) {
    delete state;
    return false;
  }
  writes->state = state;
  return true;
}

int write_behind(WriteBehind* writes, File file, uint64_t offset, const uint8_t* data,
                 uint64_t size) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return write_at(file, offset, data, size);
  pthread_mutex_lock(&state->lock);
  wait_idle(state);
  int error = state->error;
  if (error == 0) {
    state->file = file;
    state->offset = offset;
    state->data = data;
    state->size = size;
    state->pending = true;
    pthread_cond_broadcast(&state->changed);
  }
  pthread_mutex_unlock(&state->lock);
  return error;
}

int finish_writes(WriteBehind* writes) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return 0;
  pthread_mutex_lock(&state->lock);
  wait_idle(state);
  int error = state->error;
  state->error = 0;
  pthread_mutex_unlock(&state->lock);
  return error;
}

void stop_write_behind(WriteBehind* writes) {
  State* state = static_cast<State*>(writes->state);
  if (state == nullptr)
    return;
  pthread_mutex_lock(&state->lock);
  wait_idle(state);
  state->stopping = true;
  pthread_cond_broadcast(&state->changed);
  pthread_mutex_unlock(&state->lock);
  // The join comes only after the unlock, because the thread must take the lock to see stopping
  // and leave its loop.
  pthread_join(state->thread, nullptr);
  delete state;
  writes->state = nullptr;
}

}  // namespace host
