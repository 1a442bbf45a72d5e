#include "normaliser/transform.h"

#include <algorithm>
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

bool is_blank(uint8_t byte) {
  return byte == kSpace || byte == kTab;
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
    while (length > 0 && is_blank(output[length - 1]))
      --length;
    if (length == before)
      return length;
  }
}

// Block operations. `Bytes` holds a block with a flag per byte, `Mask` packs
// those flags so that first_in and last_in give byte positions.
#if defined(TALVEN_SSE2_SCAN)

constexpr size_t kBlock = 16;
using Bytes = __m128i;  // a flag is 0xFF
using Mask = uint32_t;  // bit i for byte i
constexpr Mask kWholeBlock = 0xFFFF;

Bytes load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
void store(uint8_t* p, Bytes block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), block);
}
Bytes splat(uint8_t byte) {
  return _mm_set1_epi8(static_cast<char>(byte));
}
Bytes equal(Bytes block, uint8_t byte) {
  return _mm_cmpeq_epi8(block, splat(byte));
}
Bytes either(Bytes a, Bytes b) {
  return _mm_or_si128(a, b);
}
Bytes both(Bytes a, Bytes b) {
  return _mm_and_si128(a, b);
}
Bytes but_not(Bytes a, Bytes b) {
  return _mm_andnot_si128(b, a);
}
Mask mask_of(Bytes flags) {
  return static_cast<Mask>(_mm_movemask_epi8(flags));
}
size_t first_in(Mask mask) {
  return static_cast<size_t>(std::countr_zero(mask));
}
size_t last_in(Mask mask) {
  return static_cast<size_t>(31 - std::countl_zero(mask));
}
// The last `count` bytes of a block, 0 < count < kBlock.
Mask last_bytes(size_t count) {
  return (kWholeBlock << (kBlock - count)) & kWholeBlock;
}

TextCounts count_blocks(const uint8_t* data, size_t blocks) {
  TextCounts counts;
  const Bytes zero = _mm_setzero_si128();
  Bytes cr = zero, lf = zero, tab = zero;
  while (blocks > 0) {
    // Byte counters hold at most 255 before they are summed into 64 bits.
    size_t chunk = blocks < 255 ? blocks : 255;
    Bytes cr8 = zero, lf8 = zero, tab8 = zero;
    for (size_t b = 0; b < chunk; ++b, data += kBlock) {
      Bytes block = load(data);
      cr8 = _mm_sub_epi8(cr8, equal(block, kCr));
      lf8 = _mm_sub_epi8(lf8, equal(block, kLf));
      tab8 = _mm_sub_epi8(tab8, equal(block, kTab));
    }
    cr = _mm_add_epi64(cr, _mm_sad_epu8(cr8, zero));
    lf = _mm_add_epi64(lf, _mm_sad_epu8(lf8, zero));
    tab = _mm_add_epi64(tab, _mm_sad_epu8(tab8, zero));
    blocks -= chunk;
  }
  auto sum = [](Bytes halves) {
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

constexpr size_t kBlock = 8;
using Bytes = uint64_t;  // a flag is 0x80
using Mask = uint64_t;   // the flags as they stand
constexpr uint64_t kOnes = 0x0101010101010101u;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Fu;
constexpr bool kLittleEndian = std::endian::native == std::endian::little;
constexpr Mask kWholeBlock = kOnes << 7;

Bytes load(const uint8_t* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  return word;
}
void store(uint8_t* p, Bytes block) {
  std::memcpy(p, &block, sizeof block);
}
Bytes splat(uint8_t byte) {
  return kOnes * byte;
}
// Exact for every byte: no carry crosses from one byte into the next.
Bytes equal(Bytes block, uint8_t byte) {
  uint64_t x = block ^ splat(byte);
  return ~(((x & kLow7) + kLow7) | x | kLow7);
}
Bytes either(Bytes a, Bytes b) {
  return a | b;
}
Bytes both(Bytes a, Bytes b) {
  return a & b;
}
Bytes but_not(Bytes a, Bytes b) {
  return a & ~b;
}
Mask mask_of(Bytes flags) {
  return flags;
}
size_t first_in(Mask mask) {
  int bit = kLittleEndian ? std::countr_zero(mask) : std::countl_zero(mask);
  return static_cast<size_t>(bit) / 8;
}
size_t last_in(Mask mask) {
  int bit = kLittleEndian ? 63 - std::countl_zero(mask) : 63 - std::countr_zero(mask);
  return static_cast<size_t>(bit) / 8;
}

// The last `count` bytes of a block, 0 < count < kBlock.
Mask last_bytes(size_t count) {
  uint64_t shift = 8 * (kBlock - count);
  return kWholeBlock & (kLittleEndian ? ~uint64_t{0} << shift : ~uint64_t{0} >> shift);
}

TextCounts count_blocks(const uint8_t* data, size_t blocks) {
  TextCounts counts;
  for (size_t b = 0; b < blocks; ++b, data += kBlock) {
    Bytes block = load(data);
    counts.cr += static_cast<uint64_t>(std::popcount(equal(block, kCr)));
    counts.lf += static_cast<uint64_t>(std::popcount(equal(block, kLf)));
    counts.tab += static_cast<uint64_t>(std::popcount(equal(block, kTab)));
  }
  return counts;
}

#endif

// The fast pass copies the input as it stands wherever the output is the same
// byte for byte, which in most text is nearly everywhere, and stops only where
// it may differ. Blanks it has copied count as pending until a visible byte
// follows them: when a line end, a tab or the end of the input comes first,
// they are taken back off the output. R and T are the settings r and t.
//
// Under +t it stops at every TAB, CR and LF, and at a blank that another blank
// or a tab follows: such runs may become tabs, and after a line end it goes on
// through the next line's indentation. Under -t blank runs stay as they are,
// and it stops at a TAB, and under +r at a CR unless an LF follows it and no
// blank precedes it and at an LF unless a CR precedes it; under -r at every CR
// and at an LF that a blank precedes.
template <bool R, bool T>
bool stops_at(const uint8_t* input, size_t at, size_t size) {
  uint8_t before = at > 0 ? input[at - 1] : 0;
  uint8_t after = at + 1 < size ? input[at + 1] : 0;
  switch (input[at]) {
    case kTab:
      return true;
    case kCr:
      return T || !R || after != kLf || is_blank(before);
    case kLf:
      return T || (R ? before != kCr : is_blank(before));
    case kSpace:
      return T && is_blank(after);
    default:
      return false;
  }
}

// The same rules for the bytes p[0..kBlock), reading p[-1] and p[kBlock] too.
template <bool R, bool T>
Mask stops_in_block(const uint8_t* p) {
  Bytes here = load(p), after = load(p + 1);
  Bytes cr = equal(here, kCr), lf = equal(here, kLf);
  Bytes stops = equal(here, kTab);
  if (T) {
    Bytes blank_after = either(equal(after, kSpace), equal(after, kTab));
    stops = either(either(stops, cr), either(lf, both(equal(here, kSpace), blank_after)));
  } else {
    Bytes before = load(p - 1);
    Bytes blank_before = either(equal(before, kSpace), equal(before, kTab));
    if (R) {
      stops = either(stops, but_not(cr, but_not(equal(after, kLf), blank_before)));
      stops = either(stops, but_not(lf, equal(before, kCr)));
    } else {
      stops = either(stops, either(cr, both(lf, blank_before)));
    }
  }
  return mask_of(stops);
}

// Under -r -t, the CRs of CR LF pairs that no blank precedes: the block copy
// leaves them out rather than stopping at each line end. Bytes as for
// stops_in_block.
template <bool R, bool T>
Mask dropped_in_block(const uint8_t* p) {
  if (R || T)
    return 0;
  Bytes before = load(p - 1);
  Bytes blank_before = either(equal(before, kSpace), equal(before, kTab));
  return mask_of(but_not(both(equal(load(p), kCr), equal(load(p + 1), kLf)), blank_before));
}

// Copies input[in..) to `to` up to the first byte the pass stops at, or to the
// end; returns how many input bytes it took and sets `*wrote` to how many it
// wrote (fewer where it left out the CR of a CR LF pair). Whole blocks are
// stored before they are looked at, so up to a block past the copied bytes is
// written too.
template <bool R, bool T>
size_t copy_run(const uint8_t* input, size_t in, size_t size, uint8_t* to, size_t* wrote) {
  size_t done = 0;
  size_t out = 0;
  *wrote = 0;
  if (in == 0 && size > 0) {  // the blocks read the byte before theirs
    if (stops_at<R, T>(input, 0, size))
      return 0;
    to[0] = input[0];
    done = out = 1;
  }
  const uint8_t* from = input + in;
  size_t left = size - in;
  while (left - done > kBlock) {
    Bytes block = load(from + done);
    store(to + out, block);
    Mask stops = stops_in_block<R, T>(from + done);
    Mask dropped = dropped_in_block<R, T>(from + done);
    if (dropped != 0) {
      stops &= ~dropped;
      // One CR is left out by storing the rest of the block over it; a second
      // one, or one whose rest would be read past the input, is a stop.
      size_t cr = first_in(dropped);
      Mask others = dropped & (dropped - 1);
      if (others != 0)
        stops |= others & (~others + 1);
      if (left - done <= 2 * kBlock)
        stops |= dropped;
      if (stops == 0 || first_in(stops) > cr) {
        store(to + out + cr, load(from + done + cr + 1));
        size_t took = stops != 0 ? first_in(stops) : kBlock;
        done += took;
        out += took - 1;
        if (stops != 0)
          break;
        continue;
      }
    }
    if (stops != 0) {
      done += first_in(stops);
      out += first_in(stops);
      break;
    }
    done += kBlock;
    out += kBlock;
  }
  if (left - done <= kBlock) {
    while (done < left && !stops_at<R, T>(input, in + done, size))
      to[out++] = from[done++];
  }
  *wrote = out;
  return done;
}

// The number of blanks at the start of p[0..size).
size_t blank_run(const uint8_t* p, size_t size) {
  size_t done = 0;
  while (size - done >= kBlock) {
    Mask others = mask_of(equal(load(p + done), kSpace)) ^ kWholeBlock;
    if (others != 0)
      return done + first_in(others);
    done += kBlock;
  }
  while (done < size && p[done] == kSpace)
    ++done;
  return done;
}

// Where the line that output[..to) ends in starts, looking back no further
// than `from`; `otherwise` when output[from..to) holds no LF.
int64_t line_start(const uint8_t* output, size_t from, size_t to, int64_t otherwise) {
  while (to - from >= kBlock) {
    to -= kBlock;
    Mask line_ends = mask_of(equal(load(output + to), kLf));
    if (line_ends != 0)
      return static_cast<int64_t>(to + last_in(line_ends) + 1);
  }
  if (to == from)
    return otherwise;
  if (to >= kBlock) {  // the rest in one block that ends at `to`
    Mask line_ends = mask_of(equal(load(output + to - kBlock), kLf)) & last_bytes(to - from);
    return line_ends != 0 ? static_cast<int64_t>(to - kBlock + last_in(line_ends) + 1) : otherwise;
  }
  while (to > from) {
    if (output[--to] == kLf)
      return static_cast<int64_t>(to + 1);
  }
  return otherwise;
}

// Writes `count` copies of `byte`. The first block is stored whatever the
// count, so that the usual short fill takes no branch.
void fill(uint8_t* to, uint8_t byte, size_t count) {
  Bytes block = splat(byte);
  store(to, block);
  for (size_t done = kBlock; done < count; done += kBlock)
    store(to + done, block);
}

// Writes the pending blank columns from `column` to `to_column` as the rules
// for +t and -t say; returns the new write position.
size_t write_pending(uint8_t* output, size_t out, int64_t column, int64_t to_column, bool t) {
  if (t && to_column - column >= 2) {
    // One tab per tab stop after `column` up to `to_column`, none when the run
    // reaches no stop.
    int64_t last_stop = to_column & ~int64_t{7};
    size_t tabs = static_cast<size_t>((last_stop - (column & ~int64_t{7})) / 8);
    fill(output + out, kTab, tabs);
    out += tabs;
    column = tabs > 0 ? last_stop : column;
  }
  size_t blanks = static_cast<size_t>(to_column - column);
  fill(output + out, kSpace, blanks);
  return out + blanks;
}

// The pass over input[0..size), which starts at `*column` of a line with
// nothing pending; `*column` is then where the output ends on its last line.
template <bool R, bool T>
size_t normalise_fast(const uint8_t* input, size_t size, uint8_t* output, int64_t* column_io) {
  size_t in = 0;
  size_t out = 0;
  // The output column is `out - line_ref`. Line ends that were copied as they
  // stand move the line start on unseen, so `line_ref` holds only for the
  // output up to `seen`, and a column is worked out only where one is needed.
  int64_t line_ref = -*column_io;
  size_t seen = 0;
  for (;;) {
    size_t wrote = 0;
    in += copy_run<R, T>(input, in, size, output + out, &wrote);
    out += wrote;
    if (in == size)
      break;

    // Blanks copied at the end of the output are pending: take them back.
    size_t blanks = 0;
    while (out > 0 && output[out - 1] == kSpace) {
      --out;
      ++blanks;
    }
    // Then go on through blanks, tabs, CRs and line ends to a visible byte.
    bool columns_known = false;
    int64_t column = 0;     // the output column, once known
    int64_t in_column = 0;  // the input column, once known
    auto know_columns = [&] {
      if (columns_known)
        return;
      line_ref = line_start(output, seen, out, line_ref);
      seen = out;
      column = static_cast<int64_t>(out) - line_ref;
      in_column = column + static_cast<int64_t>(blanks);
      columns_known = true;
    };
    while (in < size) {
      uint8_t byte = input[in];
      if (byte == kSpace) {
        size_t more = blank_run(input + in, size - in);
        in += more;
        if (columns_known) {
          in_column += static_cast<int64_t>(more);
        } else {
          blanks += more;
        }
      } else if (byte == kTab) {
        know_columns();
        in_column = next_tab_stop(in_column);
        ++in;
      } else if (byte == kCr) {
        ++in;
      } else if (byte == kLf) {
        // Pending blanks are dropped; the next line starts with nothing pending.
        if (R)
          output[out++] = kCr;
        output[out++] = kLf;
        ++in;
        line_ref = static_cast<int64_t>(out);
        seen = out;
        // The next line starts at column 0. Under -t its blank indentation and
        // text are copied as they stand; the rest is handled here.
        if (!T && in < size && input[in] != kTab && input[in] != kCr && input[in] != kLf)
          break;
        columns_known = true;
        column = 0;
        in_column = 0;
      } else {
        // A visible byte: the pending columns are written before it. Without a
        // tab among them, and with at most one under +t, they are blanks.
        if (T && blanks >= 2)
          know_columns();
        if (!columns_known) {
          fill(output + out, kSpace, blanks);
          out += blanks;
          break;
        }
        out = write_pending(output, out, column, in_column, T);
        // Tab-separated fields: a word and a tab, again and again. Each word
        // is copied with one block store and each tab turned into columns
        // here, rather than in a block copy that would stop at the next tab.
        int64_t at = in_column;  // both columns: nothing is pending
        bool tab_then_more = false;
        while (size - in > kBlock) {
          Bytes block = load(input + in);
          Mask special = mask_of(either(either(equal(block, kTab), equal(block, kSpace)),
                                        either(equal(block, kCr), equal(block, kLf))));
          size_t word = special != 0 ? first_in(special) : 0;
          if (word == 0 || input[in + word] != kTab)
            break;
          store(output + out, block);
          out += word;
          in += word;
          at += static_cast<int64_t>(word);
          int64_t to = at;
          while (in < size && input[in] == kTab) {
            to = next_tab_stop(to);
            ++in;
          }
          if (in == size || is_blank(input[in]) || input[in] == kCr || input[in] == kLf) {
            column = at;  // the general loop goes on with the columns known
            in_column = to;
            tab_then_more = true;
            break;
          }
          out = write_pending(output, out, at, to, T);
          at = to;
        }
        line_ref = static_cast<int64_t>(out) - at;
        seen = out;
        if (!tab_then_more)
          break;
      }
    }
  }
  // Blanks that end the input are pending and dropped.
  while (out > 0 && output[out - 1] == kSpace)
    --out;
  *column_io = static_cast<int64_t>(out) - line_start(output, seen, out, line_ref);
  return out;
}

using Pass = size_t (*)(const uint8_t*, size_t, uint8_t*, int64_t*);

Pass pass_for(bool r, bool t) {
  return r ? (t ? normalise_fast<true, true> : normalise_fast<true, false>)
           : (t ? normalise_fast<false, true> : normalise_fast<false, false>);
}

bool is_blank_or_cr(uint8_t byte) {
  return byte == kSpace || byte == kTab || byte == kCr;
}

// Whether the end-of-file rule of -z can never take `byte` off the end of the
// output, `before` being the byte in front of it (0 at the start): it takes
// back control-Z, blanks and a line end that follows a control-Z, and stops at
// anything else.
bool survives_minus_z(uint8_t byte, uint8_t before) {
  return !(byte == kEndOfFileByte || is_blank(byte) || (byte == kLf && before == kEndOfFileByte));
}

// The output on its way to the sink: buffer[0..fill) follows the `handed`
// bytes already handed over, the last of which was `last_handed`.
struct Stream {
  uint8_t* buffer;
  size_t usable;    // the buffer less the slack the pass may write past its output
  size_t min_step;  // below this many input bytes per block, the buffer is emptied first
  size_t growth;    // how many output bytes one input byte can give at most
  bool z;
  const OutputSink* sink;
  size_t fill = 0;
  uint64_t handed = 0;
  uint8_t last_handed = 0;
  uint64_t keep = 0;  // under -z, the output up to here survives the end-of-file rule
  int error = 0;

  uint8_t before(size_t at) const { return at > 0 ? buffer[at - 1] : last_handed; }

  // Notes buffer[from..fill) as written.
  void wrote(size_t from) {
    if (z)
      return;
    for (size_t at = fill; at > from; --at) {
      if (survives_minus_z(buffer[at - 1], before(at - 1))) {
        keep = handed + at;
        return;
      }
    }
  }

  // Hands over the buffer's bytes but, under -z, a tail that the end-of-file
  // rule may still take back, as long as enough room stays beside it.
  void empty_buffer() {
    size_t give = fill;
    if (!z) {
      size_t kept = keep > handed ? static_cast<size_t>(keep - handed) : 0;
      if ((usable - (fill - kept)) / growth >= min_step)
        give = kept;
    }
    if (give == 0)
      return;
    error = (*sink)(handed, buffer, give);
    last_handed = buffer[give - 1];
    handed += give;
    fill -= give;
    std::memmove(buffer, buffer + give, fill);
  }

  // Writes `count` copies of `byte`, emptying the buffer as it fills.
  void write_run(uint8_t byte, uint64_t count) {
    while (count > 0 && error == 0) {
      if (fill == usable) {
        empty_buffer();
        continue;
      }
      size_t n = static_cast<size_t>(std::min<uint64_t>(usable - fill, count));
      std::memset(buffer + fill, byte, n);
      fill += n;
      wrote(fill - n);
      count -= n;
    }
  }
};

}  // namespace

StreamedText normalise_stream(const uint8_t* input, size_t size, const TextCounts& counts, bool r,
                              bool t, bool z, uint8_t* buffer, size_t buffer_size,
                              const OutputSink& sink) {
  // A block of n input bytes gives at most n output bytes, 2n under +r where
  // an LF gains a CR, and 8n where a tab becomes 8 blanks.
  size_t growth = counts.tab > 0 ? 8 : r ? 2 : 1;
  Stream out{buffer, buffer_size - kOutputSlack, 0, growth, z, &sink};
  out.min_step = std::max<size_t>(1, out.usable / (8 * growth));
  bool whole = output_bound(size, counts, z) <= out.usable;
  Pass pass = pass_for(r, t);
  int64_t column = 0;
  size_t in = 0;
  while (in < size && out.error == 0) {
    size_t step = whole ? size : (out.usable - out.fill) / growth;
    if (step < std::min(out.min_step, size - in)) {
      out.empty_buffer();
      continue;
    }
    size_t end = in + std::min(step, size - in);
    // Cut after the last line end or visible byte, where nothing is pending;
    // blanks at the very end are the pass's to drop.
    size_t cut = end;
    if (end < size) {
      while (cut > in && is_blank_or_cr(input[cut - 1]))
        --cut;
    }
    if (cut > in) {
      size_t from = out.fill;
      out.fill += pass(input + in, cut - in, buffer + from, &column);
      out.wrote(from);
      in = cut;
      continue;
    }
    // More than a block of blanks and CRs: their columns are pending, written
    // only if a visible byte follows them on the line, as the pass would.
    int64_t from = column & 7, to = from;
    while (in < size && is_blank_or_cr(input[in])) {
      if (input[in] == kSpace)
        ++to;
      else if (input[in] == kTab)
        to = next_tab_stop(to);
      ++in;
    }
    if (in == size || input[in] == kLf)
      continue;
    int64_t tabs = 0, blanks = to - from;
    if (t && to - from >= 2) {
      int64_t last_stop = to & ~int64_t{7};
      tabs = (last_stop - (from & ~int64_t{7})) / 8;
      if (tabs > 0)
        blanks = to - last_stop;
    }
    out.write_run(kTab, static_cast<uint64_t>(tabs));
    out.write_run(kSpace, static_cast<uint64_t>(blanks));
    column = to;
  }
  if (out.error != 0)
    return {out.error, 0};
  uint64_t length;
  if (z) {
    length = out.handed + out.fill;
    if (length == 0 || out.before(out.fill) != kEndOfFileByte) {
      out.buffer[out.fill++] = kEndOfFileByte;  // within the slack
      ++length;
    }
  } else {
    length = out.keep;
    out.fill = out.keep > out.handed ? static_cast<size_t>(out.keep - out.handed) : 0;
  }
  if (out.fill > 0)
    out.error = sink(out.handed, buffer, out.fill);
  return {out.error, out.error == 0 ? length : 0};
}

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
  int64_t column = 0;
  return finish_end_of_file(output, pass_for(r, t)(input, size, output, &column), z);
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
