// A file's old contents and the new ones made from them: read and counted,
// compared, written over the file and put back, each written once for both
// places the old contents are taken from: the whole file in memory, or a
// window over an open file (the file itself, later its recovery copy) for a
// file too large to be whole in memory.
#ifndef NORMALISER_CONTENTS_H_
#define NORMALISER_CONTENTS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/file.h"
#include "host/thread.h"
#include "host/write_behind.h"
#include "normaliser/text_rules.h"
#include "normaliser/transform.h"

struct OldContents {
  const host::File* file = nullptr;  // read from, at their offsets where windowed
  uint64_t size = 0;                 // by the file's status
  std::unique_ptr<uint8_t[]> whole;  // all of them; null where read through `window`
  uint8_t* window = nullptr;
  size_t window_size = 0;
};

// What reading the old contents finds, from their start: `length` bytes so
// far, counted once each however often they are read.
struct OldText {
  TextCounts counts;
  uint8_t head[16] = {};  // the first bytes, for byte-order marks and formats' signatures
  size_t head_size = 0;
  uint8_t last = 0;  // the last byte counted
  // The bytes read: the size, fewer where the file was cut short, one more
  // where it has grown.
  uint64_t length = 0;
};

// Whether the new contents differ from the old ones, and where they first do
// (the shorter one's length where one begins the other): nothing before
// `at` need be written.
struct Difference {
  bool differs = false;
  uint64_t at = 0;
};

// The buffers a pass makes its output in: `second`, of the same size, where
// a second thread converts or writes beside this one, else null.
struct PassBuffers {
  uint8_t* first = nullptr;
  uint8_t* second = nullptr;
  size_t size = 0;
};

// Another program's change to the file while this one rewrites it. Every
// change of ours (a write, the cut, the date, the permission bits) is made
// only where the file's size, last-write and change times are still what our
// last change left them, and they are taken again right after it: a change
// by anyone else in between moves the change time at least (on Linux a
// change after one that was looked at gets a time of its own, however soon
// it follows). Within one change of ours, from the look before it to the
// look after it, another's change shows only where it leaves the file a
// size other than ours leaves (docs/design.md).
struct WriteWatch {
  const host::File* file = nullptr;  // looked at through
  host::FileStatus after;            // as our last change left the file
  bool other = false;                // another program changed it
  bool blind = false;                // a look after our change failed: `after` is not known
  // Our writes come from up to three threads: one at a time, under this.
  host::Handover* lock = nullptr;
};

// Holds the watch's lock while it lives.
struct WatchHold {
  explicit WatchHold(WriteWatch* held) : watch(held) { host::lock(watch->lock); }
  ~WatchHold() { host::unlock(watch->lock); }
  WatchHold(const WatchHold&) = delete;
  WatchHold& operator=(const WatchHold&) = delete;
  WriteWatch* watch;
};

// Returned by a write the watch stopped: another program changed the file.
constexpr int kOtherWriter = -300;

// Whether the file is as our last change left it: 0, kOtherWriter, or the
// failure of the look (which, as a failed look after our change, tells
// nothing about another program). With the watch's lock held.
int look_again(WriteWatch* watch);

// Makes our own change `change` (a callable returning 0 or an error) to the
// watched file, where it is still as our last change left it, and takes its
// status again after it. That must show the size the change leaves: `end`
// where it cuts the file there (`cut`), else the larger of the size before
// and `end`, the end of what it writes (0 for a change of date or mode);
// another program's append or cut in the moment after our change shows so.
// Without a watch, only makes it.
template <typename Change>
int watched_change(WriteWatch* watch, uint64_t end, bool cut, Change change) {
  if (watch == nullptr)
    return change();
  WatchHold hold(watch);
  // A look that fails for its own reasons tells nothing: the change is made.
  if (look_again(watch) == kOtherWriter)
    return kOtherWriter;
  uint64_t size = cut ? end : std::max(watch->after.size, end);
  int error = change();
  watch->blind = host::query_open_status(*watch->file, &watch->after) != 0;
  if (error == 0 && !watch->blind && watch->after.size != size) {
    watch->other = true;
    return kOtherWriter;
  }
  return error;
}

// Where the new contents go, and how.
struct NewContents {
  const host::File* writer = nullptr;
  WriteWatch* watch = nullptr;          // another program's writes meanwhile, where watched
  uint64_t unchanged = 0;               // the file holds them up to here already
  host::WriteBehind* writes = nullptr;  // the second thread's writes, or writes made at once
  PassBuffers buffers;
};

// Reads the old contents on from `text->length` to their end and counts
// them: into `whole` from the file's position a piece at a time, or window
// after window at their offsets, then one byte more to catch a file that
// grew. Returns the failure of a read.
int read_old_contents(OldContents* old, OldText* text);

// Compares the new contents with the old ones, with `counts` of the old ones
// or numbers no smaller, by a pass that writes nothing and stops at the
// first block that differs. Windowed old contents are compared a window at a
// time, piece by piece, while each piece comes out as it was, and the rest
// by the streamed pass, whose old bytes are read again into `buffers.second`
// to compare them. Where `text` is given, what the compare reads is counted
// into it, so that read_old_contents need only go on from there. Returns
// the failure of a read, host::kCutShort for a file that ended early.
int compare_contents(const OldContents& old, const TextRules& rules, const TextCounts& counts,
                     const PassBuffers& buffers, Difference* difference, OldText* text = nullptr);

// The length of the new contents, found by a pass that writes nothing.
// Returns the failure of a read.
int new_length(const OldContents& old, const TextRules& rules, const TextCounts& counts,
               const PassBuffers& buffers, uint64_t* length);

// Writes the new contents, made from the old ones block by block, over the
// file at their offsets from `out.unchanged` on, and cuts it to their length.
// A large file is converted and written piece by piece on two threads.
int write_new_contents(const OldContents& old, const TextRules& rules, const TextCounts& counts,
                       const NewContents& out);

// Writes the old contents back over the file through `writer`, cut to their
// length: from memory in one request, or copied from `old.file` inside the
// kernel where the host can.
int put_back_old_contents(const OldContents& old, const host::File& writer);

#endif  // NORMALISER_CONTENTS_H_
