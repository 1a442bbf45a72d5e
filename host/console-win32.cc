// The console's output code page belongs to the console, not to this process:
// every program started in it later prints through it. It is switched to
// UTF-8 for talven's names and put back as found on every way out: return,
// exit, Ctrl-C, Ctrl-Break, closing the console, and an interrupt held over a
// rewrite (host/signals-win32.cc).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "host/console.h"

namespace host {

namespace {

std::atomic<UINT> found_code_page{0};  // 0: nothing to put back

void restore_at_exit() {
  std::fflush(nullptr);  // what is still buffered goes out in UTF-8 as meant
  restore_console();
}

// Handlers run last registered first: while a rewrite holds interrupts, the
// holding handler answers before this one is asked.
BOOL WINAPI restore_on_console_event(DWORD) {
  restore_console();
  return FALSE;  // the next handler, finally the host's own, ends the process
}

}  // namespace

void prepare_console() {
  UINT found = GetConsoleOutputCP();
  if (found == 0 || found == CP_UTF8)
    return;  // no console, or nothing to change
  found_code_page.store(found);
  std::atexit(restore_at_exit);
  SetConsoleCtrlHandler(restore_on_console_event, TRUE);
  SetConsoleOutputCP(CP_UTF8);
}

void restore_console() {
  UINT found = found_code_page.exchange(0);
  if (found != 0)
    SetConsoleOutputCP(found);
}

// Files are opened here through handles of their own, which never take the
// place of a missing standard handle.
void open_missing_standard_streams() {}

// There is no signal for a broken pipe: the write fails by itself.
void survive_closed_pipes() {}

void write_error_raw(const char* text, size_t size) {
  HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
  while (size > 0) {
    DWORD n = 0;
    if (!WriteFile(error, text, static_cast<DWORD>(size), &n, nullptr) || n == 0)
      return;
    text += n;
    size -= n;
  }
}

}  // namespace host
