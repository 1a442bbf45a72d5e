/*
 * Gives host/thread.h its Windows form: a Handover is an SRW lock with a condition variable, and
 * Thread::handle holds the thread's HANDLE itself. As on POSIX, the new thread gets `run` and
 * `argument` through a heap Start and frees it.
 */
#include <windows.h>

#include <new>

#include "host/thread.h"

namespace host {

struct Handover {
  SRWLOCK lock = SRWLOCK_INIT;
  CONDITION_VARIABLE condition = CONDITION_VARIABLE_INIT;
};

Handover* new_handover() {
  return new (std::nothrow) Handover;
}

void delete_handover(Handover* handover) {
  delete handover;
}

void lock(Handover* handover) {
  AcquireSRWLockExclusive(&handover->lock);
}

void unlock(Handover* handover) {
  ReleaseSRWLockExclusive(&handover->lock);
}

void wait(Handover* handover) {
  // Waits with no timeout, and the 0 flag means the lock is held exclusively, as lock() takes it.
  SleepConditionVariableSRW(&handover->condition, &handover->lock, INFINITE, 0);
}

void wake_all(Handover* handover) {
  WakeAllConditionVariable(&handover->condition);
}

namespace {

struct Start {
  void (*run)(void*);
  void* argument;
};

DWORD WINAPI run_thread(void* start) {
  // Copied, then freed: from here on the thread alone owns the Start.
  Start what = *static_cast<Start*>(start);
  delete static_cast<Start*>(start);
  what.run(what.argument);
  return 0;
}

}  // namespace

// Console control events come on a thread of their own; there are no signals
// to keep from this one.
bool start_thread(Thread* thread, void (*run)(void*), void* argument) {
  Start* start = new (std::nothrow) Start{run, argument};
  if (start == nullptr)
    return false;
  HANDLE handle = CreateThread(nullptr, 0, run_thread, start, 0, nullptr);
  if (handle == nullptr) {
    delete start;
    return false;
  }
  thread->handle = handle;
  return true;
}

void join_thread(Thread* thread) {
  // The handle is closed only after the wait, then cleared, so the Thread cannot be joined twice
  // on it.
  WaitForSingleObject(thread->handle, INFINITE);
  CloseHandle(thread->handle);
  thread->handle = nullptr;
}

}  // namespace host
