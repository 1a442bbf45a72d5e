// A second thread, and a lock with a condition to hand work over to it.
#ifndef HOST_THREAD_H_
#define HOST_THREAD_H_

namespace host {

// A lock and a condition that threads wait on until it changes.
struct Handover;

// Null when there is no memory for one.
Handover* new_handover();
void delete_handover(Handover* handover);
void lock(Handover* handover);
void unlock(Handover* handover);
// Waits, with the lock held, until woken; the lock is held again after.
void wait(Handover* handover);
void wake_all(Handover* handover);

struct Thread {
  void* handle = nullptr;
};

// Runs `run(argument)` on a new thread. No signal is ever delivered to it:
// signals keep going to the threads that hold or take them. False where no
// thread could be started.
bool start_thread(Thread* thread, void (*run)(void*), void* argument);

// Waits until the thread's `run` has returned.
void join_thread(Thread* thread);

}  // namespace host

#endif  // HOST_THREAD_H_
