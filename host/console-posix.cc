#include <unistd.h>

#include "host/console.h"

namespace host {

void prepare_console() {}

void restore_console() {}

void write_error_raw(const char* text, size_t size) {
  while (size > 0) {
    ssize_t n = write(STDERR_FILENO, text, size);
    if (n <= 0)
      return;
    text += n;
    size -= static_cast<size_t>(n);
  }
}

}  // namespace host
