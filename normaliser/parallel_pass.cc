#include "normaliser/parallel_pass.h"

#include "host/thread.h"

namespace {

// What the two threads share, under the handover's lock. Pieces are split
// off in turn, and a piece's place in the output is known once the one before it
// has been converted: its offset is theirs plus their lengths.
struct Pieces {
  const uint8_t* input;
  size_t size;
  size_t limit;  // input bytes of a piece at most
  const TextRules* rules;
  const OutputSink* sink;
  host::Handover* handover;
  size_t next_in = 0;         // where the next piece starts
  bool split_failed = false;  // no piece can be split off at next_in
  uint64_t split = 0;         // pieces split off so far
  uint64_t placed = 0;        // pieces whose offset is known
  uint64_t out = 0;           // the offset of the next piece to be placed
  int error = 0;
};

// Takes pieces until there are none or a write fails, each converted into
// `buffer` and written there.
void convert_pieces(Pieces* p, uint8_t* buffer) {
  host::lock(p->handover);
  while (p->error == 0 && !p->split_failed && p->next_in < p->size) {
    size_t from = p->next_in;
    size_t limit = p->size - from > p->limit ? from + p->limit : p->size;
    size_t end = piece_end(*p->rules, p->input, p->size, from, limit);
    if (end == from) {
      p->split_failed = true;
      break;
    }
    p->next_in = end;
    uint64_t index = p->split++;
    host::unlock(p->handover);
    size_t length = normalise_piece(*p->rules, p->input + from, end - from, buffer);
    host::lock(p->handover);
    while (p->placed != index && p->error == 0)
      host::wait(p->handover);
    if (p->error != 0)
      break;
    uint64_t offset = p->out;
    p->out += length;
    ++p->placed;
    host::wake_all(p->handover);
    host::unlock(p->handover);
    int error = (*p->sink)(offset, buffer, length);
    host::lock(p->handover);
    if (error != 0 && p->error == 0) {
      p->error = error;
      host::wake_all(p->handover);  // a thread waiting for its place stops
    }
  }
  host::unlock(p->handover);
}

struct SecondThread {
  Pieces* pieces;
  uint8_t* buffer;
};

void run_second_thread(void* argument) {
  SecondThread* second = static_cast<SecondThread*>(argument);
  convert_pieces(second->pieces, second->buffer);
}

}  // namespace

PiecesDone normalise_in_pieces(const TextRules& rules, const uint8_t* input, size_t size,
                               const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                               size_t buffer_size, const OutputSink& sink) {
  PiecesDone done;
  Pieces pieces{input,  size,  piece_limit(rules, counts, buffer_size),
                &rules, &sink, host::new_handover()};
  if (pieces.handover == nullptr)
    return done;  // nothing converted: the stream takes it all
  SecondThread second{&pieces, second_buffer};
  host::Thread thread;
  bool started =
      second_buffer != nullptr && host::start_thread(&thread, run_second_thread, &second);
  convert_pieces(&pieces, buffer);
  if (started)
    host::join_thread(&thread);
  host::delete_handover(pieces.handover);
  done.error = pieces.error;
  done.in = pieces.next_in;
  done.out = pieces.out;
  return done;
}
