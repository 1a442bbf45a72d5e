#include <signal.h>

#include "host/signals.h"

namespace host {

namespace {

sigset_t interrupt_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGQUIT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  return set;
}

// SIGXFSZ's default action ends the process at the first write past the
// file-size limit (ulimit -f), in the middle of a rewrite. Ignored, the write
// fails with EFBIG and the cycle puts the old contents back. Blocking would not
// do: the signal would stay pending and end the process once released.
struct sigaction file_size_action_before;

}  // namespace

void hold_interrupts() {
  sigset_t set = interrupt_set();
  sigprocmask(SIG_BLOCK, &set, nullptr);
  struct sigaction ignore = {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGXFSZ, &ignore, &file_size_action_before);
}

void release_interrupts() {
  sigaction(SIGXFSZ, &file_size_action_before, nullptr);
  sigset_t set = interrupt_set();
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
}

}  // namespace host
