#include "normaliser/cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <utility>

#include "host/file.h"
#include "host/memory.h"
#include "host/signals.h"
#include "host/thread.h"
#include "host/write_behind.h"
#include "normaliser/parallel_pass.h"
#include "normaliser/recovery_copy.h"
#include "normaliser/transform.h"

namespace {

void (*step_observer)(CycleStep step) = nullptr;

void enter(CycleStep step) {
  if (step_observer != nullptr)
    step_observer(step);
}

// The new contents go out through a buffer of at most this size, written over
// the file block by block.
constexpr size_t kRewriteBuffer = size_t{1} << 20;

// From this size on, a second thread writes the new contents while the pass
// converts the next block.
constexpr uint64_t kWriteBehindSize = uint64_t{1} << 20;

// From this size on, a third thread makes the pages of the buffer for the old
// contents present ahead of the read: their faults, not the copying, are most
// of the read's cost.
constexpr uint64_t kPrefaultSize = uint64_t{4} << 20;

// From this size on, the rewrite converts and writes the file on two threads.
constexpr uint64_t kTwoThreadSize = uint64_t{4} << 20;

// The file is read a piece at a time and each piece counted while it is still
// in the cache, rather than in a second pass over the whole file in memory.
constexpr uint64_t kReadPiece = uint64_t{1} << 18;

// From this size on, a file is never whole in memory: it is counted and
// compared a window at a time, and its new contents streamed from the
// recovery copy. Below it one read and one write are faster, and the memory
// is small.
constexpr uint64_t kStreamSize = uint64_t{16} << 20;

// The window a streamed file is read through: large enough to hold pieces
// for two threads to convert at once.
constexpr size_t kStreamWindow = size_t{8} << 20;

// From this size on, the memory the process may still take is looked at
// before the file is read: a large allocation that the system grants on
// paper may later bring the out-of-memory killer, which would end the run.
constexpr uint64_t kMemoryCheckSize = uint64_t{16} << 20;

// What a rewrite with no recovery copy leaves beside the new contents on a
// file system that copies on write, for its own bookkeeping.
constexpr uint64_t kSpaceMargin = uint64_t{1} << 20;

// How long the cycle waits quietly for a lock another program holds.
constexpr int kQuietLockWaitMilliseconds = 1000;

// One file's conversion, from its name to its closing: what the steps find
// out and hold, each step handed the whole record. Every file it holds closes
// itself however the cycle ends.
struct Conversion {
  const Job& job;
  const char* operand;            // the job's
  const CycleSettings& settings;  // the job's
  const TextRules& rules;         // the job's: what the transform does to this file's text
  CycleResources* resources;
  RunReport* report;
  host::Folder folder;      // the folder the operand names the file in, held open
  const char* name;         // the file's name in it
  host::FileStatus status;  // by name, then through the open file
  bool read_only = false;   // at the start, which the end puts back
  host::File file;          // read through; its identity is the file's
  host::File locked;        // written through (a duplicate of it), holding the lock
  int open_error = 0;       // why there is no `locked`
  RecoveryCopy copy;
  int copy_error = 0;             // why no recovery copy could be made
  host::File copy_reader;         // the published copy, read from where the file streams
  bool streamed = false;          // the file is never whole in memory
  uint64_t first_difference = 0;  // where the new contents first differ, for a streamed file
  bool compared = false;          // a streamed file compared while it was read
  bool differs = false;           // and found to change
  TextCounts counts;              // of the old contents
  uint8_t head[4] = {};           // the first bytes, for the byte-order marks
  size_t head_size = 0;
  std::unique_ptr<uint8_t[]> contents;  // the old contents, whole, where not streamed
  host::WriteBehind* writes = nullptr;  // the run's second thread, or none for a small file
  host::WriteBehind no_thread;          // none: writes are made at once
  FileResult result;

  Conversion(const Job& given, CycleResources* kept, RunReport* said)
      : job(given),
        operand(given.operand),
        settings(given.settings),
        rules(given.rules),
        resources(kept),
        report(said),
        name(given.operand) {}

  bool stop(FileFailure failure, int error = 0) {
    result.outcome = FileOutcome::Stopped;
    result.failure = failure;
    result.error = error;
    return false;
  }
  bool skip(FileFailure failure, int error = 0) {
    result.outcome = FileOutcome::Skipped;
    result.failure = failure;
    result.error = error;
    return false;
  }
};

// The buffers for the new contents of a file of `size` bytes: one big enough
// for the output of any small file, written with one request, or the streamed
// rewrite's, and where a second thread writes, a second one for the pass to
// fill while the thread writes from the first; for a streamed file, the
// window its old contents are read through. Made once, at their largest,
// when a file first needs them.
bool obtain_buffers(CycleResources* resources, uint64_t file_size) {
  if (file_size >= kStreamSize && !resources->window) {
    resources->window.reset(new (std::nothrow) uint8_t[kStreamWindow]);
    if (!resources->window)
      return false;
  }
  size_t count = file_size >= kWriteBehindSize ? 2 : 1;
  if (resources->buffer_count >= count)
    return true;
  resources->buffer_size = std::max(kMinStreamBuffer, kRewriteBuffer);
  resources->buffers.reset(new (std::nothrow) uint8_t[count * resources->buffer_size]);
  resources->buffer_count = resources->buffers ? count : 0;
  return resources->buffers != nullptr;
}

uint8_t* stream_window(const Conversion& c) {
  return c.resources->window.get();
}

uint8_t* second_buffer(const Conversion& c) {
  if (c.status.size < kWriteBehindSize || c.resources->buffer_count < 2)
    return nullptr;
  return c.resources->buffers.get() + c.resources->buffer_size;
}

// The status by name: whether there is a file, and whether it may be written.
bool find_file(Conversion* c) {
  enter(CycleStep::FindFile);
  // Every later look at a name in the file's folder goes through the folder
  // held open here, never again along its path.
  if (host::open_folder_of(c->operand, &c->folder) != 0)
    return c->skip(FileFailure::NoSuchFile);
  c->name = host::name_in_folder(c->operand);
  if (host::query_status(c->folder, c->name, &c->status) != 0)
    return c->skip(FileFailure::NoSuchFile);
  // A shell's * hands folders over with the files; they are no text files.
  if (c->status.kind == host::FileKind::Folder)
    return c->skip(FileFailure::Folder);
  // The run's own output among its operands (talven * > log.txt) is being
  // written while it would be converted.
  const CycleResources& resources = *c->resources;
  for (int i = 0; i < resources.output_count; ++i) {
    if (resources.outputs[i] == c->status.identity)
      return c->skip(FileFailure::OwnOutput);
  }
  c->read_only = !c->status.writable;
  if (c->read_only && !c->settings.force && !c->settings.list_only)
    return c->skip(FileFailure::ReadOnly);
  // Under +e, what its .editorconfig says that talven cannot follow.
  if (c->job.rules_failure != FileFailure::None)
    return c->skip(c->job.rules_failure);
  return true;
}

// Only regular files are text files: a folder, pipe, device or socket is
// never opened for reading, let alone written. The name may have been given
// to another file since its status was taken.
bool open_file(Conversion* c) {
  enter(CycleStep::OpenFile);
  if (!host::is_regular(c->status))
    return c->stop(FileFailure::Open);
  int error = host::open_for_reading(c->folder, c->name, &c->file);
  if (error != 0)
    return c->stop(FileFailure::Open, error);
  host::FileStatus opened;
  error = host::query_open_status(c->file, &opened);
  if (error != 0)
    return c->stop(FileFailure::Open, error);
  if (!(opened.identity == c->status.identity))
    return c->stop(FileFailure::Changed);
  c->status = opened;
  return true;
}

// Opens the file for the rewrite. A forced read-only file is made writable
// just long enough to open it: from then on the descriptor may write, and the
// file itself never stays writable while the run waits for anything.
int open_output(Conversion* c) {
  int error = host::open_for_rewrite(c->folder, c->name, c->file, &c->locked);
  if (error == 0 || error == host::kOtherFile || !c->read_only)
    return error;
  host::hold_interrupts();
  host::make_writable(c->file, c->status);
  error = host::open_for_rewrite(c->folder, c->name, c->file, &c->locked);
  host::restore_attributes(c->file, c->status);
  host::release_interrupts();
  return error;
}

// The descriptor opened for writing holds the lock until the very end, so
// that the next run on the file finds it whole and its recovery copy gone.
// Where it cannot be had, the file is still read and its statistics line
// told before the cycle stops.
bool lock_file(Conversion* c) {
  if (c->settings.list_only)
    return true;  // nothing will be written
  enter(CycleStep::LockFile);
  c->open_error = open_output(c);
  if (c->open_error == host::kOtherFile)
    return c->stop(FileFailure::Changed);
  if (c->open_error == host::kAppendOnly)
    return c->skip(FileFailure::AppendOnly);
  if (c->open_error == host::kRunningProgram)
    return c->skip(FileFailure::RunningProgram);
  if (c->open_error != 0)
    return true;
  // Waiting here, with nothing changed yet, may be cut short by Ctrl-C.
  // Another talven run on the same file finishes first; the status is taken
  // again after it, so this run converts what that one left. A lock held
  // longer is said, since the wait may last.
  int tried = host::try_lock_exclusively(c->locked);
  for (int waited = 0; tried == host::kLockedElsewhere && waited < kQuietLockWaitMilliseconds;
       waited += 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    tried = host::try_lock_exclusively(c->locked);
  }
  if (tried == host::kLockedElsewhere)
    report_lock_wait(c->job);
  if (tried != 0)
    host::lock_exclusively(c->locked);
  // A forced read-only file keeps the permission bits it had before it was
  // made writable to be opened, whatever putting them back did meanwhile.
  uint32_t attributes = c->status.attributes;
  int error = host::query_open_status(c->file, &c->status);
  if (error != 0)
    return c->stop(FileFailure::Open, error);
  if (c->read_only)
    c->status.attributes = attributes;
  // Nothing is written that could not be finished: a date or a set-id bit
  // that this user may not put back leaves the file as it is.
  host::AttributeRights rights = host::query_rights(c->status);
  if (!rights.keep_set_id)
    return c->skip(FileFailure::SetIdRights);
  if (!rights.set_times && !c->settings.update_date)
    return c->skip(FileFailure::DateRights);
  return true;
}

// A copy left by an interrupted run may hold the only whole version of the
// file: the user decides which one to keep; nothing is restored unasked.
bool look_for_copy(Conversion* c) {
  if (c->settings.list_only)
    return true;
  enter(CycleStep::LookForCopy);
  name_recovery_copy(&c->copy, c->operand, c->folder);
  TakenName taken;
  int found = look_for_recovery_copy(&c->copy, c->operand, c->status, &c->resources->private_folder,
                                     &taken);
  if (found == host::kNameTaken) {
    c->result.recovery = c->copy.name;
    return c->stop(FileFailure::RecoveryFound);
  }
  // Someone else's link, folder or file under the copy's name: never taken
  // for a copy, never followed or removed.
  if (found != 0) {
    c->result.taken = std::move(taken);
    return c->skip(FileFailure::NameTaken);
  }
  return true;
}

// Reads the file, of `size` bytes by its status, into `contents` and counts
// it; a streamed file a window at a time, each counted and then read over.
int read_and_count(Conversion* c, uint64_t size, uint64_t* got) {
  uint8_t* contents = c->contents.get();
  TextCounts& counts = c->counts;
  uint8_t last = 0;
  // A streamed file is read at its offsets: it was compared first, and on
  // some hosts a read at an offset moves the file's position too.
  auto read = [c](uint64_t offset, uint8_t* into, uint64_t want, uint64_t* piece) {
    return c->streamed ? host::read_at(c->file, offset, into, want, piece)
                       : host::read_fully(c->file, into, want, piece);
  };
  *got = 0;
  while (*got < size) {
    uint8_t* into = c->streamed ? stream_window(*c) : contents + *got;
    uint64_t want = std::min(size - *got, c->streamed ? kStreamWindow : kReadPiece);
    uint64_t piece = 0;
    int error = read(*got, into, want, &piece);
    if (error != 0)
      return error;
    if (*got == 0) {
      c->head_size = static_cast<size_t>(std::min<uint64_t>(piece, sizeof c->head));
      std::memcpy(c->head, into, c->head_size);
    }
    if (piece > 0)
      last = into[piece - 1];
    TextCounts more = count_text(into, static_cast<size_t>(piece));
    counts.cr += more.cr;
    counts.lf += more.lf;
    counts.tab += more.tab;
    counts.nul += more.nul;
    *got += piece;
    if (piece < want)  // the end of the file
      break;
  }
  counts.eof = *got > 0 && last == kEndOfFileByte;
  // A file that holds more than its status said (a kernel's file, one being
  // appended to) is not the file that was looked at: one byte more tells.
  if (*got == size) {
    uint8_t more = 0;
    uint64_t extra = 0;
    int error = read(*got, &more, 1, &extra);
    if (error != 0)
      return error;
    *got += extra;
  }
  return 0;
}

// Reads the old contents of a streamed file from `file`, at their offsets;
// a file that ends early was cut short.
InputReader reader_of(const host::File& file) {
  return [&file](uint64_t offset, uint8_t* data, size_t size, size_t* got) {
    uint64_t read = 0;
    int error = host::read_at(file, offset, data, size, &read);
    *got = static_cast<size_t>(read);
    return error == 0 && read < size ? host::kCutShort : error;
  };
}

// Whether the new contents of a streamed file would differ from the old
// ones, found out as for a file in memory, the old bytes read again to
// compare, with `counts` of the file or numbers no smaller; notes where they
// first differ, since the rewrite need not write what comes before. Returns
// the failure of a read, host::kCutShort for a file that ended early.
int compare_streamed(Conversion* c, const TextCounts& counts, bool* differs) {
  uint64_t size = c->status.size;
  uint8_t* old_bytes = c->resources->buffers.get() + c->resources->buffer_size;
  constexpr int kDiffers = -200;
  uint64_t first = 0;
  StreamedText text =
      normalise_read(c->rules, reader_of(c->file), size, counts, stream_window(*c), kStreamWindow,
                     c->resources->buffers.get(), nullptr, c->resources->buffer_size,
                     [&](uint64_t offset, const uint8_t* data, size_t length) {
                       uint64_t got = 0;
                       if (offset < size) {
                         int error = host::read_at(c->file, offset, old_bytes,
                                                   std::min<uint64_t>(length, size - offset), &got);
                         if (error != 0)
                           return error;
                       }
                       if (got == length && std::memcmp(old_bytes, data, length) == 0)
                         return 0;
                       size_t same = 0;
                       while (same < got && old_bytes[same] == data[same])
                         ++same;
                       first = offset + same;
                       return kDiffers;
                     });
  *differs = text.error == kDiffers || (text.error == 0 && text.size != size);
  c->first_difference = text.error == kDiffers ? first : text.size;
  if (text.error == kInputCutShort)
    return host::kCutShort;
  return text.error == kDiffers ? 0 : text.error;
}

bool would_change_streamed(Conversion* c) {
  bool differs = c->differs;
  int error = c->compared ? 0 : compare_streamed(c, c->counts, &differs);
  if (error == host::kCutShort)
    return c->stop(FileFailure::Changed);
  if (error != 0)
    return c->stop(FileFailure::Read, error);
  return differs;
}

// The recovery copy of a streamed file that will change, made without a name
// on a second thread while the file is counted, where the host can.
struct CopyAhead {
  Conversion* c;
  host::Thread thread;
  bool running = false;
};

void fill_copy_ahead(void* argument) {
  Conversion* c = static_cast<CopyAhead*>(argument)->c;
  fill_recovery_copy_ahead(&c->copy, c->file, c->status);
}

// Reads the file whole and counts it, says its statistics line, and leaves
// alone what is no text.
bool read_file(Conversion* c) {
  uint64_t size = c->status.size;
  c->streamed = size >= kStreamSize;
  if (!c->streamed)
    c->contents.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if ((!c->streamed && !c->contents) || !obtain_buffers(c->resources, size))
    return c->stop(FileFailure::Memory);
  c->writes = &c->no_thread;
  if (size >= kWriteBehindSize && !c->settings.list_only &&
      (c->resources->writes.state != nullptr || host::start_write_behind(&c->resources->writes)))
    c->writes = &c->resources->writes;
  host::Prefault prefault;
  if (!c->streamed && size >= kPrefaultSize)
    host::start_prefault(&prefault, c->contents.get(), static_cast<size_t>(size));
  enter(CycleStep::ReadFile);
  // A large file that is to be rewritten is compared first, on numbers no
  // smaller than its counts, and where it will change its copy is made on a
  // second thread while this one counts it: the two take about as long.
  CopyAhead ahead{c};
  if (c->streamed && !c->settings.list_only && c->open_error == 0) {
    TextCounts most;
    most.lf = most.tab = size;
    c->compared = compare_streamed(c, most, &c->differs) == 0;
    if (c->compared && c->differs)
      ahead.running = host::start_thread(&ahead.thread, fill_copy_ahead, &ahead);
  }
  uint64_t got = 0;
  int read_error = read_and_count(c, size, &got);
  host::stop_prefault(&prefault);
  if (ahead.running)
    host::join_thread(&ahead.thread);

  if (read_error != 0)
    return c->stop(FileFailure::Read, read_error);
  report_statistics(c->job, size, c->counts, c->report);
  // A NUL byte, which no text holds, or a UTF-16 or UTF-32 byte-order mark,
  // whose text has NUL bytes between its characters: converting either would
  // destroy it.
  if (!c->settings.convert_binary && looks_binary(c->head, c->head_size, c->counts))
    return c->skip(FileFailure::Binary);
  if (c->open_error != 0)
    return c->stop(FileFailure::OpenOutput, c->open_error);
  if (got != size)  // the file was cut short or grew while it was read
    return c->stop(FileFailure::Changed);
  return true;
}

// Whether the new contents would differ from the old ones, found out by the
// pass itself, which writes nothing and stops at the first block that
// differs: a file that needs no change is neither copied nor written.
bool would_change(const Conversion& c) {
  const uint8_t* old_contents = c.contents.get();
  uint64_t size = c.status.size;
  constexpr int kDiffers = 1;
  StreamedText text = normalise_stream(
      c.rules, old_contents, size, c.counts, c.resources->buffers.get(), nullptr,
      c.resources->buffer_size, [&](uint64_t offset, const uint8_t* data, size_t length) {
        bool same =
            offset + length <= size && std::memcmp(old_contents + offset, data, length) == 0;
        return same ? 0 : kDiffers;
      });
  return text.error != 0 || text.size != size;
}

// Whether the file, still named `operand`, is just as it was when it was
// read: false when another program has replaced, renamed, grown, cut or
// written it since. A look that fails for its own reasons (no memory, no
// descriptor) is not taken for a change: `*error` tells it.
bool unchanged_since_read(const Conversion& c, int* error) {
  *error = host::check_name(c.folder, c.name, c.file);
  if (*error == host::kOtherFile || host::names_nothing(*error)) {
    *error = 0;
    return false;
  }
  host::FileStatus now;
  if (*error == 0)
    *error = host::query_open_status(c.file, &now);
  return *error == 0 && now.size == c.status.size && now.last_write == c.status.last_write;
}

// Writes the new contents of a streamed file, transformed block by block from
// its recovery copy, over the file at their offsets from where they first
// differ, then truncates it to their length.
int stream_new_contents(Conversion* c, const host::File& writer) {
  uint64_t size = c->status.size;
  uint64_t unchanged = c->first_difference;
  uint8_t* window = stream_window(*c);
  uint8_t* buffer = c->resources->buffers.get();
  uint8_t* second = second_buffer(*c);
  size_t buffer_size = c->resources->buffer_size;
  // Window after window, two threads convert and write it piece by piece, as
  // for a large file in memory.
  uint64_t in = 0, out = 0;
  for (;;) {
    uint64_t want = std::min<uint64_t>(kStreamWindow, size - in), got = 0;
    int error = host::read_at(c->copy_reader, in, window, want, &got);
    if (error != 0 || got < want)
      return error != 0 ? error : host::kCutShort;
    PiecesDone pieces = normalise_in_pieces(
        c->rules, window, static_cast<size_t>(got), c->counts, buffer, second, buffer_size,
        [&](uint64_t offset, const uint8_t* data, size_t length) {
          offset += out;
          if (offset + length <= unchanged)
            return 0;
          uint64_t skip = offset < unchanged ? unchanged - offset : 0;
          return host::write_at(writer, offset + skip, data + skip, length - skip);
        });
    if (pieces.error != 0)
      return pieces.error;
    if (pieces.in == 0)
      break;
    in += pieces.in;
    out += pieces.out;
  }
  // The rest, streamed. Its counts are the whole file's but for its CRs,
  // which only make the bound of its output larger.
  TextCounts rest = c->counts;
  rest.cr = 0;
  // A line end or control-Z that the rules add at the end may land over a
  // tail that they took back, before where the compare saw the first
  // difference: the last bytes handed over are kept to be written all the
  // same.
  uint8_t tail[3];
  size_t tail_size = 0;
  uint64_t tail_at = 0;
  InputReader read_copy = reader_of(c->copy_reader);
  StreamedText text = normalise_read(
      c->rules,
      [&](uint64_t offset, uint8_t* data, size_t length, size_t* got) {
        return read_copy(in + offset, data, length, got);
      },
      size - in, rest, window, kStreamWindow, buffer, second, buffer_size,
      [&](uint64_t offset, const uint8_t* data, size_t length) {
        offset += out;
        tail_size = std::min(length, sizeof tail);
        tail_at = offset + length - tail_size;
        std::memcpy(tail, data + length - tail_size, tail_size);
        // As below, the pass may fill the buffer of the last write once this returns.
        if (offset + length <= unchanged)
          return host::finish_writes(c->writes);
        uint64_t skip = offset < unchanged ? unchanged - offset : 0;
        return host::write_behind(c->writes, writer, offset + skip, data + skip, length - skip);
      });
  int behind_error = host::finish_writes(c->writes);
  if (text.error != 0 || behind_error != 0)
    return text.error != 0 ? text.error : behind_error;
  uint64_t length = out + text.size;
  if (tail_size > 0 && tail_at < unchanged && tail_at + tail_size == length) {
    int error = host::write_at(writer, tail_at, tail, tail_size);
    if (error != 0)
      return error;
  }
  if (length == size)
    return 0;
  return host::truncate_file(writer, length);
}

// Writes the new contents, transformed from the old ones block by block,
// over the file at their offsets, then truncates it to their length.
int write_new_contents(Conversion* c, const host::File& writer) {
  if (c->streamed)
    return stream_new_contents(c, writer);
  // A block that the file already holds at its place is not written again:
  // writing starts where the new contents first differ.
  auto already_there = [c](uint64_t offset, const uint8_t* data, size_t length) {
    return offset + length <= c->status.size &&
           std::memcmp(c->contents.get() + offset, data, length) == 0;
  };
  const uint8_t* old_contents = c->contents.get();
  uint64_t old_size = c->status.size;
  const TextRules& rules = c->rules;
  uint8_t* buffer = c->resources->buffers.get();
  uint8_t* second = second_buffer(*c);
  size_t buffer_size = c->resources->buffer_size;
  // On a large file two threads convert and write it piece by piece, each
  // writing its own; the pass is then most of the rewrite's cost.
  size_t in = 0;
  uint64_t out = 0;
  TextCounts rest_counts = c->counts;
  if (old_size >= kTwoThreadSize) {
    PiecesDone pieces =
        normalise_in_pieces(rules, old_contents, old_size, rest_counts, buffer, second, buffer_size,
                            [&](uint64_t offset, const uint8_t* data, size_t size) {
                              if (already_there(offset, data, size))
                                return 0;
                              return host::write_at(writer, offset, data, size);
                            });
    if (pieces.error != 0)
      return pieces.error;
    in = pieces.in;
    out = pieces.out;
    if (in > 0)
      rest_counts = count_text(old_contents + in, old_size - in);
  }
  // The rest, whole where no piece was split off. Where a second thread
  // writes, the pass fills one buffer while the thread writes from the other.
  StreamedText text =
      normalise_stream(rules, old_contents + in, old_size - in, rest_counts, buffer, second,
                       buffer_size, [&](uint64_t offset, const uint8_t* data, size_t size) {
                         // The pass may fill the buffer the last write came from once this
                         // call returns: it waits for that write even where it writes nothing.
                         if (already_there(out + offset, data, size))
                           return host::finish_writes(c->writes);
                         return host::write_behind(c->writes, writer, out + offset, data, size);
                       });
  int behind_error = host::finish_writes(c->writes);
  if (text.error != 0 || behind_error != 0)
    return text.error != 0 ? text.error : behind_error;
  if (out + text.size == old_size)
    return 0;
  return host::truncate_file(writer, out + text.size);
}

// Puts the old contents back after a failed rewrite, with the old date: the
// file is as it was, even under +d. They are written over the blocks the file
// already had, so a full disk or a size limit that stopped the new contents
// does not stop them. A writer that is gone is had again from the locked
// descriptor, never by name: a forced read-only file is read-only again by
// then. Returns false when that failed too; where no writer could be had at
// all, the file holds the new contents whole, and its date is left alone.
bool put_back(Conversion* c, host::File* writer) {
  enter(CycleStep::PutBack);
  if (writer->handle < 0 && host::duplicate_file(c->locked, writer) != 0)
    return false;
  int write_error = c->streamed
                        ? copy_old_contents(c->copy_reader, *writer, c->status.size)
                        : host::rewrite_contents(*writer, c->contents.get(), c->status.size);
  host::set_last_write(*writer, c->status.last_write);
  int close_error = host::close_file(writer);
  return write_error == 0 && close_error == 0;
}

// Writes the new contents through a second descriptor of the locked one
// (whose lock stays until the cycle closes it), puts the date back through
// it before it is closed, and on any failure the old contents.
void write_file(Conversion* c) {
  enter(CycleStep::WriteFile);
  host::File writer;
  int error = host::duplicate_file(c->locked, &writer);
  if (error != 0) {
    c->stop(FileFailure::OpenOutput, error);  // nothing was written
    return;
  }
  c->result.copy_error = c->copy_error;  // said now that it is rewritten without one
  error = write_new_contents(c, writer);
  int date_error = 0;
  if (error == 0) {
    if (!c->settings.update_date)
      date_error = host::set_last_write(writer, c->status.last_write);
    // A close can report data that never reached the file.
    error = host::close_file(&writer);
  }
  if (error != 0) {
    c->result.put_back_failed = !put_back(c, &writer);
    c->stop(FileFailure::Write, error);
  } else if (date_error != 0) {
    c->stop(FileFailure::Date, date_error);
  }
  // A write clears the set-user-ID and set-group-ID bits; the file keeps
  // every permission bit it had, and a forced read-only file its state.
  enter(CycleStep::RestoreAttributes);
  host::restore_attributes(c->file, c->status);
}

// Stores the old contents in the recovery copy, checks that nobody has been
// at the file since it was read, writes the new contents over them, puts its
// date and permission bits back and removes the copy. Whatever fails, at any
// block, the file ends up holding either the new contents or the old ones,
// and whatever ends the process meanwhile, the copy holds the old ones
// (neither is synced to disk: after a power cut the file system's journal
// decides). Nothing here waits on the outside world: the messages come once
// it is done.
// The length of the new contents: within the bound the counts give, worked
// out exactly, by a pass that writes nothing, only where that matters.
uint64_t new_size(const Conversion& c, uint64_t at_most) {
  uint64_t size = c.status.size;
  uint64_t bound = output_bound(c.rules, size, c.counts);
  if (bound <= at_most)
    return bound;
  auto nowhere = [](uint64_t, const uint8_t*, size_t) { return 0; };
  StreamedText text =
      c.streamed
          ? normalise_read(c.rules, reader_of(c.file), size, c.counts, stream_window(c),
                           kStreamWindow, c.resources->buffers.get(), nullptr,
                           c.resources->buffer_size, nowhere)
          : normalise_stream(c.rules, c.contents.get(), size, c.counts, c.resources->buffers.get(),
                             nullptr, c.resources->buffer_size, nowhere);
  // A pass that could not read the file to its end cannot say: the bound
  // stands.
  return text.error == 0 ? text.size : bound;
}

// Whether the rewrite can be finished whatever fails: no file-size limit is
// met half-way, and on a file system that copies on write, where even the
// old bytes put back over the file take new blocks, there is room for the
// new contents and for the old ones after them.
bool can_be_finished(Conversion* c) {
  uint64_t limit = host::file_size_limit();
  if (c->status.size > limit || new_size(*c, limit) > limit) {
    c->result.size_limit = limit;
    return c->skip(FileFailure::SizeLimit);
  }
  uint64_t free = 0;
  bool copy_on_write = false;
  if (host::query_free_space(c->file, &free, &copy_on_write) != 0 || !copy_on_write)
    return true;
  if (free < c->status.size + kSpaceMargin ||
      new_size(*c, free - kSpaceMargin) > free - kSpaceMargin)
    return c->skip(FileFailure::NoSpace);
  return true;
}

// Where no copy of a streamed file can be made anywhere, it is still
// converted as asked, from memory, where it fits there; otherwise it is left
// as it was.
bool read_whole(Conversion* c) {
  uint64_t size = c->status.size;
  if (size > SIZE_MAX || size + kSpaceMargin > host::memory_available())
    return c->skip(FileFailure::NoCopy, c->copy_error);
  c->contents.reset(new (std::nothrow) uint8_t[size]);
  if (!c->contents)
    return c->skip(FileFailure::NoCopy, c->copy_error);
  uint64_t got = 0;
  int error = host::read_at(c->file, 0, c->contents.get(), size, &got);
  if (error != 0)
    return c->stop(FileFailure::Read, error);
  if (got != size)
    return c->stop(FileFailure::Changed);
  c->streamed = false;
  return true;
}

void rewrite(Conversion* c) {
  enter(CycleStep::MakeCopy);
  if (!can_be_finished(c))
    return;
  int copy_error = make_recovery_copy(&c->copy, c->operand, &c->resources->private_folder, c->file,
                                      c->status, c->contents.get(), c->status.size);
  if (copy_error == host::kNameTaken) {
    c->result.recovery = c->copy.name;
    c->stop(FileFailure::RecoveryFound);
    return;
  }
  // Where no copy can be made (a folder this user may not write, a full disk,
  // a name too long), the file is still converted as asked; the user is told.
  if (copy_error != 0) {
    c->copy_error = copy_error;
    if (c->streamed && !read_whole(c))
      return;
  } else {
    c->result.recovery = c->copy.name;
  }
  // A streamed file's new contents come from its copy.
  int error = c->streamed ? open_recovery_copy(c->copy, &c->copy_reader) : 0;
  // Another program may have written, grown, cut or replaced the file since it
  // was read; rewriting it now would lose that program's work.
  enter(CycleStep::CheckFile);
  if (error != 0)
    c->stop(FileFailure::Read, error);
  else if (unchanged_since_read(*c, &error))
    write_file(c);
  else if (error != 0)
    c->stop(FileFailure::Open, error);
  else
    c->stop(FileFailure::Changed);
  // The file is whole, old or new: the copy has done its work. Where the old
  // contents could not be put back, it holds the only whole version.
  // The copy is read no more; where the host will not remove an open file,
  // it must be closed first.
  if (c->copy_reader.handle >= 0)
    host::close_file(&c->copy_reader);
  if (!c->result.put_back_failed && c->copy.published) {
    enter(CycleStep::RemoveCopy);
    c->result.remove_error = remove_recovery_copy(&c->copy);
    if (c->result.remove_error != 0)
      c->result.outcome = FileOutcome::Stopped;
  }
}

// The copy not named, where the file was cut short, vanishes; the lock goes
// with its descriptor.
void close_files(Conversion* c) {
  enter(CycleStep::CloseFile);
  drop_recovery_copy(&c->copy);
  if (c->copy_reader.handle >= 0)
    host::close_file(&c->copy_reader);
  if (c->locked.handle >= 0)
    host::close_file(&c->locked);
  if (c->file.handle >= 0)
    host::close_file(&c->file);
  if (c->folder.file.handle >= 0)
    host::close_file(&c->folder.file);
}

}  // namespace

const char* step_name(CycleStep step) {
  static const char* const kNames[] = {
#define CYCLE_STEP_NAME(value, name) name,
      CYCLE_STEPS(CYCLE_STEP_NAME)
#undef CYCLE_STEP_NAME
  };
  return kNames[static_cast<size_t>(step)];
}

void observe_cycle_steps(void (*observer)(CycleStep step)) {
  step_observer = observer;
}

void start_cycles(CycleResources* resources) {
  resources->output_count = 0;
  for (int stream : {1, 2}) {
    if (host::identity_of_standard_stream(stream, &resources->outputs[resources->output_count]))
      ++resources->output_count;
  }
}

void end_cycles(CycleResources* resources) {
  host::stop_write_behind(&resources->writes);
  resources->buffers.reset();
  resources->window.reset();
  resources->buffer_count = 0;
}

FileResult convert_file(const Job& job, CycleResources* resources, RunReport* report) {
  Conversion c(job, resources, report);
  if (find_file(&c) && open_file(&c) && lock_file(&c) && look_for_copy(&c) && read_file(&c)) {
    bool changes = c.streamed ? would_change_streamed(&c) : would_change(c);
    if (changes && job.settings.list_only) {
      c.result.outcome = FileOutcome::WouldChange;
    } else if (changes) {
      // From the recovery copy until the file is whole again, with its date
      // and permission bits back and the copy gone, every request to end the
      // process waits.
      c.result.outcome = FileOutcome::Converted;
      host::hold_interrupts();
      rewrite(&c);
      host::release_interrupts();
    }
  }
  if (c.file.handle >= 0)
    close_files(&c);
  return c.result;
}
