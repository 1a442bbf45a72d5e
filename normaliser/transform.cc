#include "normaliser/transform.h"

#include <new>

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

int64_t next_tab_stop(int64_t column) {
  return (column | 7) + 1;
}

// Applies the end-of-file rule to the finished output; returns its new length.
size_t finish_end_of_file(uint8_t* output, size_t length, bool z) {
  if (z) {
    if (length == 0 || output[length - 1] != kEndOfFileByte)
      output[length++] = kEndOfFileByte;
    return length;
  }
  // A run of control-Z, or such a run followed by one final LF, is removed
  // again and again; the LF before such a run stays. Blanks and tabs that were
  // kept only because a control-Z followed them are trailing blanks once it is
  // gone, and go too; that can bare another control-Z, so repeat.
  for (;;) {
    size_t before = length;
    while (length > 0 &&
           (output[length - 1] == kEndOfFileByte ||
            (length >= 2 && output[length - 1] == kLf && output[length - 2] == kEndOfFileByte))) {
      --length;
    }
    while (length > 0 && output[length - 1] == kEndOfFileByte)
      --length;
    while (length > 0 && (output[length - 1] == kSpace || output[length - 1] == kTab))
      --length;
    if (length == before)
      return length;
  }
}

}  // namespace

TextCounts count_text(const uint8_t* data, size_t size) {
  TextCounts counts;
  for (size_t i = 0; i < size; ++i) {
    counts.cr += data[i] == kCr;
    counts.lf += data[i] == kLf;
    counts.tab += data[i] == kTab;
  }
  counts.eof = size > 0 && data[size - 1] == kEndOfFileByte;
  return counts;
}

uint64_t output_bound(uint64_t size, const TextCounts& counts, bool z) {
  return size - counts.cr + counts.lf + 7 * counts.tab + (z ? 1 : 0);
}

size_t normalise_into(const uint8_t* input, size_t size, bool r, bool t, bool z, uint8_t* output) {
  size_t out = 0;
  // The input column is where the next visible byte belongs; the output column
  // is how far the bytes written for this line reach. Between them lie the
  // pending blank columns, written only when a visible byte follows.
  int64_t in_column = 0;
  int64_t out_column = 0;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = input[i];
    switch (byte) {
      case kSpace:
        ++in_column;
        break;
      case kTab:
        in_column = next_tab_stop(in_column);
        break;
      case kCr:
        break;
      case kLf:
        if (r)
          output[out++] = kCr;
        output[out++] = kLf;
        in_column = 0;
        out_column = 0;
        break;
      default:
        if (t && in_column - out_column >= 2 && next_tab_stop(out_column) <= in_column) {
          do {
            output[out++] = kTab;
            out_column = next_tab_stop(out_column);
          } while (next_tab_stop(out_column) <= in_column);
        }
        while (out_column < in_column) {
          output[out++] = kSpace;
          ++out_column;
        }
        output[out++] = byte;
        ++in_column;
        ++out_column;
        break;
    }
  }
  return finish_end_of_file(output, out, z);
}

TextBuffer normalise_text(const uint8_t* input, size_t size, const TextCounts& counts, bool r,
                          bool t, bool z) {
  TextBuffer result;
  uint64_t bound = output_bound(size, counts, z);
  if (bound > SIZE_MAX)
    return result;
  // Zero bytes is a valid bound (only CRs under -z); still hand back a buffer.
  result.data.reset(new (std::nothrow) uint8_t[bound > 0 ? bound : 1]);
  if (!result.data)
    return result;
  result.size = normalise_into(input, size, r, t, z, result.data.get());
  return result;
}
