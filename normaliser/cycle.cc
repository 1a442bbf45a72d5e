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
#include "host/memory.h"
#include "host/signals.h"
#include "host/write_behind.h"
#include "normaliser/parallel_pass.h"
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

// The new contents go out through a buffer of at most this size, written over
// the file block by block, so that only the old contents are whole in memory.
constexpr size_t kRewriteBuffer = size_t{1} << 20;

// From this size on, a second thread makes the writes: the recovery copy's
// while the file is read, the new contents' while they are converted.
constexpr uint64_t kWriteBehindSize = uint64_t{1} << 20;

// From this size on, a third thread makes the pages of the buffer for the old
// contents present ahead of the read: their faults, not the copying, are most
// of the read's cost.
constexpr uint64_t kPrefaultSize = uint64_t{4} << 20;

// From this size on, the rewrite converts and writes the file on two threads.
constexpr uint64_t kTwoThreadSize = uint64_t{4} << 20;

// The buffers for the new contents of a file of `size` bytes: one big enough
// for the output of any small file, written with one request, or the streamed
// rewrite's, and where a second thread writes, a second one for the pass to
// fill while the thread writes from the first.
struct RewriteBuffers {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  bool behind = false;

  bool obtain(uint64_t file_size) {
    // A tab gives at most 8 blanks; +r and +z add less.
    uint64_t whole = 8 * std::min<uint64_t>(file_size, kRewriteBuffer) + 1 + kOutputSlack;
    size = static_cast<size_t>(
        std::max<uint64_t>(kMinStreamBuffer, std::min<uint64_t>(whole, kRewriteBuffer)));
    behind = file_size >= kWriteBehindSize;
    data.reset(new (std::nothrow) uint8_t[behind ? 2 * size : size]);
    return data != nullptr;
  }
  uint8_t* second() { return behind ? data.get() + size : nullptr; }
};

// The file as read: its bytes are in the caller's memory.
struct ReadFile {
  int error = 0;
  uint64_t size = 0;
  TextCounts counts;
  // A file without a name that holds the same bytes, to become the recovery
  // copy; closed where none could be made.
  host::File copy;
};

// The file is read a piece at a time and each piece counted while it is still
// in the cache, rather than in a second pass over the whole file in memory.
constexpr uint64_t kReadPiece = uint64_t{1} << 18;

// Reads `file`, of `size` bytes by its status, into `contents` and counts
// them. Where `copy` is open, each piece is written to it as well, behind the
// reading of the next; `*copy_error` tells the first failure of those.
void read_and_count(host::File file, uint8_t* contents, uint64_t size, host::WriteBehind* writes,
                    host::File copy, int* copy_error, ReadFile* read) {
  while (read->size < size) {
    uint64_t want = std::min(size - read->size, kReadPiece);
    uint64_t piece = 0;
    read->error = host::read_fully(file, contents + read->size, want, &piece);
    if (read->error != 0)
      return;
    TextCounts more = count_text(contents + read->size, static_cast<size_t>(piece));
    read->counts.cr += more.cr;
    read->counts.lf += more.lf;
    read->counts.tab += more.tab;
    if (copy.handle >= 0 && *copy_error == 0 && piece > 0)
      *copy_error = host::write_behind(writes, copy, read->size, contents + read->size, piece);
    read->size += piece;
    if (piece < want)  // the end of the file
      break;
  }
  read->counts.eof = read->size > 0 && contents[read->size - 1] == kEndOfFileByte;
}

// Reads the file and, for a rewrite, copies it as it is read into a file
// without a name beside it, which the rewrite names as the recovery copy.
// Whatever ends the process before then takes that file with it, so that
// nothing is left behind. A clone shares the file's blocks where the file
// system can. Where no such file can be made, the rewrite makes the copy.
ReadFile read_file(const char* operand, host::File file, const host::FileStatus& status,
                   uint8_t* contents, bool rewriting, host::WriteBehind* writes) {
  ReadFile read;
  if (rewriting && host::create_unnamed_file(operand, &read.copy) == 0 &&
      host::clone_contents(file, read.copy) == 0) {
    read_and_count(file, contents, status.size, writes, host::File(), nullptr, &read);
    return read;
  }
  int copy_error = 0;
  read_and_count(file, contents, status.size, writes, read.copy, &copy_error, &read);
  if (read.copy.handle >= 0) {
    // This also forgets a failure, so that the rewrite's own writes can follow.
    int behind_error = host::finish_writes(writes);
    if (copy_error == 0)
      copy_error = behind_error;
  }
  if (read.copy.handle >= 0 && (copy_error != 0 || read.error != 0))
    host::close_file(&read.copy);
  return read;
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

// Stores the old contents under `recovery` before the first byte of the file
// is overwritten, so that whatever ends the process during the rewrite, even
// SIGKILL, one of the two names holds them whole (neither is synced to disk:
// after a power cut the file system's journal decides): `copy` is named so
// where it holds them, otherwise a new file is cloned or written from memory.
int make_recovery_copy(const std::string& recovery, host::File file, host::File* copy,
                       const uint8_t* contents, uint64_t size) {
  if (copy->handle >= 0) {
    int error = host::name_file(*copy, recovery.c_str());
    if (error == 0 || error == host::kNameTaken) {
      int close_error = host::close_file(copy);
      if (error == 0 && close_error != 0) {
        host::remove_file(recovery.c_str());
        error = close_error;
      }
      return error;
    }
    host::close_file(copy);
  }
  host::File written;
  int error = host::create_new_file(recovery.c_str(), &written);
  if (error != 0)
    return error;
  if (host::clone_contents(file, written) != 0)
    error = host::rewrite_contents(written, contents, size);
  int close_error = host::close_file(&written);
  if (error == 0)
    error = close_error;
  if (error != 0)
    host::remove_file(recovery.c_str());
  return error;
}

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

// The transform's rules as the option letters set them.
TextRules text_rules_of(const Options& options) {
  TextRules rules;
  rules.line_ends = options.r ? LineEnds::CrLf : LineEnds::Lf;
  rules.tabs = options.t ? TabRule::Compress : TabRule::Expand;
  rules.end_of_file = options.z ? EndOfFile::Ensure : EndOfFile::Remove;
  return rules;
}

// Writes the new contents, transformed from `old_contents` block by block,
// over the file at their offsets, then cuts it to their length.
int write_new_contents(host::File writer, const uint8_t* old_contents, uint64_t old_size,
                       const TextCounts& counts, const Options& options, RewriteBuffers* buffers,
                       host::WriteBehind* writes) {
  // On a large file two threads convert and write it piece by piece, each
  // writing its own; the pass is then most of the rewrite's cost.
  size_t in = 0;
  uint64_t out = 0;
  TextCounts rest_counts = counts;
  if (old_size >= kTwoThreadSize) {
    PiecesDone pieces = normalise_in_pieces(text_rules_of(options), old_contents, old_size, counts,
                                            buffers->data.get(), buffers->second(), buffers->size,
                                            [&](uint64_t offset, const uint8_t* data, size_t size) {
                                              return host::write_at(writer, offset, data, size);
                                            });
    if (pieces.error != 0)
      return pieces.error;
    in = pieces.in;
    out = pieces.out;
    if (in > 0)
      rest_counts = count_text(old_contents + in, old_size - in);
  }
  // The rest, whole where no piece was cut. Where a second thread writes, the
  // pass fills one buffer while the thread writes from the other.
  StreamedText text = normalise_stream(
      text_rules_of(options), old_contents + in, old_size - in, rest_counts, buffers->data.get(),
      buffers->second(), buffers->size, [&](uint64_t offset, const uint8_t* data, size_t size) {
        return host::write_behind(writes, writer, out + offset, data, size);
      });
  int behind_error = host::finish_writes(writes);
  if (text.error != 0 || behind_error != 0)
    return text.error != 0 ? text.error : behind_error;
  return host::cut_to(writer, out + text.size);
}

// Stores the old contents in the recovery copy, checks that nobody has been
// at the file since it was read, writes the new contents over them block by
// block through a second descriptor of `locked` (whose lock stays until the
// caller closes it), puts its date and permission bits back and removes the
// copy. Whatever fails, at any block, the file ends up holding either the new
// contents or the old ones, and whatever ends the process meanwhile, the copy
// holds the old ones. Nothing here waits on the outside world: the messages
// come once it is done.
Rewrite rewrite(const char* operand, const std::string& recovery, host::File file,
                host::File locked, const host::FileStatus& status, const uint8_t* old_contents,
                ReadFile* read, RewriteBuffers* buffers, host::WriteBehind* writes,
                const Options& options) {
  Rewrite result;
  result.recovery = recovery;
  result.copy_error =
      make_recovery_copy(result.recovery, file, &read->copy, old_contents, read->size);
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
    result.write_error = write_new_contents(writer, old_contents, read->size, read->counts, options,
                                            buffers, writes);
    if (result.write_error == 0) {
      // The date goes through the descriptor that wrote, before it is closed.
      if (!options.d)
        result.date_error = host::set_last_write(writer, status.last_write);
      // A close can report data that never reached the file.
      result.write_error = host::close_file(&writer);
    }
    if (result.write_error != 0) {
      result.date_error = 0;
      result.put_back = put_back(operand, file, &writer, status, old_contents, read->size);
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
  RewriteBuffers buffers;
  if (!contents || (open_error == 0 && !buffers.obtain(status.size)))
    return report_memory_failure(operand);
  host::WriteBehind writes;
  if (buffers.behind)
    host::start_write_behind(&writes);
  host::Prefault prefault;
  if (status.size >= kPrefaultSize)
    host::start_prefault(&prefault, contents.get(), static_cast<size_t>(status.size));
  ReadFile read = read_file(operand, file, status, contents.get(), open_error == 0, &writes);
  host::stop_prefault(&prefault);
  FileOutcome outcome = FileOutcome::Stopped;
  if (read.error != 0) {
    report("Error reading %s\n", operand);
  } else {
    write_statistics(operand, status.size, read.counts);
    if (open_error != 0) {
      report("Unable to open for output %s.\n", operand);
    } else if (read.size != status.size) {  // the file was cut short while it was read
      report(kChanged, operand);
    } else {
      // From the recovery copy until the file is whole again, with its date
      // and permission bits back and the copy gone, every request to end the
      // process waits.
      host::hold_interrupts();
      Rewrite result = rewrite(operand, recovery, file, locked, status, contents.get(), &read,
                               &buffers, &writes, options);
      host::release_interrupts();
      outcome = report_rewrite(operand, result);
    }
  }
  // The copy not named, where the file was cut short, vanishes.
  if (read.copy.handle >= 0)
    host::close_file(&read.copy);
  host::stop_write_behind(&writes);
  return outcome;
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
