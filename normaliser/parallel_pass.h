// The pass over a large text on two threads, piece by piece.
#ifndef NORMALISER_PARALLEL_PASS_H_
#define NORMALISER_PARALLEL_PASS_H_

#include <cstddef>
#include <cstdint>

#include "normaliser/transform.h"

struct PiecesDone {
  int error = 0;     // the sink's first failure
  size_t in = 0;     // the input before this is converted and handed over
  uint64_t out = 0;  // the length of its output
};

// Converts input[0..size) piece by piece, as piece_end splits it, this thread
// and a second one taking the pieces in turn, each into a buffer of its own of
// `buffer_size` bytes. Each piece goes to `sink` at its offset in the output
// as soon as those before it are converted, so `sink` is called on either
// thread, perhaps at once, and must be done with the bytes when it returns.
// Stops at the first failure or where no piece can be split off; the caller
// streams the rest. Without `second_buffer`, or where no thread can be
// started, this thread takes every piece.
PiecesDone normalise_in_pieces(const TextRules& rules, const uint8_t* input, size_t size,
                               const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                               size_t buffer_size, const OutputSink& sink);

#endif  // NORMALISER_PARALLEL_PASS_H_
