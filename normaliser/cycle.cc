#include "normaliser/cycle.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/file.h"
#include "host/signals.h"
#include "normaliser/transform.h"

namespace {

constexpr char kChanged[] =
    "File %s changed while it was being converted; it was left as it was.\n";

bool standard_output_lost = false;

void report(const char* format, const char* operand) {
  std::fprintf(stderr, format, operand);
}

FileOutcome report_memory_failure(const char* operand) {
  report("Not enough memory to convert %s\n", operand);
  return FileOutcome::Stopped;
}

// The statistics line goes out at once, so that it stands before any message
// about the same file when both streams lead to one place. A lost line is
// said once; the run goes on and ends with 8.
void write_statistics(const char* operand, uint64_t size, const TextCounts& counts) {
  std::printf("%s: size=%" PRIu64 " cr=%" PRIu64 " lf=%" PRIu64 " tab=%" PRIu64 " eof=%d\n",
              operand, size, counts.cr, counts.lf, counts.tab, counts.eof ? 1 : 0);
  if (std::fflush(stdout) != 0 && !standard_output_lost) {
    standard_output_lost = true;
    std::fprintf(stderr, "talven: error writing standard output: %s\n", std::strerror(errno));
  }
}

// True when `file`, still named `operand`, is just as it was when it was read:
// no other program has replaced, renamed, grown, cut or written it since.
bool unchanged_since(const char* operand, host::File file, const host::FileStatus& read) {
  host::FileStatus now;
  return host::check_name(operand, file) == 0 && host::query_open_status(file, &now) == 0 &&
         now.size == read.size && now.last_write == read.last_write;
}

// Opens the file for the rewrite. A forced read-only file is made writable
// just long enough to open it: from then on the descriptor may write, and the
// file itself never stays writable while the run waits for anything.
int open_output(const char* operand, host::File file, const host::FileStatus& status,
                bool read_only, host::File* output) {
  int error = host::open_for_rewrite(operand, file, output);
  if (error == 0 || error == host::kOtherFile || !read_only)
    return error;
  host::hold_interrupts();
  host::make_writable(file, status);
  error = host::open_for_rewrite(operand, file, output);
  host::restore_attributes(file, status);
  host::release_interrupts();
  return error;
}

// What the rewrite came to, told once the file is whole again.
struct Rewrite {
  int write_error = 0;
  bool put_back = true;  // false: the old contents could not be put back either
  int date_error = 0;
};

// Puts the old contents back after a failed rewrite, with the old date: the
// file is as it was, even under +d. They are written over the blocks the file
// already had, so a full disk or a size limit that stopped the new contents
// does not stop them. Returns false when that failed too.
bool put_back(const char* operand, host::File file, host::File* output,
              const host::FileStatus& status, const uint8_t* old_contents, uint64_t old_size) {
  if (output->handle < 0 && host::open_for_rewrite(operand, file, output) != 0) {
    host::set_last_write(file, status.last_write);
    return false;
  }
  int write_error = host::rewrite_contents(*output, old_contents, old_size);
  host::set_last_write(*output, status.last_write);
  int close_error = host::close_file(output);
  return write_error == 0 && close_error == 0;
}

// Replaces the file's contents with `text`, then puts its date and permission
// bits back. Whatever fails, the file ends up holding either the new contents
// or the old ones. Nothing here waits on the outside world: the messages come
// once it is done.
Rewrite rewrite(const char* operand, host::File file, host::File* output,
                const host::FileStatus& status, const uint8_t* old_contents, uint64_t old_size,
                const TextBuffer& text, const Options& options) {
  Rewrite result;
  result.write_error = host::rewrite_contents(*output, text.data.get(), text.size);
  if (result.write_error == 0) {
    // The date goes through the descriptor that wrote, before it is closed,
    // so no other run can come in between.
    if (!options.d)
      result.date_error = host::set_last_write(*output, status.last_write);
    // A close can report data that never reached the file.
    result.write_error = host::close_file(output);
  }
  if (result.write_error != 0) {
    result.date_error = 0;
    result.put_back = put_back(operand, file, output, status, old_contents, old_size);
  }
  // A write clears the set-user-ID and set-group-ID bits; the file keeps
  // every permission bit it had, and a forced read-only file its state.
  host::restore_attributes(file, status);
  return result;
}

FileOutcome report_rewrite(const char* operand, const Rewrite& rewrite) {
  if (rewrite.write_error != 0) {
    report("Error writing to file %s.\n", operand);
    // Only a second failure while undoing the first can leave the file with
    // neither contents; the user must hear of it.
    if (!rewrite.put_back)
      report("Unable to put the old contents back into %s; it may be damaged.\n", operand);
    return FileOutcome::Stopped;
  }
  if (rewrite.date_error != 0) {
    std::fprintf(stderr, "Unable to set date for %s, rc=%ld\n", operand,
                 static_cast<long>(rewrite.date_error));
    return FileOutcome::Stopped;
  }
  return FileOutcome::Converted;
}

// The cycle on the open file, whose status is `status`: lock, read, report,
// transform, rewrite.
FileOutcome convert_open_file(const char* operand, host::File file, host::FileStatus status,
                              bool read_only, const Options& options) {
  host::File output;
  int open_error = open_output(operand, file, status, read_only, &output);
  if (open_error == host::kOtherFile) {
    report(kChanged, operand);
    return FileOutcome::Stopped;
  }
  if (open_error == 0) {
    // Waiting here, with nothing changed yet, may be cut short by Ctrl-C.
    // Another talven run on the same file finishes first; the status is taken
    // again after it, so this run converts what that one left.
    host::lock_exclusively(output);
    if (host::query_open_status(file, &status) != 0) {
      host::close_file(&output);
      report("Error opening %s\n", operand);
      return FileOutcome::Stopped;
    }
  }

  if (status.size > SIZE_MAX) {
    host::close_file(&output);
    return report_memory_failure(operand);
  }
  std::unique_ptr<uint8_t[]> contents(new (std::nothrow)
                                          uint8_t[status.size > 0 ? status.size : 1]);
  if (!contents) {
    host::close_file(&output);
    return report_memory_failure(operand);
  }
  uint64_t size = 0;
  if (host::read_fully(file, contents.get(), status.size, &size) != 0) {
    host::close_file(&output);
    report("Error reading %s\n", operand);
    return FileOutcome::Stopped;
  }
  TextCounts counts = count_text(contents.get(), size);
  write_statistics(operand, status.size, counts);
  if (open_error != 0) {
    report("Unable to open for output %s.\n", operand);
    return FileOutcome::Stopped;
  }

  TextBuffer text = normalise_text(contents.get(), size, counts, options.r, options.t, options.z);
  if (!text.data) {
    host::close_file(&output);
    return report_memory_failure(operand);
  }
  // Another program may have written, grown, cut or replaced the file since it
  // was read; rewriting it now would lose that program's work.
  if (size != status.size || !unchanged_since(operand, file, status)) {
    host::close_file(&output);
    report(kChanged, operand);
    return FileOutcome::Stopped;
  }

  // From the first change to the file until it is whole again, with its date
  // and permission bits back, every request to end the process waits.
  host::hold_interrupts();
  Rewrite result = rewrite(operand, file, &output, status, contents.get(), size, text, options);
  host::release_interrupts();
  return report_rewrite(operand, result);
}

}  // namespace

bool standard_output_failed() {
  return standard_output_lost;
}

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

  // Only regular files are text files: a folder, pipe, device or socket is
  // never opened for reading, let alone written.
  host::File file;
  if (!status.regular || host::open_for_reading(operand, &file) != 0) {
    report("Error opening %s\n", operand);
    return FileOutcome::Stopped;
  }
  // The name may have been given to another file since its status was taken.
  FileOutcome outcome;
  host::FileStatus opened;
  if (host::query_open_status(file, &opened) != 0 || opened.device != status.device ||
      opened.index != status.index) {
    report(kChanged, operand);
    outcome = FileOutcome::Stopped;
  } else {
    outcome = convert_open_file(operand, file, opened, read_only, options);
  }
  host::close_file(&file);
  return outcome;
}
