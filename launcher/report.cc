/*
 * Formats the message twice with vsnprintf, first to measure it and then into a string of that
 * size, adds the host's line end, flushes stderr and writes the line raw to standard error.
 */
#include "launcher/report.h"

#include <cstdarg>
#include <cstdio>
#include <string>

#include "host/console.h"
#include "host/file.h"

void report_line(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  va_list again;
  va_copy(again, arguments);
  int length = std::vsnprintf(nullptr, 0, format, arguments);
  va_end(arguments);
  std::string line(length > 0 ? static_cast<size_t>(length) : 0, '\0');
  if (length > 0)
    std::vsnprintf(line.data(), line.size() + 1, format, again);
  va_end(again);
  line += host::text_line_end();
  // After whatever the interpreter has written to the stream so far.
  std::fflush(stderr);
  host::write_error_raw(line.data(), line.size());
}
