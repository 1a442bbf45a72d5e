#include <signal.h>

#include <initializer_list>

#include "host/signals.h"

namespace host {

namespace {

// Every signal whose default action ends the process and that may be
// blocked: a terminal, a parent, a timer or a CPU-time limit can send any of
// them in the middle of a held section.
constexpr int kEndings[] = {SIGINT,  SIGQUIT, SIGHUP,    SIGTERM, SIGPIPE, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
constexpr int kEndingCount = sizeof kEndings / sizeof kEndings[0];

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int signal : kEndings)
    sigaddset(&set, signal);
  return set;
}

int depth = 0;
sigset_t mask_before;

// SIGXFSZ's default action ends the process at the first write past the
// file-size limit (ulimit -f), in the middle of a rewrite. Ignored, the write
// fails with EFBIG and the caller can undo it. Blocking would not do: the
// signal would stay pending and end the process once released.
struct sigaction file_size_action_before;

void hold() {
  if (depth++ > 0)
    return;
  sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, &mask_before);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &file_size_action_before);
}

void release() {
  if (depth == 0 || --depth > 0)
    return;
  sigaction(SIGXFSZ, &file_size_action_before, nullptr);
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

}  // namespace

InterruptHold::InterruptHold() {
  hold();
}

InterruptHold::~InterruptHold() {
  release();
}

void hold_interrupts_until_exit() {
  hold();
}

void survive_file_size_limit() {
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, nullptr);
  if (depth > 0)
    file_size_action_before = ignore;  // what the release puts back
}

namespace {

void raise_interrupt(int) {
  raise(SIGINT);
}

}  // namespace

void take_endings_as_interrupts() {
  struct sigaction interrupt = {};
  interrupt.sa_handler = raise_interrupt;
  sigemptyset(&interrupt.sa_mask);
  interrupt.sa_flags = SA_RESTART;
  for (int signal : {SIGQUIT, SIGHUP, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU})
    sigaction(signal, &interrupt, nullptr);
  survive_file_size_limit();
}

namespace {

volatile sig_atomic_t came = 0;

void note(int signal) {
  came = signal;
}

}  // namespace

bool interrupt_noted() {
  return false;
}

int wait_interruptibly(int (*wait)(void*), void* context) {
  // The interpreter's handlers restart the calls they cut into: for the wait
  // a handler of ours stands in, which cuts it short. Every request to end
  // is let through, not only an interrupt: a wait for another run may last
  // as long as that run's vek, and a quit or a timer must not wait for it.
  struct sigaction noting = {};
  noting.sa_handler = note;
  sigemptyset(&noting.sa_mask);
  struct sigaction before[kEndingCount];
  for (int i = 0; i < kEndingCount; ++i)
    sigaction(kEndings[i], &noting, &before[i]);
  came = 0;
  sigset_t set = interrupt_set();
  sigset_t mask;
  sigprocmask(SIG_UNBLOCK, &set, &mask);
  int result = wait(context);
  sigprocmask(SIG_SETMASK, &mask, nullptr);
  for (int i = 0; i < kEndingCount; ++i)
    sigaction(kEndings[i], &before[i], nullptr);
  // Pending again, for the handler that was there.
  if (came != 0)
    raise(came);
  return result;
}

}  // namespace host
