#include "normaliser/transform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>
#include <utility>

// The block operations: each set is built in a namespace of its own and
// chosen at run time. Eight bytes at a time in a plain 64-bit word (word)
// builds anywhere; SSE2 (sse2) where the compiler targets it, as on every
// x86-64. Defining TALVEN_PORTABLE_SCAN builds the word blocks alone, as a
// host without SSE2 would.
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TALVEN_PORTABLE_SCAN)
#define TALVEN_HAS_SSE2 1
#include <emmintrin.h>
#endif
// Where the compiler can build for AVX-512 and AVX2 too, those passes are
// built as well.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TALVEN_PORTABLE_SCAN)
#define TALVEN_HAS_AVX 1
#include <immintrin.h>
#endif

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

bool is_blank(uint8_t byte) {
  return byte == kSpace || byte == kTab;
}

// Applies the end-of-file rule to the finished output; returns its new length.
size_t finish_end_of_file(const TextRules& rules, uint8_t* output, size_t length) {
  if (rules.end_of_file == EndOfFile::Ensure) {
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

// The pass as one set of block operations builds it: over a text that starts
// at `*column` of a line with nothing pending; `*column` is then where the
// output ends on its last line.
using Pass = size_t (*)(const uint8_t*, size_t, uint8_t*, int64_t*);

constexpr size_t kLineEndRules = 2;  // LineEnds
constexpr size_t kTabRules = 2;      // TabRule, as the fast pass takes them

struct Kernel {
  const char* name;  // of the instruction set
  size_t width;      // of a block, in bytes
  TextCounts (*count)(const uint8_t* data, size_t size);
  Pass passes[kLineEndRules][kTabRules];  // by the line ends, then the tab rule
};

}  // namespace

namespace word {
namespace {
#include "normaliser/transform_pass.inc"
}  // namespace
}  // namespace word

#if defined(TALVEN_HAS_SSE2)
namespace sse2 {
namespace {
#define TALVEN_SSE2_BLOCKS 1
#include "normaliser/transform_pass.inc"
#undef TALVEN_SSE2_BLOCKS
}  // namespace
}  // namespace sse2
#endif

#if defined(TALVEN_HAS_AVX)
// The same pass in 64-byte blocks, built for processors with AVX-512 byte
// operations, and in 32-byte blocks for those with AVX2, each chosen at run
// time only where the processor has its operations.
#if defined(__clang__)
#pragma clang attribute push( \
    __attribute__((target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx512f,avx512bw,avx512vbmi2,bmi,bmi2,popcnt")
#endif
namespace avx512 {
namespace {
#define TALVEN_AVX512_BLOCKS 1
#include "normaliser/transform_pass.inc"
#undef TALVEN_AVX512_BLOCKS
}  // namespace
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx2,bmi,bmi2,popcnt"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx2,bmi,bmi2,popcnt")
#endif
namespace avx2 {
namespace {
#define TALVEN_AVX2_BLOCKS 1
#include "normaliser/transform_pass.inc"
#undef TALVEN_AVX2_BLOCKS
}  // namespace
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

// The widest pass this build and processor have whose blocks are at most
// `widest` bytes, or the narrowest of all.
const Kernel* kernel_for(size_t widest) {
#if defined(TALVEN_HAS_AVX)
  __builtin_cpu_init();  // this may run before the run-time library's own set-up
  bool bit_operations = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
                        __builtin_cpu_supports("popcnt");
  if (widest >= avx512::kKernel.width && bit_operations && __builtin_cpu_supports("avx512f") &&
      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vbmi2"))
    return &avx512::kKernel;
  if (widest >= avx2::kKernel.width && bit_operations && __builtin_cpu_supports("avx2"))
    return &avx2::kKernel;
#endif
#if defined(TALVEN_HAS_SSE2)
  if (widest >= sse2::kKernel.width)
    return &sse2::kKernel;
#endif
  (void)widest;  // where only the word blocks are built
  return &word::kKernel;
}

const Kernel* g_kernel = kernel_for(SIZE_MAX);

}  // namespace

size_t use_block_width(size_t widest) {
  g_kernel = kernel_for(widest);
  return g_kernel->width;
}

namespace {

Pass pass_for(const TextRules& rules) {
  return g_kernel->passes[static_cast<size_t>(rules.line_ends)][static_cast<size_t>(rules.tabs)];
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

// Below this many input bytes per block, the streamed pass empties its buffer
// first: an eighth of what the buffer can take.
constexpr size_t kStepsPerBuffer = 8;

// The output on its way to the sink: buffer[0..fill) follows the `handed`
// bytes already handed over, the last of which was `last_handed`.
struct Stream {
  uint8_t* buffer;
  uint8_t* other;   // null, or the buffer the next bytes go to once these are handed over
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
    if (other == nullptr) {
      std::memmove(buffer, buffer + give, fill);
      return;
    }
    // The bytes handed over stay untouched while the sink may still write them.
    std::memcpy(other, buffer + give, fill);
    std::swap(buffer, other);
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

size_t max_growth(const TextRules& rules, const TextCounts& counts) {
  // A block of n input bytes gives at most n output bytes, 2n where an LF
  // gains a CR, and n tab stops' width of blanks where a tab becomes them.
  if (counts.tab > 0)
    return static_cast<size_t>(rules.tab_stops.width);
  return rules.line_ends == LineEnds::CrLf ? 2 : 1;
}

StreamedText normalise_stream(const TextRules& rules, const uint8_t* input, size_t size,
                              const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                              size_t buffer_size, const OutputSink& sink) {
  const TabStops stops = rules.tab_stops;
  bool z = rules.end_of_file == EndOfFile::Ensure;
  size_t growth = max_growth(rules, counts);
  Stream out{buffer, second_buffer, buffer_size - kOutputSlack, 0, growth, z, &sink};
  out.min_step = std::max<size_t>(1, out.usable / (kStepsPerBuffer * growth));
  bool whole = output_bound(rules, size, counts) <= out.usable;
  Pass pass = pass_for(rules);
  int64_t column = 0;
  size_t in = 0;
  while (in < size && out.error == 0) {
    size_t step = whole ? size : (out.usable - out.fill) / growth;
    if (step < std::min(out.min_step, size - in)) {
      out.empty_buffer();
      continue;
    }
    size_t end = in + std::min(step, size - in);
    // Split after the last line end or visible byte, where nothing is
    // pending; blanks at the very end are the pass's to drop.
    size_t split = end;
    if (end < size) {
      while (split > in && is_blank_or_cr(input[split - 1]))
        --split;
    }
    if (split > in) {
      size_t from = out.fill;
      out.fill += pass(input + in, split - in, out.buffer + from, &column);
      out.wrote(from);
      in = split;
      continue;
    }
    // More than a block of blanks and CRs: their columns are pending, written
    // only if a visible byte follows them on the line, as the pass would.
    int64_t from = stops.past_stop(column), to = from;
    while (in < size && is_blank_or_cr(input[in])) {
      if (input[in] == kSpace)
        ++to;
      else if (input[in] == kTab)
        to = stops.next_stop(to);
      ++in;
    }
    if (in == size || input[in] == kLf)
      continue;
    int64_t tabs = 0, blanks = to - from;
    if (rules.tabs == TabRule::Compress && to - from >= 2) {
      tabs = stops.stops_between(from, to);
      if (tabs > 0)
        blanks = stops.past_stop(to);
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
    out.error = sink(out.handed, out.buffer, out.fill);
  return {out.error, out.error == 0 ? length : 0};
}

size_t piece_limit(const TextRules& rules, const TextCounts& counts, size_t buffer_size) {
  return (buffer_size - kOutputSlack) / max_growth(rules, counts);
}

size_t piece_end(const TextRules&, const uint8_t* input, size_t from, size_t limit) {
  size_t end = limit;
  while (end > from + 1) {
    if (input[end - 1] != kLf) {
      --end;
      continue;
    }
    // The pass drops the blanks and CRs before a line end: the byte before
    // them is the one the output has before it.
    size_t at = end - 1;
    while (at > from && is_blank_or_cr(input[at - 1]))
      --at;
    if (at > from && input[at - 1] != kEndOfFileByte)
      return end;
    end = at;
  }
  return from;
}

size_t normalise_piece(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output) {
  int64_t column = 0;
  return pass_for(rules)(input, size, output, &column);
}

TextCounts count_text(const uint8_t* data, size_t size) {
  TextCounts counts = g_kernel->count(data, size);
  counts.eof = size > 0 && data[size - 1] == kEndOfFileByte;
  return counts;
}

uint64_t output_bound(const TextRules& rules, uint64_t size, const TextCounts& counts) {
  uint64_t widest_tab = static_cast<uint64_t>(rules.tab_stops.width);
  return size - counts.cr + counts.lf + (widest_tab - 1) * counts.tab +
         (rules.end_of_file == EndOfFile::Ensure ? 1 : 0);
}

size_t normalise_into(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output) {
  int64_t column = 0;
  return finish_end_of_file(rules, output, pass_for(rules)(input, size, output, &column));
}

size_t normalise_reference(const TextRules& rules, const uint8_t* input, size_t size,
                           uint8_t* output) {
  const TabStops stops = rules.tab_stops;
  bool compress = rules.tabs == TabRule::Compress;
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
        in_column = stops.next_stop(in_column);
        break;
      case kCr:
        break;
      case kLf:
        if (rules.line_ends == LineEnds::CrLf)
          output[out++] = kCr;
        output[out++] = kLf;
        in_column = 0;
        out_column = 0;
        break;
      default:
        if (compress && in_column - out_column >= 2 && stops.next_stop(out_column) <= in_column) {
          do {
            output[out++] = kTab;
            out_column = stops.next_stop(out_column);
          } while (stops.next_stop(out_column) <= in_column);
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
  return finish_end_of_file(rules, output, out);
}

TextBuffer normalise_text(const TextRules& rules, const uint8_t* input, size_t size,
                          const TextCounts& counts) {
  TextBuffer result;
  uint64_t bound = output_bound(rules, size, counts);
  if (bound > SIZE_MAX - kOutputSlack)
    return result;
  result.data.reset(new (std::nothrow) uint8_t[bound + kOutputSlack]);
  if (!result.data)
    return result;
  result.size = normalise_into(rules, input, size, result.data.get());
  return result;
}
