/*
 * Gives host/thread.h its POSIX form: a Handover is a mutex paired with a condition variable, and
 * a thread is a pthread whose handle lives on the heap behind Thread::handle. Callers lock, then
 * wait or wake_all, then unlock. start_thread passes `run` and `argument` to the new thread in a
 * heap Start that the thread frees.
 */
#include <pthread.h>
#include <signal.h>

#include <new>

#include "host/thread.h"

namespace host {

struct Handover {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t condition = PTHREAD_COND_INITIALIZER;
};

Handover* new_handover() {
  return new (std::nothrow) Handover;
}

void delete_handover(Handover* handover) {
  delete handover;
}

void lock(Handover* handover) {
  pthread_mutex_lock(&handover->mutex);
}

void unlock(Handover* handover) {
  pthread_mutex_unlock(&handover->mutex);
}

void wait(Handover* handover) {
  pthread_cond_wait(&handover->condition, &handover->mutex);
}

void wake_all(Handover* handover) {
  pthread_cond_broadcast(&handover->condition);
}

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

void* run_thread(void* start) {
  // Copied before deleting, so the thread owns the Start from here on; start_thread deletes it
  // only when creation fails.
  Start what = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  what.run(what.argument);
  return nullptr;
}

}  // namespace

bool start_thread(Thread* thread, void (*run)(void*), void* argument) {
  Start* start = new (std::nothrow) Start{run, argument};
  // On the heap because Thread holds only a void*; join_thread frees it.
  pthread_t* handle = new (std::nothrow) pthread_t;
  if (start == nullptr || handle == nullptr) {
    delete start;
    delete handle;
    return false;
  }
  // A new thread starts with its creator's signal mask.
  sigset_t all, before;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &before);
  int error = pthread_create(handle, nullptr, run_thread, start);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (error != 0) {
    delete start;
    delete handle;
    return false;
  }
  thread->handle = handle;
  return true;
}

void join_thread(Thread* thread) {
  pthread_t* handle = static_cast<pthread_t*>(thread->handle);
  pthread_join(*handle, nullptr);
  delete handle;
  thread->handle = nullptr;
}

}  // namespace host
