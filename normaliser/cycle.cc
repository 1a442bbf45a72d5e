#include "normaliser/cycle.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <new>
#include <thread>
#include <utility>

#include "host/file.h"
#include "host/memory.h"
#include "host/signals.h"
#include "host/thread.h"
#include "host/write_behind.h"
#include "normaliser/contents.h"
#include "normaliser/findings.h"
#include "normaliser/recovery_copy.h"
#include "normaliser/recovery_mark.h"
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

// From this size on, a file is never whole in memory: it is counted and
// compared a window at a time, and its new contents streamed from the
// recovery copy. Below it one read and one write are faster, and the memory
// is small.
constexpr uint64_t kStreamSize = uint64_t{16} << 20;

// The window a streamed file is read through: large enough to hold pieces
// for two threads to convert at once.
constexpr size_t kStreamWindow = size_t{8} << 20;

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
  FileMark mark;                 // the file's own record of its rewrite
  bool changed_unknown = false;  // the change time the mark left could not be looked at
  bool mark_done = false;        // its own mark's copy is gone: off once none is found by name
  uint32_t mark_put_back = 0;    // and the bits that mark asks back
  host::File copy_reader;        // the published copy, which a windowed file's contents come from
  OldContents old;               // whole in memory, or read through a window
  OldText read;                  // what reading them found
  bool compared = false;         // compared while they were read
  Difference difference;         // between the new contents and the old ones
  host::WriteBehind* writes = nullptr;  // the run's second thread, or none for a small file
  host::WriteBehind no_thread;          // none: writes are made at once
  WriteWatch watch;                     // another program's writes during the rewrite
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

// The buffers a pass over the file's contents makes its output in; a second
// one only for a file large enough for a second thread.
PassBuffers pass_buffers(const Conversion& c) {
  PassBuffers buffers{c.resources->buffers.get(), nullptr, c.resources->buffer_size};
  if (c.status.size >= kWriteBehindSize && c.resources->buffer_count >= 2)
    buffers.second = buffers.first + buffers.size;
  return buffers;
}

// The status by name: whether there is a file, and whether it may be written.
bool find_file(Conversion* c) {
  enter(CycleStep::FindFile);
  // Every later look at a name in the file's folder goes through the folder
  // held open here, never again along its path.
  if (host::open_folder_of(c->operand, &c->folder) != 0)
    return c->skip(FileFailure::NoSuchFile);
  c->name = host::name_in_folder(c->operand);
  // Under +s a link is looked at, not followed; open_file checks it again.
  int error = c->settings.skip_links ? host::query_link_status(c->folder, c->name, &c->status)
                                     : host::query_status(c->folder, c->name, &c->status);
  if (error != 0)
    return c->skip(FileFailure::NoSuchFile);
  if (c->status.kind == host::FileKind::Link)
    return c->skip(FileFailure::Link);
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
  // A read-only file without +f is skipped once its mark has been looked
  // at (look_first).
  c->read_only = !c->status.writable;
  return true;
}

// Whether the run will write the file, and so lock it: not under +l, nor
// where it is read-only and +f was not given.
bool will_write(const Conversion& c) {
  return !c.settings.list_only && !(c.read_only && !c.settings.force);
}

// What skips a file before anything is done to it: read-only without +f,
// and under +e what its .editorconfig says that talven cannot follow.
bool may_convert(Conversion* c) {
  if (c->read_only && !c->settings.force && !c->settings.list_only)
    return c->skip(FileFailure::ReadOnly);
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
  // Under +s the open itself refuses a link, should one be put in the
  // file's place since its status was taken.
  int error = c->settings.skip_links ? host::open_for_reading_no_link(c->folder, c->name, &c->file)
                                     : host::open_for_reading(c->folder, c->name, &c->file);
  if (error == host::kIsLink)
    return c->skip(FileFailure::Link);
  // A file that would have been skipped unread is skipped, not failed.
  if (error != 0)
    return may_convert(c) ? c->stop(FileFailure::Open, error) : false;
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
  host::InterruptHold hold;
  host::make_writable(c->file, c->status);
  // The mark keeps the old bits from now until the file is whole: a process
  // ended before they are back has the next run put them back. A mark the
  // file has already (an ended run's) is left for the look at it.
  std::string earlier;
  if (read_recovery_mark(c->file, &earlier) == host::kNoMark)
    set_recovery_mark(&c->mark, c->file, c->status, false, std::string(), host::current_user());
  error = host::open_for_rewrite(c->folder, c->name, c->file, &c->locked);
  host::restore_attributes(c->file, c->status);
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
  return true;
}

// Nothing is written that could not be finished: a date or a set-id bit
// that this user may not put back leaves the file as it is. Looked at after
// the file's mark, so that a half-written file is said first.
bool check_rights(Conversion* c) {
  if (c->settings.list_only || c->open_error != 0)
    return true;
  host::AttributeRights rights = host::query_rights(c->status);
  if (!rights.keep_set_id)
    return c->skip(FileFailure::SetIdRights);
  if (!rights.set_times && !c->settings.update_date)
    return c->skip(FileFailure::DateRights);
  return true;
}

// A change of our own to the file (its mark, its bits) moves its change time:
// the one it leaves is what the later looks compare, where size and date are
// still as read. A look that fails for its own reasons tells nothing: the
// change time is then taken from the first look the rewrite makes.
void take_change_time(Conversion* c) {
  host::FileStatus now;
  if (host::query_open_status(c->file, &now) != 0) {
    c->changed_unknown = true;
    return;
  }
  if (host::same_status(c->status, now, host::Compared::LastWriteTime))
    c->status.changed = now.changed;
}

// The file's own mark, whatever name it was rewritten through and by
// whom: a copy it names stops the cycle as a copy found by name does. A mark
// whose copy is gone puts back the bits it kept and goes. Another file's mark
// (carried over by a copy of the file with its attributes) is said once and
// kept until its copy is gone.
bool look_at_mark(Conversion* c) {
  if (c->mark.on)
    return true;  // this run's own, made as the file was opened, where it had none
  std::string text;
  int error = read_recovery_mark(c->file, &text);
  RecoveryMark mark;
  if (error != 0) {
    c->mark.unsupported = error != host::kNoMark;
    return true;
  }
  // Anyone who may write the file may write its mark: one that asks for
  // more than talven itself could have done, or is no mark at all, grants
  // nothing. It is left on the file, and the file too, as it may be
  // half-written: nothing it names is opened, removed or offered for removal.
  bool parsed = parse_mark(text, &mark);
  bool own = parsed && mark_is_files(mark, c->file, c->status);
  uint32_t put_back = c->status.attributes;
  if (!parsed || !mark_is_talvens(mark, own, c->status, &put_back))
    return c->stop(FileFailure::UntrustedMark);
  uint32_t owner = 0;
  MarkedCopy copy = look_at_marked_copy(mark, &owner);
  // A run that will not write the file (+l, a read-only file without +f)
  // changes nothing of it: only a half-written file is its concern.
  bool changes = will_write(*c);
  if (!own && !changes)
    return true;
  c->mark.on = changes;
  if (!own) {
    if (copy == MarkedCopy::Gone) {
      clear_recovery_mark(&c->mark, c->file, c->status, c->read_only);
      take_change_time(c);
    } else {
      if (!mark.reported) {
        c->result.foreign_copy = mark.copy;
        note_mark_reported(&mark, c->file, c->status, c->read_only);
        take_change_time(c);
      }
      // A rewrite's own mark takes its place for the while, then gives it back.
      c->mark.on = false;
      c->mark.carried = mark_text(mark);
    }
    return true;
  }
  if (copy != MarkedCopy::Gone) {
    // The copy beside this very name is named as the user gave it.
    c->result.recovery = full_copy_name(c->copy) == mark.copy ? c->copy.name : mark.copy;
    c->result.recovery_marked = true;
    c->result.recovery_owner = owner;
    c->result.recovery_unreadable = copy == MarkedCopy::Unreadable;
    return c->stop(FileFailure::RecoveryFound);
  }
  if (!changes)
    return true;
  // Its copy is gone: the user compared and removed it, or the process
  // ended before one was made, maybe with a forced read-only file writable.
  // Taken off only once no copy is found by the file's name either: one
  // found there says the file may be half-written, and every other name of
  // it needs the mark.
  c->mark.on = false;
  c->mark_done = true;
  c->mark_put_back = put_back;
  return true;
}

// Takes off the file's own mark whose copy is gone, and puts back the bits
// it kept where they differ.
bool take_mark_off(Conversion* c) {
  host::FileStatus old = c->status;
  old.attributes = c->mark_put_back;
  c->mark.on = true;
  {
    host::InterruptHold hold;
    clear_recovery_mark(&c->mark, c->file, c->status, c->read_only);
    if (old.attributes != c->status.attributes) {
      host::restore_attributes(c->file, old);
      c->result.mode_restored = true;
    }
  }
  if (!c->result.mode_restored) {
    take_change_time(c);
  } else {
    int error = host::query_open_status(c->file, &c->status);
    if (error != 0)
      return c->stop(FileFailure::Open, error);
    c->read_only = !c->status.writable;
    if (c->read_only && !c->settings.force)
      return c->skip(FileFailure::ReadOnly);
  }
  return true;
}

// The mark first, for every user who may read the file and under +l, before
// whatever else would pass the file over (its read-only state here, the
// date or set-ID bits this user may not put back later): a half-written
// file is said to everyone. A run that will write the file looks once it
// holds its lock (look_for_copy); one that will not waits for a run that
// holds it, whose mark is no interrupted run's, before it looks.
bool look_first(Conversion* c) {
  if (will_write(*c))
    return may_convert(c);
  enter(CycleStep::LookForCopy);
  std::string text;
  if (read_recovery_mark(c->file, &text) == 0)
    host::wait_for_writer(c->file);
  name_recovery_copy(&c->copy, c->operand, c->folder);
  return look_at_mark(c) && may_convert(c);
}

// A copy left by an interrupted run may hold the only whole version of the
// file: the user decides which one to keep; nothing is restored unasked.
bool look_for_copy(Conversion* c) {
  if (c->settings.list_only)
    return true;
  enter(CycleStep::LookForCopy);
  name_recovery_copy(&c->copy, c->operand, c->folder);
  if (!look_at_mark(c))
    return false;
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
    bool may_be_copy = taken.may_be_copy;
    c->result.taken = std::move(taken);
    // Another user's file there may hold the only whole version, as a copy
    // found does: the run stops.
    return may_be_copy ? c->stop(FileFailure::NameTaken) : c->skip(FileFailure::NameTaken);
  }
  return !c->mark_done || take_mark_off(c);
}

// The recovery copy of a windowed file that will change, made without a name
// on a second thread while this one counts the file, where the host can.
struct CopyAhead {
  Conversion* c = nullptr;
  host::Thread thread = {};
  bool running = false;
};

void fill_copy_ahead(void* argument) {
  Conversion* c = static_cast<CopyAhead*>(argument)->c;
  fill_recovery_copy_ahead(&c->copy, c->file, c->status);
}

// Whether the copy made ahead, beside the file, has room there: before the
// file is counted its growth is not known, so only the copy's own bytes are
// looked at, and on a file system kept in memory the window and buffers this
// run is about to fill as well. room_to_grow looks again once it is known,
// and lets a copy made ahead go where it does not fit.
bool copy_fits_ahead(const Conversion& c) {
  host::FreeSpace space;
  if (host::query_free_space(c.file, &space) != 0 || space.copy_on_write)
    return true;  // where a copy is a clone, it takes next to no room
  return room_for(space, c.status.size, c.status.size + kStreamWindow + 2 * kRewriteBuffer) == 0;
}

// Reads the file and counts it, says its statistics line, and leaves alone
// what is no text. A file too large for memory is read through a window,
// once: it is compared as it is counted, and where it will change, its copy
// is made on a second thread while this one counts the rest (the two take
// about as long).
bool read_file(Conversion* c) {
  uint64_t size = c->status.size;
  OldContents& old = c->old;
  old.file = &c->file;
  old.size = size;
  bool windowed = size >= kStreamSize;
  if (!windowed)
    old.whole.reset(new (std::nothrow) uint8_t[size > 0 ? size : 1]);
  if ((!windowed && !old.whole) || !obtain_buffers(c->resources, size))
    return c->stop(FileFailure::Memory);
  if (windowed) {
    old.window = c->resources->window.get();
    old.window_size = kStreamWindow;
  }
  c->writes = &c->no_thread;
  if (size >= kWriteBehindSize && !c->settings.list_only &&
      (c->resources->writes.state != nullptr || host::start_write_behind(&c->resources->writes)))
    c->writes = &c->resources->writes;
  host::Prefault prefault;
  if (!windowed && size >= kPrefaultSize)
    host::start_prefault(&prefault, old.whole.get(), static_cast<size_t>(size));
  enter(CycleStep::ReadFile);
  // Its counts are not known before it is read: the compare goes on numbers
  // no smaller.
  CopyAhead ahead;
  ahead.c = c;
  if (windowed && c->open_error == 0) {
    c->compared = compare_contents(old, c->rules, counts_at_most(size), pass_buffers(*c),
                                   &c->difference, &c->read) == 0;
    // Nothing is copied for a file that will be skipped: what the compare
    // read (the first window, at least) shows binary bytes before a byte of
    // it is copied.
    if (c->compared && c->difference.differs && !c->settings.list_only &&
        (c->settings.convert_binary ||
         !looks_binary(c->read.head, c->read.head_size, c->read.counts)) &&
        copy_fits_ahead(*c))
      ahead.running = host::start_thread(&ahead.thread, fill_copy_ahead, &ahead);
  }
  int read_error = read_old_contents(&old, &c->read);
  host::stop_prefault(&prefault);
  if (ahead.running)
    host::join_thread(&ahead.thread);

  if (read_error != 0)
    return c->stop(FileFailure::Read, read_error);
  report_statistics(c->job, size, c->read.counts, c->report);
  // A NUL byte, which no text holds, or a UTF-16 or UTF-32 byte-order mark,
  // whose text has NUL bytes between its characters: converting either would
  // destroy it.
  if (!c->settings.convert_binary && looks_binary(c->read.head, c->read.head_size, c->read.counts))
    return c->skip(FileFailure::Binary);
  if (c->open_error != 0)
    return c->stop(FileFailure::OpenOutput, c->open_error);
  if (c->read.length != size)  // the file was cut short or grew while it was read
    return c->stop(FileFailure::Changed);
  return true;
}

// Whether the new contents would differ from the old ones, found out by a
// pass that writes nothing and stops at the first block that differs, where
// the read has not found it out already: a file that needs no change is
// neither copied nor written.
bool would_change(Conversion* c) {
  if (!c->compared) {
    int error =
        compare_contents(c->old, c->rules, c->read.counts, pass_buffers(*c), &c->difference);
    if (error == host::kCutShort)
      return c->stop(FileFailure::Changed);
    if (error != 0)
      return c->stop(FileFailure::Read, error);
  }
  return c->difference.differs;
}

// +w: what would change, and where, from the old contents once more: from
// memory, or through the window a large file was read through, free again
// by now. Where they cannot be read again, the name alone is listed.
void find_changes(Conversion* c) {
  const OldContents& old = c->old;
  FileFindings* findings = &c->result.findings;
  FindingSink keep = [findings](const Finding& finding) { keep_finding(findings, finding); };
  if (old.whole) {
    find_in_text(c->rules, old.whole.get(), static_cast<size_t>(old.size), keep);
    return;
  }
  InputReader read = [&old](uint64_t offset, uint8_t* data, size_t size, size_t* got) {
    uint64_t bytes = 0;
    int error = host::read_at(*old.file, offset, data, size, &bytes);
    *got = static_cast<size_t>(bytes);
    return error;
  };
  if (find_in_file(c->rules, read, old.size, old.window, old.window_size, keep) != 0)
    *findings = FileFindings{};
}

// The length of the new contents: within the bound the counts give, worked
// out exactly, by a pass that writes nothing, only where that matters.
uint64_t new_size(const Conversion& c, uint64_t at_most) {
  uint64_t bound = output_bound(c.rules, c.status.size, c.read.counts);
  if (bound <= at_most)
    return bound;
  // A pass that could not read the file to its end cannot say: the bound
  // stands.
  uint64_t length = 0;
  return new_length(c.old, c.rules, c.read.counts, pass_buffers(c), &length) == 0 ? length : bound;
}

// Whether the file has room to grow to its new contents, and its copy room
// beside it as well, both found before either takes a byte. A file system
// that keeps its files in memory has as much room as the run's memory
// cgroup leaves, where that is less: the copy and the growth count there,
// and the out-of-memory killer would end the run half-way. A copy that does
// not fit beside the file goes to the private folder, where
// make_recovery_copy looks at the room again; growth that does not fit
// leaves the file as it was, with the figures.
bool room_to_grow(Conversion* c, const host::FreeSpace& space) {
  uint64_t free = 0;
  bool memory = false;
  uint64_t room = room_left(space, &free, &memory);
  uint64_t size = c->status.size;
  // Exact only where the bound passes the room.
  uint64_t grown = new_size(*c, room);
  uint64_t growth = grown > size ? grown - size : 0;
  if (growth > room) {
    c->result.room = {growth, free, memory};
    return c->skip(FileFailure::NoRoom);
  }
  c->copy.growth = growth;
  c->copy.growth_in_memory = space.in_memory;
  if (size + growth > room) {
    c->copy.beside_room = memory ? host::kNoMemory : host::kNoRoom;
    drop_recovery_copy(&c->copy);  // one made ahead, beside the file, gives its room back
  }
  return true;
}

// Whether the rewrite can be finished whatever fails: no file-size limit is
// met half-way, and on a file system that copies on write, where even the
// old bytes put back over the file take new blocks, there is room for the
// new contents and for the old ones after them; elsewhere, room for the file
// to grow (room_to_grow).
bool can_be_finished(Conversion* c) {
  uint64_t limit = host::file_size_limit();
  if (c->status.size > limit || new_size(*c, limit) > limit) {
    c->result.size_limit = limit;
    return c->skip(FileFailure::SizeLimit);
  }
  host::FreeSpace space;
  if (host::query_free_space(c->file, &space) != 0)
    return true;
  if (!space.copy_on_write)
    return room_to_grow(c, space);
  uint64_t free = space.free;
  if (free < c->status.size + kSpaceMargin ||
      new_size(*c, free - kSpaceMargin) > free - kSpaceMargin)
    return c->skip(FileFailure::NoSpace);
  return true;
}

// Whether `now`, the file's status, is as the file was read: the same size,
// last-write time and change time (where the change time is known).
bool as_read(const Conversion& c, const host::FileStatus& now) {
  return host::same_status(
      c.status, now, c.changed_unknown ? host::Compared::LastWriteTime : host::Compared::Times);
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
  // An edit whose author put the old date back still moved the change time.
  return *error == 0 && as_read(c, now);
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
  int write_error = put_back_old_contents(c->old, *writer);
  host::set_last_write(*writer, c->status.last_write);
  int close_error = host::close_file(writer);
  return write_error == 0 && close_error == 0;
}

// Writes the new contents through a second descriptor of the locked one
// (whose lock stays until the cycle closes it), from where they first differ
// from the old ones, puts the date back through it before it is closed, and
// on any failure the old contents.
void write_file(Conversion* c) {
  enter(CycleStep::WriteFile);
  host::File writer;
  int error = host::duplicate_file(c->locked, &writer);
  if (error != 0) {
    c->stop(FileFailure::OpenOutput, error);  // nothing was written
    return;
  }
  // From the check on, each change of ours is made only where the file is as
  // our last one left it (the check found it as it was read). Without a
  // lock for it (no memory), the rewrite goes on unwatched, as before.
  c->watch.file = &c->file;
  c->watch.after = c->status;
  c->watch.blind = c->changed_unknown;
  c->watch.lock = host::new_handover();
  WriteWatch* watch = c->watch.lock != nullptr ? &c->watch : nullptr;
  NewContents out;
  out.writer = &writer;
  out.watch = watch;
  out.unchanged = c->difference.at;
  out.writes = c->writes;
  out.buffers = pass_buffers(*c);
  error = write_new_contents(c->old, c->rules, c->read.counts, out);
  int date_error = 0;
  if (error == 0) {
    if (!c->settings.update_date) {
      date_error = watched_change(
          watch, 0, false, [&] { return host::set_last_write(writer, c->status.last_write); });
    }
    // A close can report data that never reached the file.
    if (date_error != kOtherWriter)
      error = host::close_file(&writer);
  }
  if (error == kOtherWriter || date_error == kOtherWriter) {
    // Putting the old contents back would undo that program's work as well:
    // the file stays as the two writers left it, the copy holds the old one.
    host::close_file(&writer);
    c->stop(FileFailure::OtherWriter);
  } else if (error != 0) {
    c->result.put_back_failed = !put_back(c, &writer);
    c->stop(FileFailure::Write, error);
  } else if (date_error != 0) {
    c->stop(FileFailure::Date, date_error);
  }
  // A write clears the set-user-ID and set-group-ID bits; the file keeps
  // every permission bit it had, and a forced read-only file its state.
  enter(CycleStep::RestoreAttributes);
  if (watched_change(watch, 0, false,
                     [&] { return host::restore_attributes(c->file, c->status); }) == kOtherWriter)
    host::restore_attributes(c->file, c->status);
  // The last look, just before success is reported.
  if (watch != nullptr && c->result.outcome != FileOutcome::Stopped) {
    WatchHold hold(watch);
    if (look_again(watch) == kOtherWriter)
      c->stop(FileFailure::OtherWriter);
  }
  host::delete_handover(c->watch.lock);
  c->watch.lock = nullptr;
}

// Before the first byte is overwritten, the file records where its copy is,
// for a run through any of its names. Writing the mark moves the file's
// change time, so it is made as the writes are: only where a look finds the
// file as read, and the change time a look after it finds is the one compared
// from then on. Between those two looks an edit that keeps the size and puts
// the date back goes unseen, as it does around each write.
bool mark_file(Conversion* c) {
  if (c->mark.unsupported)
    return true;
  std::string copy = full_copy_name(c->copy);
  uint32_t reader = copy_reader(c->copy, c->status);
  host::FileStatus now;
  if (host::query_open_status(c->file, &now) == 0 && !as_read(*c, now))
    return c->stop(FileFailure::Changed);
  if (set_recovery_mark(&c->mark, c->file, c->status, c->read_only, copy, reader) != 0 &&
      !c->mark.on)
    return true;  // nothing written: the file is as the look found it
  take_change_time(c);
  return true;
}

// Stores the old contents in the recovery copy, checks that nobody has been
// at the file since it was read, writes the new contents over them, puts its
// date and permission bits back and removes the copy. Whatever fails, at any
// block, the file ends up holding either the new contents or the old ones,
// and whatever ends the process meanwhile, the copy holds the old ones
// (neither is synced to disk: a power cut is not covered). Nothing here
// waits on the outside world: the messages come once it is done.
void rewrite(Conversion* c) {
  enter(CycleStep::MakeCopy);
  if (!can_be_finished(c))
    return;
  int copy_error = make_recovery_copy(&c->copy, c->operand, &c->resources->private_folder, c->file,
                                      c->status, c->old.whole.get(), c->status.size);
  if (copy_error == host::kNameTaken) {
    c->result.recovery = c->copy.name;
    c->stop(FileFailure::RecoveryFound);
    return;
  }
  // Nothing is rewritten without a copy: where none can be made beside the
  // file or in the private folder (a folder this user may not write, a full
  // disk, a name too long), the file is left as it was, and the user told
  // why, before anything is written.
  if (copy_error != 0) {
    c->result.private_copy_error = c->copy.private_error;
    c->skip(FileFailure::NoCopy, copy_error);
    return;
  }
  c->result.recovery = c->copy.name;
  bool marked = mark_file(c);
  // Old contents read through a window come from the copy from now on: the
  // file itself is about to be written over.
  int error = 0;
  if (!c->old.whole) {
    error = open_recovery_copy(c->copy, &c->copy_reader);
    c->old.file = &c->copy_reader;
  }
  // Another program may have written, grown, cut or replaced the file since it
  // was read; rewriting it now would lose that program's work.
  enter(CycleStep::CheckFile);
  if (!marked) {
    // stopped: another program was at the file before it was marked
  } else if (error != 0)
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
  if (!c->result.put_back_failed && c->result.failure != FileFailure::OtherWriter &&
      c->copy.published) {
    enter(CycleStep::RemoveCopy);
    // The mark first: a copy without a mark lies beside a whole file. A mark
    // that stays keeps its copy, which the next run then names.
    int mark_error = clear_recovery_mark(&c->mark, c->file, c->status, c->read_only);
    int remove_error = mark_error != 0 ? mark_error : remove_recovery_copy(&c->copy);
    // Whoever may remove files in the copy's folder (a sticky folder's owner)
    // may have removed it or put another file under its name meanwhile: the
    // file is whole all the same, and what is under the name now is not ours.
    bool gone = mark_error == 0 && host::names_nothing(remove_error);
    if (gone)
      c->result.copy_gone = CopyGone::Removed;
    else if (mark_error == 0 && remove_error == host::kOtherFile)
      c->result.copy_gone = CopyGone::Replaced;
    else
      c->result.remove_error = remove_error;
    if (remove_error != 0 && !gone)
      c->result.outcome = FileOutcome::Stopped;
  }
}

// The copy not named, where the file was cut short, vanishes; the lock goes
// with its descriptor.
void close_files(Conversion* c) {
  enter(CycleStep::CloseFile);
  drop_recovery_copy(&c->copy);
  // A mark of a rewrite that never began (the file needed no change, or was
  // left as it was) goes; one whose copy is kept stays.
  if (c->mark.on && !c->copy.published && c->result.failure != FileFailure::RecoveryFound)
    clear_recovery_mark(&c->mark, c->file, c->status, c->read_only);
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
  if (find_file(&c) && open_file(&c) && look_first(&c) && lock_file(&c) && look_for_copy(&c) &&
      check_rights(&c) && read_file(&c)) {
    bool changes = would_change(&c);
    if (changes && job.settings.list_only) {
      c.result.outcome = FileOutcome::WouldChange;
      if (job.settings.list_findings)
        find_changes(&c);
    } else if (changes) {
      // From the recovery copy until the file is whole again, with its date
      // and permission bits back and the copy gone, every request to end the
      // process waits.
      c.result.outcome = FileOutcome::Converted;
      host::InterruptHold hold;
      rewrite(&c);
    }
  }
  if (c.file.handle >= 0)
    close_files(&c);
  return c.result;
}
