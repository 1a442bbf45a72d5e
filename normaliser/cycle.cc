#include "normaliser/cycle.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/file.h"
#include "host/signals.h"
#include "normaliser/transform.h"

namespace {

void report(const char* format, const char* operand) {
  std::fprintf(stderr, format, operand);
}

FileOutcome report_memory_failure(const char* operand) {
  report("Not enough memory to convert %s\n", operand);
  return FileOutcome::Stopped;
}

// Puts the old contents back after a failed rewrite. They are written over the
// blocks the file already had, so a full disk or a size limit that stopped the
// new contents does not stop them. Returns false when that failed too.
bool put_back_contents(const char* operand, host::File* output, const uint8_t* old_contents,
                       uint64_t old_size) {
  host::File again;
  if (output->handle < 0) {
    if (host::open_for_rewrite(operand, &again) != 0)
      return false;
    output = &again;
  }
  int write_error = host::rewrite_contents(*output, old_contents, old_size);
  int close_error = host::close_file(output);
  return write_error == 0 && close_error == 0;
}

// Replaces the file's contents with `text` and puts the date back. Whatever
// fails, the file ends up holding either the new contents or the old ones.
FileOutcome write_back(const char* operand, const host::FileStatus& status,
                       const uint8_t* old_contents, uint64_t old_size, const TextBuffer& text,
                       const Options& options) {
  host::File output;
  if (host::open_for_rewrite(operand, &output) != 0) {
    report("Unable to open for output %s.\n", operand);
    return FileOutcome::Stopped;
  }
  int write_error = host::rewrite_contents(output, text.data.get(), text.size);
  int close_error = write_error == 0 ? host::close_file(&output) : 0;
  if (write_error != 0 || close_error != 0) {
    // The file holds its old contents again, so it gets its old date too,
    // even under +d: nothing about it has changed.
    bool put_back = put_back_contents(operand, &output, old_contents, old_size);
    host::set_last_write(operand, status.last_write);
    report("Error writing to file %s.\n", operand);
    // Only a second failure while undoing the first can leave the file with
    // neither contents; the user must hear of it.
    if (!put_back)
      report("Unable to put the old contents back into %s; it may be damaged.\n", operand);
    return FileOutcome::Stopped;
  }
  if (!options.d) {
    int error = host::set_last_write(operand, status.last_write);
    if (error != 0) {
      std::fprintf(stderr, "Unable to set date for %s, rc=%ld\n", operand,
                   static_cast<long>(error));
      return FileOutcome::Stopped;
    }
  }
  return FileOutcome::Converted;
}

// Reads the whole file, reports its statistics line, transforms and rewrites it.
FileOutcome convert_contents(const char* operand, const host::FileStatus& status,
                             const Options& options) {
  host::File input;
  if (host::open_for_reading(operand, &input) != 0) {
    report("Error opening %s\n", operand);
    return FileOutcome::Stopped;
  }
  if (status.size > SIZE_MAX) {
    host::close_file(&input);
    return report_memory_failure(operand);
  }
  std::unique_ptr<uint8_t[]> contents(new (std::nothrow)
                                          uint8_t[status.size > 0 ? status.size : 1]);
  if (!contents) {
    host::close_file(&input);
    return report_memory_failure(operand);
  }
  uint64_t size = 0;
  int read_error = host::read_fully(input, contents.get(), status.size, &size);
  host::close_file(&input);
  if (read_error != 0) {
    report("Error reading %s\n", operand);
    return FileOutcome::Stopped;
  }

  TextCounts counts = count_text(contents.get(), size);
  std::printf("%s: size=%" PRIu64 " cr=%" PRIu64 " lf=%" PRIu64 " tab=%" PRIu64 " eof=%d\n",
              operand, status.size, counts.cr, counts.lf, counts.tab, counts.eof ? 1 : 0);

  TextBuffer text = normalise_text(contents.get(), size, counts, options.r, options.t, options.z);
  if (!text.data)
    return report_memory_failure(operand);
  return write_back(operand, status, contents.get(), size, text, options);
}

}  // namespace

FileOutcome convert_file(const char* operand, const Options& options) {
  host::FileStatus status;
  if (host::query_status(operand, &status) != 0) {
    if (!options.q) {
      if (std::strchr(operand, '*') != nullptr) {
        report("No files match pattern \"%s\"\n", operand);
      } else {
        report("Error extracting directory info for %s\n", operand);
      }
    }
    return FileOutcome::Skipped;
  }
  bool read_only = !status.writable;
  if (read_only && !options.f) {
    report("Error: file \"%s\" is readonly and force (-f) option is not specified.\n", operand);
    return FileOutcome::Skipped;
  }

  // From the first change to the file until it is whole again, with its date
  // and read-only state back, interrupts wait.
  host::hold_interrupts();
  if (read_only)
    host::make_writable(operand, status);
  FileOutcome outcome = convert_contents(operand, status, options);
  if (read_only)
    host::make_read_only(operand, status);
  std::fflush(stdout);
  host::release_interrupts();
  return outcome;
}
