// Ctrl-C, Ctrl-Break and console close arrive on a thread of their own; while
// a file is being rewritten the handler only notes them, and the release lets
// the noted request end the process as it would have.
#include <windows.h>

#include <atomic>

#include "host/console.h"
#include "host/signals.h"

namespace host {

namespace {

std::atomic<bool> holding{false};
std::atomic<bool> pending{false};
std::atomic<bool> installed{false};

BOOL WINAPI on_console_event(DWORD) {
  if (!holding.load())
    return FALSE;  // the default handling ends the process
  pending.store(true);
  return TRUE;
}

}  // namespace

void hold_interrupts() {
  if (!installed.exchange(true))
    SetConsoleCtrlHandler(on_console_event, TRUE);
  holding.store(true);
}

void release_interrupts() {
  holding.store(false);
  if (pending.exchange(false)) {
    restore_console();  // ExitProcess runs no exit handlers
    ExitProcess(STATUS_CONTROL_C_EXIT);
  }
}

void ignore_broken_pipes() {
  // A write to a closed pipe already fails with an error here.
}

}  // namespace host
