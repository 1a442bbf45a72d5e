#include "normaliser/transform.h"

#include <bit>
#include <cstring>
#include <new>

// The block operations: SSE2 where the compiler targets it (every x86-64),
// otherwise eight bytes at a time in a plain 64-bit word. Defining
// TALVEN_PORTABLE_SCAN selects the word version anywhere, so that it is tested
// on x86 as well.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TALVEN_PORTABLE_SCAN)
#define TALVEN_SSE2_SCAN 1
#include <emmintrin.h>
#endif

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

int64_t next_tab_stop(int64_t column) {
  return (column | 7) + 1;
}

bool needs_attention(uint8_t byte) {
  return byte == kSpace || byte == kTab || byte == kCr || byte == kLf;
}

// Applies the end-of-file rule to the finished output; returns its new length.
size_t finish_end_of_file(uint8_t* output, size_t length, bool z) {
  if (z) {
    if (length == 0 || output[length - 1] != kEndOfFileByte)
      output[length++] = kEndOfFileByte;
    return length;
  }
  // A run of control-Z, or such a run followed by one final LF, is removed
  // again and again; the LF before such a run stays.
  while (length > 0 &&
         (output[length - 1] == kEndOfFileByte ||
          (length >= 2 && output[length - 1] == kLf && output[length - 2] == kEndOfFileByte))) {
    --length;
  }
  while (length > 0 && output[length - 1] == kEndOfFileByte)
    --length;
  return length;
}

#if defined(TALVEN_SSE2_SCAN)

// A block is 16 bytes; a mask holds one bit per byte, the first byte lowest.
constexpr size_t kBlock = 16;
using Mask = uint32_t;

__m128i load_block(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store_block(uint8_t* p, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
}
__m128i splat(uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
__m128i equal(__m128i block, uint8_t byte) {
  return _mm_cmpeq_epi8(block, splat(byte));
}
Mask mask_of(__m128i flags) {
  return static_cast<Mask>(_mm_movemask_epi8(flags));
}
size_t first_in(Mask mask) {
  return static_cast<size_t>(std::countr_zero(mask));
}

__m128i special(__m128i block) {
  return _mm_or_si128(_mm_or_si128(equal(block, kSpace), equal(block, kTab)),
                      _mm_or_si128(equal(block, kCr), equal(block, kLf)));
}

// The bytes of p[0..16) that need attention; p[16] is read too. A blank
// followed by a visible byte needs none: with nothing pending it is written as
// it stands under every setting, so the words of a line copy as one run.
Mask attention_mask(const uint8_t* p) {
  __m128i block = load_block(p);
  __m128i lone_blank = _mm_andnot_si128(special(load_block(p + 1)), equal(block, kSpace));
  return mask_of(_mm_andnot_si128(lone_blank, special(block)));
}

// The bytes of p[0..16) that are not blanks.
Mask not_blank_mask(const uint8_t* p) {
  return mask_of(equal(load_block(p), kSpace)) ^ 0xFFFFu;
}

void copy_block(uint8_t* to, const uint8_t* from) {
  store_block(to, load_block(from));
}

void fill(uint8_t* to, uint8_t byte, size_t count) {
  __m128i block = splat(byte);
  for (size_t done = 0; done < count; done += kBlock)
    store_block(to + done, block);
}

TextCounts count_blocks(const uint8_t* data, size_t blocks) {
  TextCounts counts;
  const __m128i zero = _mm_setzero_si128();
  __m128i cr = zero, lf = zero, tab = zero;
  while (blocks > 0) {
    // Byte counters hold at most 255 before they are summed into 64 bits.
    size_t chunk = blocks < 255 ? blocks : 255;
    __m128i cr8 = zero, lf8 = zero, tab8 = zero;
    for (size_t b = 0; b < chunk; ++b, data += kBlock) {
      __m128i block = load_block(data);
      cr8 = _mm_sub_epi8(cr8, equal(block, kCr));
      lf8 = _mm_sub_epi8(lf8, equal(block, kLf));
      tab8 = _mm_sub_epi8(tab8, equal(block, kTab));
    }
    cr = _mm_add_epi64(cr, _mm_sad_epu8(cr8, zero));
    lf = _mm_add_epi64(lf, _mm_sad_epu8(lf8, zero));
    tab = _mm_add_epi64(tab, _mm_sad_epu8(tab8, zero));
    blocks -= chunk;
  }
  auto sum = [](__m128i halves) {
    uint64_t lanes[2];
    std::memcpy(lanes, &halves, sizeof lanes);
    return lanes[0] + lanes[1];
  };
  counts.cr = sum(cr);
  counts.lf = sum(lf);
  counts.tab = sum(tab);
  return counts;
}

#else  // eight bytes in a 64-bit word

// A block is 8 bytes; a mask holds the top bit of each byte that qualifies.
constexpr size_t kBlock = 8;
using Mask = uint64_t;
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;

uint64_t load_word(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}

// Exact for every byte: no carry crosses from one byte into the next.
Mask equal(uint64_t word, uint8_t byte) {
  uint64_t x = word ^ (kOnes * byte);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}

size_t first_in(Mask mask) {
  int bit =
      std::endian::native == std::endian::little ? std::countr_zero(mask) : std::countl_zero(mask);
  return static_cast<size_t>(bit) / 8;
}

Mask special(uint64_t word) {
  return equal(word, kSpace) | equal(word, kTab) | equal(word, kCr) | equal(word, kLf);
}

// See the SSE2 version: a blank followed by a visible byte needs no attention.
Mask attention_mask(const uint8_t* p) {
  uint64_t word = load_word(p);
  Mask lone_blank = equal(word, kSpace) & ~special(load_word(p + 1));
  return special(word) & ~lone_blank;
}

Mask not_blank_mask(const uint8_t* p) {
  return equal(load_word(p), kSpace) ^ (kOnes << 7);
}

void copy_block(uint8_t* to, const uint8_t* from) {
  std::memcpy(to, from, kBlock);
}

void fill(uint8_t* to, uint8_t byte, size_t count) {
  uint64_t word = kOnes * byte;
  for (size_t done = 0; done < count; done += kBlock)
    std::memcpy(to + done, &word, kBlock);
}

TextCounts count_blocks(const uint8_t* data, size_t blocks) {
  TextCounts counts;
  for (size_t b = 0; b < blocks; ++b, data += kBlock) {
    uint64_t word = load_word(data);
    counts.cr += static_cast<uint64_t>(std::popcount(equal(word, kCr)));
    counts.lf += static_cast<uint64_t>(std::popcount(equal(word, kLf)));
    counts.tab += static_cast<uint64_t>(std::popcount(equal(word, kTab)));
  }
  return counts;
}

#endif

// Copies bytes from `from` to `to` up to the first that needs attention, or
// to the end; returns how many. Whole blocks are stored before they are
// looked at, so up to a block past the copied bytes is written too.
size_t copy_visible_run(const uint8_t* from, size_t size, uint8_t* to) {
  size_t done = 0;
  while (size - done > kBlock) {  // the mask reads one byte past the block
    copy_block(to + done, from + done);
    Mask mask = attention_mask(from + done);
    if (mask != 0)
      return done + first_in(mask);
    done += kBlock;
  }
  while (done < size && !needs_attention(from[done])) {
    to[done] = from[done];
    ++done;
  }
  return done;
}

// The number of blanks at the start of p[0..size).
size_t blank_run(const uint8_t* p, size_t size) {
  size_t done = 0;
  while (size - done >= kBlock) {
    Mask mask = not_blank_mask(p + done);
    if (mask != 0)
      return done + first_in(mask);
    done += kBlock;
  }
  while (done < size && p[done] == kSpace)
    ++done;
  return done;
}

// Writes the pending blank columns from `column` to `to_column` as the rules
// for +t and -t say; returns the new write position.
size_t write_pending(uint8_t* output, size_t out, int64_t column, int64_t to_column, bool t) {
  if (t && to_column - column >= 2 && next_tab_stop(column) <= to_column) {
    // One tab per tab stop up to the last one at or before `to_column`.
    int64_t last_stop = to_column & ~int64_t{7};
    size_t tabs = static_cast<size_t>((last_stop - (column & ~int64_t{7})) / 8);
    fill(output + out, kTab, tabs);
    out += tabs;
    column = last_stop;
  }
  size_t blanks = static_cast<size_t>(to_column - column);
  fill(output + out, kSpace, blanks);
  return out + blanks;
}

}  // namespace

TextCounts count_text(const uint8_t* data, size_t size) {
  size_t blocks = size / kBlock;
  TextCounts counts = count_blocks(data, blocks);
  for (size_t i = blocks * kBlock; i < size; ++i) {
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
  size_t in = 0;
  size_t out = 0;
  // Where the bytes written for this line reach. While copying it is also the
  // input column: nothing is pending between runs.
  int64_t column = 0;
  for (;;) {
    size_t run = copy_visible_run(input + in, size - in, output + out);
    in += run;
    out += run;
    column += static_cast<int64_t>(run);
    if (in == size)
      break;

    // Blanks, tabs, CRs and line ends up to the next visible byte. The blank
    // columns they leave pending are written only if such a byte follows.
    int64_t in_column = column;
    do {
      uint8_t byte = input[in];
      if (byte == kSpace) {
        size_t blanks = blank_run(input + in, size - in);
        in_column += static_cast<int64_t>(blanks);
        in += blanks;
      } else if (byte == kTab) {
        in_column = next_tab_stop(in_column);
        ++in;
      } else if (byte == kCr) {
        ++in;
      } else if (byte == kLf) {
        if (r)
          output[out++] = kCr;
        output[out++] = kLf;
        in_column = 0;
        column = 0;
        ++in;
      } else {
        break;
      }
    } while (in < size);
    if (in == size)
      break;
    out = write_pending(output, out, column, in_column, t);
    column = in_column;
  }
  return finish_end_of_file(output, out, z);
}

size_t normalise_reference(const uint8_t* input, size_t size, bool r, bool t, bool z,
                           uint8_t* output) {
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
  if (bound > SIZE_MAX - kOutputSlack)
    return result;
  result.data.reset(new (std::nothrow) uint8_t[bound + kOutputSlack]);
  if (!result.data)
    return result;
  result.size = normalise_into(input, size, r, t, z, result.data.get());
  return result;
}
