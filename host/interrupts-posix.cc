/*
 * Blocks SIGINT, SIGHUP and SIGTERM, keeping the prior signal mask for resume_interrupts to
 * restore exactly.
 */
#include <signal.h>

#include "host/interrupts.h"

namespace host {

namespace {

// Filled by defer_interrupts, so each resume_interrupts must follow one.
sigset_t mask_before;

}  // namespace

void defer_interrupts() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, SIGTERM);
  sigprocmask(SIG_BLOCK, &set, &mask_before);
}

void resume_interrupts() {
  sigprocmask(SIG_SETMASK, &mask_before, nullptr);
}

}  // namespace host
