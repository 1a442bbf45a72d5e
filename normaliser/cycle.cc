#include "normaliser/cycle.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "host/file.h"
#include "host/signals.h"
#include "normaliser/transform.h"

namespace {

constexpr char kChanged[] =
    "File %s changed while it was being converted; it was left as it was.\n";
constexpr char kRecoveryFound[] =
    "Recovery copy %s holds the contents of %s from an interrupted conversion; compare them and "
    "remove it.\n";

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

// The hidden name beside the file under which its old contents wait while
// it is rewritten: "dir/notes.txt" gives "dir/.notes.txt.talven-recovery".
std::string recovery_copy_name(const char* operand) {
  size_t start = host::file_name_start(operand);
  return std::string(operand, start) + "." + (operand + start) + ".talven-recovery";
}

void report_recovery_found(const std::string& recovery, const char* operand) {
  std::fprintf(stderr, kRecoveryFound, recovery.c_str(), operand);
}

// Stores the old contents under `recovery` before the first byte of the file
// is overwritten, so that whatever ends the process during the rewrite, even
// SIGKILL or a power cut, one of the two names holds them whole. A clone
// shares the file's blocks where the file system can; elsewhere the copy is
// written from memory.
int make_recovery_copy(const std::string& recovery, host::File file, const uint8_t* contents,
                       uint64_t size) {
  host::File copy;
  int error = host::create_new_file(recovery.c_str(), &copy);
  if (error != 0)
    return error;
  if (host::clone_contents(file, copy) != 0)
    error = host::rewrite_contents(copy, contents, size);
  int close_error = host::close_file(&copy);
  if (error == 0)
    error = close_error;
  if (error != 0)
    host::remove_file(recovery.c_str());
  return error;
}

// What the rewrite came to, told once the file is whole again.
struct Rewrite {
  std::string recovery;  // the recovery copy's name; empty when none was made
  int copy_error = 0;    // kNameTaken: a copy was there already
  bool changed = false;  // another program had been at the file; nothing was written
  int write_error = 0;
  bool put_back = true;  // false: the old contents could not be put back either
  int date_error = 0;
  int remove_error = 0;  // the recovery copy could not be removed
};

// Puts the old contents back after a failed rewrite, with the old date: the
// file is as it was, even under +d. They are written over the blocks the file
// already had, so a full disk or a size limit that stopped the new contents
// does not stop them. Returns false when that failed too.
bool put_back(const char* operand, host::File file, host::File* writer,
              const host::FileStatus& status, const uint8_t* old_contents, uint64_t old_size) {
  if (writer->handle < 0 && host::open_for_rewrite(operand, file, writer) != 0) {
    host::set_last_write(file, status.last_write);
    return false;
  }
  int write_error = host::rewrite_contents(*writer, old_contents, old_size);
  host::set_last_write(*writer, status.last_write);
  int close_error = host::close_file(writer);
  return write_error == 0 && close_error == 0;
}

// The new contents go out through a buffer of at most this size, written over
// the file block by block, so that only the old contents are whole in memory.
constexpr size_t kRewriteBuffer = size_t{1} << 20;

// The buffer for the new contents of `size` bytes read with `counts`: small
// outputs get one of their own bound, written with one request.
size_t rewrite_buffer_size(uint64_t size, const TextCounts& counts, bool z) {
  uint64_t whole = output_bound(size, counts, z) + kOutputSlack;
  return static_cast<size_t>(
      std::max<uint64_t>(kMinStreamBuffer, std::min<uint64_t>(whole, kRewriteBuffer)));
}

// Writes the new contents, transformed from `old_contents` block by block,
// over the file at their offsets, then cuts it to their length.
int write_new_contents(host::File writer, const uint8_t* old_contents, uint64_t old_size,
                       const TextCounts& counts, const Options& options, uint8_t* buffer,
                       size_t buffer_size) {
  StreamedText text =
      normalise_stream(old_contents, old_size, counts, options.r, options.t, options.z, buffer,
                       buffer_size, [writer](uint64_t offset, const uint8_t* data, size_t size) {
                         return host::write_at(writer, offset, data, size);
                       });
  return text.error != 0 ? text.error : host::cut_to(writer, text.size);
}

// Stores the old contents in the recovery copy, checks that nobody has been
// at the file since it was read, writes the new contents over them block by
// block through `buffer` and a second descriptor of `locked` (whose lock
// stays until the caller closes it), puts its date and permission bits back
// and removes the copy. Whatever fails, at any block, the file ends up
// holding either the new contents or the old ones, and whatever ends the
// process meanwhile, the copy holds the old ones. Nothing here waits on the
// outside world: the messages come once it is done.
Rewrite rewrite(const char* operand, const std::string& recovery, host::File file,
                host::File locked, const host::FileStatus& status, const uint8_t* old_contents,
                uint64_t old_size, const TextCounts& counts, uint8_t* buffer, size_t buffer_size,
                const Options& options) {
  Rewrite result;
  result.recovery = recovery;
  result.copy_error = make_recovery_copy(result.recovery, file, old_contents, old_size);
  if (result.copy_error == host::kNameTaken)
    return result;
  // Where no copy can be made (a folder this user may not write, a full disk,
  // a name too long), the file is still converted as asked; the user is told.
  if (result.copy_error != 0)
    result.recovery.clear();
  // Another program may have written, grown, cut or replaced the file since it
  // was read; rewriting it now would lose that program's work.
  host::File writer;
  if (!unchanged_since(operand, file, status) || host::duplicate_file(locked, &writer) != 0) {
    result.changed = true;
  } else {
    result.write_error =
        write_new_contents(writer, old_contents, old_size, counts, options, buffer, buffer_size);
    if (result.write_error == 0) {
      // The date goes through the descriptor that wrote, before it is closed.
      if (!options.d)
        result.date_error = host::set_last_write(writer, status.last_write);
      // A close can report data that never reached the file.
      result.write_error = host::close_file(&writer);
    }
    if (result.write_error != 0) {
      result.date_error = 0;
      result.put_back = put_back(operand, file, &writer, status, old_contents, old_size);
    }
    // A write clears the set-user-ID and set-group-ID bits; the file keeps
    // every permission bit it had, and a forced read-only file its state.
    host::restore_attributes(file, status);
  }
  // The file is whole, old or new: the copy has done its work. Where the old
  // contents could not be put back, it holds the only whole version.
  if (result.put_back && !result.recovery.empty())
    result.remove_error = host::remove_file(result.recovery.c_str());
  return result;
}

FileOutcome report_rewrite(const char* operand, const Rewrite& rewrite) {
  if (rewrite.copy_error == host::kNameTaken) {
    report_recovery_found(rewrite.recovery, operand);
    return FileOutcome::Stopped;
  }
  if (rewrite.copy_error != 0) {
    std::fprintf(stderr,
                 "No recovery copy of %s could be made (%s); it was rewritten without one.\n",
                 operand, host::error_text(rewrite.copy_error).c_str());
  }
  if (rewrite.changed) {
    report(kChanged, operand);
    return FileOutcome::Stopped;
  }
  if (rewrite.write_error != 0) {
    report("Error writing to file %s.\n", operand);
    // Only a second failure while undoing the first can leave the file with
    // neither contents; the user must hear of it, and where to find them.
    if (!rewrite.put_back) {
      report("Unable to put the old contents back into %s; it may be damaged.\n", operand);
      if (!rewrite.recovery.empty())
        report_recovery_found(rewrite.recovery, operand);
    }
  } else if (rewrite.date_error != 0) {
    std::fprintf(stderr, "Unable to set date for %s, rc=%ld\n", operand,
                 static_cast<long>(rewrite.date_error));
  }
  // A copy left behind would stop the next run on this file.
  if (rewrite.remove_error != 0) {
    std::fprintf(stderr, "Unable to remove recovery copy %s (%s)\n", rewrite.recovery.c_str(),
                 host::error_text(rewrite.remove_error).c_str());
  }
  bool failed = rewrite.write_error != 0 || rewrite.date_error != 0 || rewrite.remove_error != 0;
  return failed ? FileOutcome::Stopped : FileOutcome::Converted;
}

// Reads the locked file, reports its statistics line, transforms and rewrites
// it. `open_error` tells why there is no descriptor to write through.
FileOutcome convert_contents(const char* operand, const std::string& recovery, host::File file,
                             host::File locked, const host::FileStatus& status, int open_error,
                             const Options& options) {
  if (status.size > SIZE_MAX)
    return report_memory_failure(operand);
  std::unique_ptr<uint8_t[]> contents(new (std::nothrow)
                                          uint8_t[status.size > 0 ? status.size : 1]);
  if (!contents)
    return report_memory_failure(operand);
  uint64_t size = 0;
  if (host::read_fully(file, contents.get(), status.size, &size) != 0) {
    report("Error reading %s\n", operand);
    return FileOutcome::Stopped;
  }
  TextCounts counts = count_text(contents.get(), size);
  write_statistics(operand, status.size, counts);
  if (open_error != 0) {
    report("Unable to open for output %s.\n", operand);
    return FileOutcome::Stopped;
  }
  size_t buffer_size = rewrite_buffer_size(size, counts, options.z);
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[buffer_size]);
  if (!buffer)
    return report_memory_failure(operand);
  if (size != status.size) {  // the file was cut short while it was read
    report(kChanged, operand);
    return FileOutcome::Stopped;
  }

  // From the recovery copy until the file is whole again, with its date and
  // permission bits back and the copy gone, every request to end the process
  // waits.
  host::hold_interrupts();
  Rewrite result = rewrite(operand, recovery, file, locked, status, contents.get(), size, counts,
                           buffer.get(), buffer_size, options);
  host::release_interrupts();
  return report_rewrite(operand, result);
}

// The cycle on the open file, whose status is `status`: lock, read, report,
// transform, rewrite.
FileOutcome convert_open_file(const char* operand, host::File file, host::FileStatus status,
                              bool read_only, const Options& options) {
  // The descriptor opened for writing holds the lock until the very end, so
  // that the next run on the file finds it whole and its recovery copy gone.
  host::File locked;
  int open_error = open_output(operand, file, status, read_only, &locked);
  if (open_error == host::kOtherFile) {
    report(kChanged, operand);
    return FileOutcome::Stopped;
  }
  FileOutcome outcome = FileOutcome::Stopped;
  if (open_error == 0) {
    // Waiting here, with nothing changed yet, may be cut short by Ctrl-C.
    // Another talven run on the same file finishes first; the status is taken
    // again after it, so this run converts what that one left.
    host::lock_exclusively(locked);
    if (host::query_open_status(file, &status) != 0) {
      report("Error opening %s\n", operand);
      host::close_file(&locked);
      return outcome;
    }
  }
  // A copy left by an interrupted run may hold the only whole version of the
  // file: the user decides which one to keep; nothing is restored unasked.
  std::string recovery = recovery_copy_name(operand);
  if (host::name_taken(recovery.c_str())) {
    report_recovery_found(recovery, operand);
  } else {
    outcome = convert_contents(operand, recovery, file, locked, status, open_error, options);
  }
  host::close_file(&locked);
  return outcome;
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
