#include <windows.h>

#include "host/console.h"

namespace host {

void prepare_console() {
  SetConsoleOutputCP(CP_UTF8);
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
