// Ctrl-C, Ctrl-Break and console close arrive on a thread of their own; while
// a section is held the handler only notes them, and the outermost release
// lets the noted request take effect as it would have.
#include <windows.h>

#include <atomic>
#include <csignal>

#include "host/console.h"
#include "host/signals.h"

namespace host {

namespace {

int depth = 0;
std::atomic<bool> holding{false};
std::atomic<int> pending{0};  // the C signal the noted event stands for; 0: none
std::atomic<bool> installed{false};

BOOL WINAPI on_console_event(DWORD event) {
  if (!holding.load())
    return FALSE;  // the next handler, finally the host's own, deals with it
  pending.store(event == CTRL_C_EVENT ? SIGINT : SIGBREAK);
  return TRUE;
}

// A handler installed through the C runtime (the interpreter's, which halts
// the program at its next clause), or none.
bool has_handler(int signal) {
  void (*handler)(int) = std::signal(signal, SIG_DFL);
  std::signal(signal, handler);
  return handler != SIG_DFL && handler != SIG_IGN && handler != SIG_ERR;
}

void hold() {
  if (depth++ > 0)
    return;
  if (!installed.exchange(true))
    SetConsoleCtrlHandler(on_console_event, TRUE);
  holding.store(true);
}

void release() {
  if (depth == 0 || --depth > 0)
    return;
  holding.store(false);
  int signal = pending.exchange(0);
  if (signal == 0)
    return;
  if (has_handler(signal)) {
    std::raise(signal);
    return;
  }
  restore_console();  // ExitProcess runs no exit handlers
  ExitProcess(STATUS_CONTROL_C_EXIT);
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

// There is no such limit here.
void survive_file_size_limit() {}
void take_endings_as_interrupts() {}

bool interrupt_noted() {
  return holding.load() && pending.load() != 0;
}

int wait_interruptibly(int (*wait)(void*), void* context) {
  return wait(context);
}

}  // namespace host
