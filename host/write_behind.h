// Writes that go out in order on a second thread while the caller goes on:
// on a large file, copying bytes into the system's cache then overlaps the
// caller's own reading, counting and converting, on a second core.
#ifndef HOST_WRITE_BEHIND_H_
#define HOST_WRITE_BEHIND_H_

#include <cstdint>

#include "host/file.h"

namespace host {

struct WriteBehind {
  void* state = nullptr;  // null: no second thread; the caller writes itself
  // Where set, each write is made by `write` (given `context`) rather than by
  // host::write_at: a caller that must look at the file around each of its
  // own writes.
  int (*write)(void* context, const File& file, uint64_t offset, const uint8_t* data,
               uint64_t size) = nullptr;
  void* context = nullptr;
};

// Starts the second thread, with every signal blocked in it, so that signals
// keep going to the caller's thread, which holds or takes them. Returns false
// where there can be none; write_behind then writes at once.
bool start_write_behind(WriteBehind* writes);

// Waits for the write handed over before, then hands over this one: `size`
// bytes of `data` to go to `file` at `offset`; both stay as they are (the
// bytes untouched, the file open) until the next call or finish_writes(). Returns the first failure
// of the writes so far; after one, nothing more is written.
int write_behind(WriteBehind* writes, const File& file, uint64_t offset, const uint8_t* data,
                 uint64_t size);

// Waits until every write handed over is done; returns the first failure
// and forgets it, so that further writes may follow.
int finish_writes(WriteBehind* writes);

// Finishes the writes and ends the thread.
void stop_write_behind(WriteBehind* writes);

}  // namespace host

#endif  // HOST_WRITE_BEHIND_H_
