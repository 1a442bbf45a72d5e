#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "host/console.h"

namespace host {

void prepare_console() {}

void restore_console() {}

void open_missing_standard_streams() {
  for (int descriptor = STDIN_FILENO; descriptor <= STDERR_FILENO; ++descriptor) {
    struct stat status;
    if (fstat(descriptor, &status) == 0 || errno != EBADF)
      continue;
    // open takes the lowest free number, which is this one: the lower ones
    // are open by now.
    int opened = open("/dev/null", descriptor == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != descriptor)
      close(opened);
  }
}

void survive_closed_pipes() {
  signal(SIGPIPE, SIG_IGN);
}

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
