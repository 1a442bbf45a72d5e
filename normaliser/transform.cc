#include "normaliser/transform.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <utility>

#include "normaliser/blank_columns.h"

// The block operations: each set in a header and a namespace of its own,
// the pass built on each, and one chosen at run time. Eight bytes at a time
// in a plain 64-bit word (word) builds anywhere; SSE2 (sse2) where the
// compiler targets it, as on every x86-64, and where it can build for
// AVX-512 and AVX2 too, those passes as well. Defining TALVEN_PORTABLE_SCAN
// builds the word blocks alone, as a host without SSE2 would.
#include "normaliser/blocks_word.h"
#if (defined(__SSE2__) || defined(_M_X64)) && !defined(TALVEN_PORTABLE_SCAN)
#define TALVEN_HAS_SSE2 1
#include "normaliser/blocks_sse2.h"
#endif
#if defined(__x86_64__) && defined(__GNUC__) && !defined(TALVEN_PORTABLE_SCAN)
#define TALVEN_HAS_AVX 1
#include "normaliser/blocks_avx2.h"
#include "normaliser/blocks_avx512.h"
#endif

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

bool is_blank(uint8_t byte) {
  return byte == kSpace || byte == kTab;
}

bool is_blank_or_cr(uint8_t byte) {
  return byte == kSpace || byte == kTab || byte == kCr;
}

// The pass as one set of block operations builds it, over input[0..size),
// which starts where `*state` says with nothing pending; `*state` then says
// where it ended. For the passes that rewrite every blank run, the state is
// the column on the line; for those that keep tabs, 0 at a line start and
// otherwise not.
using Pass = size_t (*)(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output,
                        int64_t* state);

// What the passes that keep tabs do to a line's indentation.
enum class Lead : uint8_t {
  Kept,      // TabRule::Keep
  Expand,    // TabScope::Indentation with TabRule::Expand
  Compress,  // TabScope::Indentation with TabRule::Compress
};

constexpr size_t kLineEndRules = 2;  // LineEnds
constexpr size_t kColumnRules = 2;   // TabRule::Expand and TabRule::Compress
constexpr size_t kLeadRules = 3;     // Lead

struct Kernel {
  const char* name;         // of the instruction set
  size_t width;             // of a block, in bytes
  bool (*processor_has)();  // the instructions its blocks use
  TextCounts (*count)(const uint8_t* data, size_t size);
  // Every blank run rewritten, by the line ends and then Expand or Compress:
  // with stops every kDefaultTabWidth columns, and at any width.
  Pass everywhere[kLineEndRules][kColumnRules];
  Pass everywhere_any_width[kLineEndRules][kColumnRules];
  // Tabs kept, by the line ends and then what becomes of the indentation.
  Pass kept[kLineEndRules][kLeadRules];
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
#include "normaliser/transform_pass.inc"
}  // namespace
}  // namespace sse2
#endif

#if defined(TALVEN_HAS_AVX)
// The pass in 64-byte and in 32-byte blocks, built for the instructions their
// block operations use, as their headers list them.
TALVEN_TARGET_BEGIN(TALVEN_AVX512_FEATURES)
namespace avx512 {
namespace {
#include "normaliser/transform_pass.inc"
}  // namespace
}  // namespace avx512
TALVEN_TARGET_END

TALVEN_TARGET_BEGIN(TALVEN_AVX2_FEATURES)
namespace avx2 {
namespace {
#include "normaliser/transform_pass.inc"
}  // namespace
}  // namespace avx2
TALVEN_TARGET_END
#endif

namespace {

// The passes this build has, widest first.
const Kernel* const kKernels[] = {
#if defined(TALVEN_HAS_AVX)
    &avx512::kKernel,
    &avx2::kKernel,
#endif
#if defined(TALVEN_HAS_SSE2)
    &sse2::kKernel,
#endif
    &word::kKernel,
};

// The widest pass this build and processor have whose blocks are at most
// `widest` bytes, or the narrowest of all.
const Kernel* kernel_for(size_t widest) {
  for (const Kernel* kernel : kKernels) {
    if (kernel->width <= widest && kernel->processor_has())
      return kernel;
  }
  return &word::kKernel;
}

const Kernel* g_kernel = kernel_for(SIZE_MAX);

}  // namespace

size_t use_block_width(size_t widest) {
  g_kernel = kernel_for(widest);
  return g_kernel->width;
}

bool after_final_control_z(const TextRules& rules, uint8_t byte) {
  if (rules.final_line_end == FinalLineEnd::Remove && (byte == kLf || byte == kCr))
    return true;
  // A CR that is data goes at the end where trailing blanks are trimmed, as
  // one of them, and where a line end is added, as its own.
  if (byte == kCr)
    return !rules.lone_crs_are_data || rules.trim_trailing_blanks ||
           rules.final_line_end == FinalLineEnd::Ensure;
  return rules.trim_trailing_blanks && is_blank(byte);
}

namespace {

// The rules the block-wise passes are not built for: line ends kept as they
// are, and CRs that are data. The pass one byte at a time takes them.
bool byte_at_a_time(const TextRules& rules) {
  return rules.line_ends == LineEnds::AsItIs || rules.lone_crs_are_data;
}

size_t reference_pass(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output,
                      int64_t* state);

Pass pass_for(const TextRules& rules) {
  if (byte_at_a_time(rules))
    return reference_pass;
  size_t ends = static_cast<size_t>(rules.line_ends);
  if (rules.tabs == TabRule::Keep)
    return g_kernel->kept[ends][static_cast<size_t>(Lead::Kept)];
  if (rules.tab_scope == TabScope::Indentation) {
    Lead lead = rules.tabs == TabRule::Compress ? Lead::Compress : Lead::Expand;
    return g_kernel->kept[ends][static_cast<size_t>(lead)];
  }
  size_t tabs = static_cast<size_t>(rules.tabs);
  if (rules.tab_stops.width == kDefaultTabWidth)
    return g_kernel->everywhere[ends][tabs];
  return g_kernel->everywhere_any_width[ends][tabs];
}

// Where CRs are data, those at the end of the output would stand right
// before a final line end that the rules add, and so be that line end's own:
// they go before it is added.
bool crs_join_added_line_end(const TextRules& rules) {
  return rules.lone_crs_are_data && rules.final_line_end == FinalLineEnd::Ensure;
}

// Whether any rule about the end of the text may take bytes back off the end
// of the output.
bool takes_back(const TextRules& rules) {
  return rules.end_of_file == EndOfFile::Remove || rules.final_line_end == FinalLineEnd::Remove ||
         crs_join_added_line_end(rules);
}

// Whether no rule about the end of the text can ever take `byte` off the end
// of the output, `before` being the byte in front of it (0 at the start), as
// finish_text takes them: -z takes back control-Z, blanks (and CRs that are
// data) where they are trimmed and an LF that follows a control-Z, removing
// the final line ends takes back those, every LF and CR and, but where a
// control-Z at the end is kept as it is, control-Z, a line end added takes
// the CRs that are data before it, and each stops at anything else.
bool survives_end(const TextRules& rules, uint8_t byte, uint8_t before) {
  bool minus_z = rules.end_of_file == EndOfFile::Remove;
  bool remove_line_ends = rules.final_line_end == FinalLineEnd::Remove;
  if (!minus_z && !remove_line_ends && !crs_join_added_line_end(rules))
    return true;
  if (byte == kEndOfFileByte)
    return !minus_z && !(remove_line_ends && rules.end_of_file != EndOfFile::AsItIs);
  if (rules.trim_trailing_blanks && (is_blank(byte) || (rules.lone_crs_are_data && byte == kCr)))
    return false;
  if (byte == kCr && (remove_line_ends || crs_join_added_line_end(rules)))
    return false;
  if (byte == kLf && remove_line_ends)
    return false;
  return !(minus_z && byte == kLf && before == kEndOfFileByte);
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
  const TextRules* rules;
  bool takes_back;  // the rules about the end of the text may take a tail back
  const OutputSink* sink;
  size_t fill = 0;
  uint64_t handed = 0;
  uint8_t last_handed = 0;
  uint64_t keep = 0;      // where the rules take a tail back, the output up to here survives them
  uint8_t last_kept = 0;  // the byte before `keep`
  int error = 0;

  uint8_t before(size_t at) const { return at > 0 ? buffer[at - 1] : last_handed; }

  // Notes buffer[from..fill) as written.
  void wrote(size_t from) {
    if (!takes_back)
      return;
    for (size_t at = fill; at > from; --at) {
      if (survives_end(*rules, buffer[at - 1], before(at - 1))) {
        keep = handed + at;
        last_kept = buffer[at - 1];
        return;
      }
    }
  }

  // Hands over the buffer's bytes but a tail that the rules about the end of
  // the text may still take back, as long as enough room stays beside it.
  void empty_buffer() {
    size_t give = fill;
    if (takes_back) {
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

  // Writes the tabs, then the blanks.
  void write_columns(BlankColumns columns) {
    write_run(kTab, columns.tabs);
    write_run(kSpace, columns.blanks);
  }

  // Writes data[0..size) but its CRs, emptying the buffer as it fills.
  void write_kept(const uint8_t* data, size_t size) {
    size_t at = 0;
    while (at < size && error == 0) {
      if (fill == usable) {
        empty_buffer();
        continue;
      }
      size_t from = fill;
      for (; at < size && fill < usable; ++at) {
        if (data[at] != kCr)
          buffer[fill++] = data[at];
      }
      wrote(from);
    }
  }
};

// The bytes of a text in memory, for final_control_z and adds_crlf.
struct InMemory {
  const uint8_t* input;
  int operator()(uint64_t at) const { return input[at]; }
};

// Where the text that the rules apply to ends: under +z with a final line
// end ensured, before a control-Z that ends the input (final_control_z);
// otherwise at the end of the input.
size_t text_end(const TextRules& rules, const uint8_t* input, size_t size) {
  if (rules.end_of_file != EndOfFile::Ensure || rules.final_line_end != FinalLineEnd::Ensure)
    return size;
  return static_cast<size_t>(final_control_z(rules, 0, size, InMemory{input}));
}

// The rules for a text that holds no CR, where the block-wise passes give
// what the pass one byte at a time would: no CR is data, and each line keeps
// its LF.
TextRules without_crs(const TextRules& rules) {
  TextRules result = rules;
  result.lone_crs_are_data = false;
  if (rules.line_ends == LineEnds::AsItIs)
    result.line_ends = LineEnds::Lf;
  return result;
}

// The rules with a control-Z at the end kept as it is settled for one input:
// +z's where a control-Z ends it, otherwise none added and none taken.
TextRules settled(const TextRules& rules, bool ends_with_control_z) {
  TextRules result = rules;
  if (rules.end_of_file == EndOfFile::AsItIs && ends_with_control_z)
    result.end_of_file = EndOfFile::Ensure;
  return result;
}

// Applies the rules about the end of the text to the output of the text that
// they apply to; returns its new length. `crlf`: a line end added is CR LF.
// survives_end says, byte by byte, what this takes back.
size_t finish_text(const TextRules& rules, uint8_t* output, size_t length, bool crlf) {
  bool minus_z = rules.end_of_file == EndOfFile::Remove;
  bool remove_line_ends = rules.final_line_end == FinalLineEnd::Remove;
  bool data = rules.lone_crs_are_data;
  bool crs_join = crs_join_added_line_end(rules);
  // Under -z a run of control-Z, or such a run followed by one final LF, is
  // removed again and again; the LF before such a run stays. Where the final
  // line ends are removed, control-Z goes with them. Blanks and tabs (and
  // CRs that are data) that were kept only because a control-Z followed them
  // are trailing blanks once it is gone, and go too where they are trimmed.
  // CRs that are data at the end would stand before a line end added: read
  // again they would be its own, so they go first. Each can bare another, so
  // repeat.
  while (minus_z || remove_line_ends || crs_join) {
    size_t before = length;
    while (minus_z && length > 0 &&
           (output[length - 1] == kEndOfFileByte ||
            (length >= 2 && output[length - 1] == kLf && output[length - 2] == kEndOfFileByte))) {
      --length;
    }
    while ((minus_z || remove_line_ends) && rules.end_of_file != EndOfFile::AsItIs && length > 0 &&
           output[length - 1] == kEndOfFileByte)
      --length;
    while (rules.trim_trailing_blanks && length > 0 &&
           (is_blank(output[length - 1]) || (data && output[length - 1] == kCr)))
      --length;
    // A line end's CR goes with it, and so does a CR that is data there.
    while (length > 0 && ((remove_line_ends && output[length - 1] == kLf) ||
                          ((remove_line_ends || crs_join) && output[length - 1] == kCr)))
      --length;
    if (length == before)
      break;
  }
  if (rules.final_line_end == FinalLineEnd::Ensure && length > 0 && output[length - 1] != kLf) {
    if (crlf)
      output[length++] = kCr;
    output[length++] = kLf;
  }
  if (rules.end_of_file == EndOfFile::Ensure &&
      (length == 0 || output[length - 1] != kEndOfFileByte))
    output[length++] = kEndOfFileByte;
  return length;
}

// Whether a byte that no rule about the end of the text ever takes back
// comes soon after input[at]: one other than a blank, tab, CR, LF or
// control-Z among the next few bytes.
constexpr size_t kLookAhead = 256;
bool text_follows(const uint8_t* input, size_t at, size_t size) {
  for (size_t end = std::min(size, at + kLookAhead); at < end; ++at) {
    uint8_t byte = input[at];
    if (!is_blank_or_cr(byte) && byte != kLf && byte != kEndOfFileByte)
      return true;
  }
  return false;
}

}  // namespace

size_t max_growth(const TextRules& rules, const TextCounts& counts) {
  // A block of n input bytes gives at most n output bytes, 2n where an LF
  // gains a CR, and n tab stops' width of blanks where tabs become blanks.
  // Blanks and tabs that become tabs never take more bytes than they had.
  size_t growth = rules.line_ends == LineEnds::CrLf ? 2 : 1;
  if (rules.tabs == TabRule::Expand && counts.tab > 0)
    growth = std::max(growth, static_cast<size_t>(rules.tab_stops.width));
  return growth;
}

namespace {

// Where the streamed pass takes its input from: the whole text in memory, or
// a window of it that a reader fills on request.
struct Input {
  const uint8_t* memory;  // the whole text, or null
  const InputReader* read;
  uint8_t* window;
  size_t capacity;
  uint64_t start = 0;  // the window holds text[start, start + fill)
  size_t fill = 0;
  int error = 0;

  // Where text[at] is, with at least min(want, size - at, capacity) bytes
  // from it present: `*have` says how many are. Null once a read failed.
  const uint8_t* bytes(uint64_t at, uint64_t want, uint64_t size, size_t* have) {
    if (memory != nullptr) {
      *have = static_cast<size_t>(size - at);
      return memory + at;
    }
    uint64_t need = std::min<uint64_t>({want, size - at, capacity});
    if (at < start || at + need > start + fill) {
      // Slide what is still wanted to the front, and read after it.
      if (at >= start && at < start + fill) {
        size_t keep = static_cast<size_t>(start + fill - at);
        std::memmove(window, window + (at - start), keep);
        fill = keep;
      } else {
        fill = 0;
      }
      start = at;
      while (fill < capacity && start + fill < size) {
        size_t want_now =
            static_cast<size_t>(std::min<uint64_t>(capacity - fill, size - start - fill));
        size_t got = 0;
        error = (*read)(start + fill, window + fill, want_now, &got);
        if (error == 0 && got == 0)
          error = kInputCutShort;
        if (error != 0)
          return nullptr;
        fill += got;
      }
    }
    *have = static_cast<size_t>(start + fill - at);
    return window + (at - start);
  }
};

// The bytes of such an input of `size` bytes, looked at from its end: a
// window is read to end at the byte asked for.
struct FromTheBack {
  Input* input;
  uint64_t size;
  int operator()(uint64_t at) const {
    if (input->memory != nullptr)
      return input->memory[at];
    if (input->error != 0)
      return -1;
    if (at < input->start || at >= input->start + input->fill) {
      uint64_t from = at + 1 > input->capacity ? at + 1 - input->capacity : 0;
      size_t have = 0;
      if (input->bytes(from, at + 1 - from, size, &have) == nullptr)
        return -1;
    }
    return input->window[at - input->start];
  }
};

// Reads on through the run of blanks, tabs and CRs at `*in`, however many
// windows it takes, counting its columns on from `*to`: leaves `*in` at the
// byte that ends it (or at `size`), `*not_cr_end` after its last byte that
// is no CR, and says in `*lf` whether an LF ends it. False where a read
// failed.
bool read_run(const TabStops& stops, Input* input, uint64_t* in, uint64_t size, int64_t* to,
              uint64_t* not_cr_end, bool* lf) {
  size_t have = 0;
  while (*in < size) {
    const uint8_t* at = input->bytes(*in, input->capacity, size, &have);
    if (at == nullptr)
      return false;
    size_t i = 0;
    for (; i < have && *in + i < size && is_blank_or_cr(at[i]); ++i) {
      if (at[i] == kSpace)
        ++*to;
      else if (at[i] == kTab)
        *to = stops.next_stop(*to);
      if (at[i] != kCr)
        *not_cr_end = *in + i + 1;
    }
    *in += i;
    if (*in < size && i < have) {
      *lf = at[i] == kLf;
      return true;
    }
  }
  *lf = false;
  return true;
}

// Writes text[from, to) as it stands, but for its CRs, read again where the
// window has moved on. False where a read failed.
bool write_kept(Input* input, uint64_t from, uint64_t to, uint64_t size, Stream* out) {
  size_t have = 0;
  for (uint64_t kept = from; kept < to && out->error == 0;) {
    const uint8_t* at = input->bytes(kept, to - kept, size, &have);
    if (at == nullptr)
      return false;
    size_t part = static_cast<size_t>(std::min<uint64_t>(have, to - kept));
    out->write_kept(at, part);
    kept += part;
  }
  return true;
}

// Under the rules the pass one byte at a time takes: a run of more than a
// block of blanks, tabs and CRs from `in`, where nothing is pending and
// `*state` is the column, written as the rules say, with the line end that
// follows it, if any. Returns where it stopped: at a visible byte, after a
// line end, or at the end.
uint64_t stream_run(const TextRules& rules, Input* input, uint64_t in, uint64_t size,
                    int64_t* state, Stream* out) {
  const TabStops stops = rules.tab_stops;
  uint64_t run = in;
  uint64_t line_end_crs = in;  // after the run's last byte that is not a CR
  int64_t from = *state, to = from;
  size_t have = 0;
  bool lf = false;  // the run ends at an LF, not at a visible byte or the end
  if (!read_run(stops, input, &in, size, &to, &line_end_crs, &lf))
    return in;
  bool ends_line = lf || in == size;
  if (!lf)
    line_end_crs = in;  // no CR is a line end's
  bool compress = rules.tabs == TabRule::Compress;
  bool everywhere = rules.tabs != TabRule::Keep && rules.tab_scope == TabScope::Everywhere;
  bool indentation = rules.tabs != TabRule::Keep && rules.tab_scope == TabScope::Indentation;
  if (ends_line && rules.trim_trailing_blanks) {
    // Dropped, with any CR among them.
  } else if (rules.lone_crs_are_data) {
    // Its CRs but those of the line end are visible bytes, each taking a
    // column, that end a run of blanks: each such run is written as the pass
    // writes it, read again where the window has moved on.
    int64_t column = from;
    bool leading = *state == 0;
    auto write_blanks = [&] {
      if (everywhere && column > from)
        out->write_columns(run_columns(from, column, compress, stops));
      else if (indentation && leading && column > from)
        out->write_columns(indentation_columns(column, compress, stops));
      from = column;
    };
    for (uint64_t at_byte = run; at_byte < line_end_crs && out->error == 0;) {
      const uint8_t* at = input->bytes(at_byte, line_end_crs - at_byte, size, &have);
      if (at == nullptr)
        return in;
      size_t part = static_cast<size_t>(std::min<uint64_t>(have, line_end_crs - at_byte));
      for (size_t i = 0; i < part; ++i) {
        if (at[i] == kCr) {
          write_blanks();
          out->write_run(kCr, 1);
          from = ++column;
          leading = false;
          continue;
        }
        column = at[i] == kSpace ? column + 1 : stops.next_stop(column);
        if (!everywhere && !(indentation && leading)) {
          out->write_run(at[i], 1);  // as it stands
          from = column;
        }
      }
      at_byte += part;
    }
    write_blanks();
    to = column;
  } else if (everywhere) {
    out->write_columns(run_columns(from, to, compress, stops));
  } else if (indentation && *state == 0) {
    out->write_columns(indentation_columns(to, compress, stops));
  } else if (!write_kept(input, run, in, size, out)) {
    return in;
  }
  *state = to;
  if (!lf)
    return in;
  if (rules.line_ends == LineEnds::CrLf ||
      (rules.line_ends == LineEnds::AsItIs && line_end_crs < in))
    out->write_run(kCr, 1);
  out->write_run(kLf, 1);
  *state = 0;
  return in + 1;
}

TextRules as_the_crs_allow(const TextRules& rules, const uint8_t* input, size_t size);

StreamedText stream_text(const TextRules& given, Input* input, uint64_t size,
                         const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                         size_t buffer_size, const OutputSink& sink) {
  const TabStops stops = given.tab_stops;
  TextRules rules = given;
  if (given.end_of_file == EndOfFile::AsItIs)
    rules = settled(given, final_control_z(given, 0, size, FromTheBack{input, size}) < size);
  if (rules.end_of_file == EndOfFile::Ensure && rules.final_line_end == FinalLineEnd::Ensure)
    size = final_control_z(rules, 0, size, FromTheBack{input, size});
  if (input->error != 0)
    return {input->error, 0};
  if (byte_at_a_time(rules) && counts.cr == 0)
    rules = without_crs(rules);
  bool one_byte_at_a_time = byte_at_a_time(rules);
  size_t growth = max_growth(rules, counts);
  Stream out{buffer, second_buffer, buffer_size - kOutputSlack, 0,
             growth, &rules,        takes_back(rules),          &sink};
  out.min_step = std::max<size_t>(1, out.usable / (kStepsPerBuffer * growth));
  bool whole = output_bound(rules, size, counts) <= out.usable;
  Pass pass = pass_for(rules);
  bool everywhere = rules.tabs != TabRule::Keep && rules.tab_scope == TabScope::Everywhere;
  bool indentation = rules.tabs != TabRule::Keep && rules.tab_scope == TabScope::Indentation;
  bool compress = rules.tabs == TabRule::Compress;
  int64_t state = 0;
  uint64_t in = 0;
  size_t have = 0;
  while (in < size && out.error == 0) {
    uint64_t step = whole ? size : (out.usable - out.fill) / growth;
    if (step < std::min<uint64_t>(out.min_step, size - in)) {
      out.empty_buffer();
      continue;
    }
    const uint8_t* at = input->bytes(in, step, size, &have);
    if (at == nullptr)
      break;
    size_t length = static_cast<size_t>(std::min<uint64_t>({step, size - in, have}));
    // Split after the last line end or visible byte, where nothing is
    // pending; blanks at the very end are the pass's. Where CRs are data,
    // what the CRs in a run of blanks are depends on what follows the run.
    size_t split = length;
    if (in + length < size) {
      while (split > 0 && is_blank_or_cr(at[split - 1]))
        --split;
    }
    if (split > 0) {
      size_t from = out.fill;
      // Under the rules the pass one byte at a time takes, a part whose CRs
      // allow it goes through the block-wise pass that gives the same, as a
      // whole text in memory does: it gives the same bytes, so no more of
      // them than the buffer is sized for.
      if (one_byte_at_a_time) {
        TextRules part = as_the_crs_allow(rules, at, split);
        if (!byte_at_a_time(part)) {
          out.fill += pass_for(part)(part, at, split, out.buffer + from, &state);
          out.wrote(from);
          in += split;
          continue;
        }
      }
      out.fill += pass(rules, at, split, out.buffer + from, &state);
      out.wrote(from);
      in += split;
      continue;
    }
    if (one_byte_at_a_time) {
      in = stream_run(rules, input, in, size, &state, &out);
      continue;
    }
    // More than a block of blanks, tabs and CRs: what they become depends on
    // what follows them on the line, as in the pass.
    uint64_t run = in;
    int64_t from = everywhere ? stops.past_stop(state) : 0, to = from;
    uint64_t not_cr_end = in;
    bool lf = false;
    if (!read_run(stops, input, &in, size, &to, &not_cr_end, &lf))
      break;
    bool ends_line = lf || in == size;
    if (ends_line && rules.trim_trailing_blanks)
      continue;
    if (everywhere) {
      out.write_columns(run_columns(from, to, compress, stops));
      state = to;
    } else if (indentation && state == 0) {
      out.write_columns(indentation_columns(to, compress, stops));
      state = ends_line ? 0 : 1;
    } else {
      write_kept(input, run, in, size, &out);
    }
  }
  if (input->error != 0)
    return {input->error, 0};
  if (out.error != 0)
    return {out.error, 0};
  // The end of the text: the tail the rules take back, then the line end and
  // the control-Z they add.
  uint64_t length = out.takes_back ? out.keep : out.handed + out.fill;
  uint8_t last = length == 0 ? 0 : out.takes_back ? out.last_kept : out.before(out.fill);
  uint8_t added[3];
  size_t count = 0;
  if (rules.final_line_end == FinalLineEnd::Ensure && length > 0 && last != kLf) {
    if (adds_crlf(rules, 0, size, FromTheBack{input, size}))
      added[count++] = kCr;
    added[count++] = last = kLf;
  }
  if (rules.end_of_file == EndOfFile::Ensure && (length + count == 0 || last != kEndOfFileByte))
    added[count++] = kEndOfFileByte;
  if (length >= out.handed) {
    // Within the buffer, and the slack past it.
    out.fill = static_cast<size_t>(length - out.handed);
    std::memcpy(out.buffer + out.fill, added, count);
    out.fill += count;
    if (out.fill > 0)
      out.error = sink(out.handed, out.buffer, out.fill);
  } else if (count > 0) {
    // Over a tail handed over before; the buffer is free again.
    std::memcpy(out.buffer, added, count);
    out.error = sink(length, out.buffer, count);
  }
  return {out.error, out.error == 0 ? length + count : 0};
}

}  // namespace

namespace {

constexpr uint8_t kMark[] = {0xEF, 0xBB, 0xBF};  // UTF-8's byte-order mark
constexpr size_t kMarkSize = sizeof kMark;

bool begins_with_mark(const uint8_t* input, uint64_t size) {
  return size >= kMarkSize && std::memcmp(input, kMark, kMarkSize) == 0;
}

// What becomes of the byte-order mark of a text that has one (`has`) or not:
// the rules see the text after it; it is kept, or added in front of an
// output that is not empty.
struct MarkPlan {
  size_t skip;  // the input's mark, passed over
  bool keep;
  bool add;
  size_t prefix() const { return keep || add ? kMarkSize : 0; }
};

// The plan for a text of `size` bytes whose byte at an offset `byte_at`
// gives (-1 where it cannot). Where marks are removed, so is a second one
// after the first, and so on: none is left at the start.
template <class ByteAt>
MarkPlan plan_mark(const TextRules& rules, uint64_t size, const ByteAt& byte_at) {
  auto mark_at = [&](uint64_t at) {
    for (size_t k = 0; k < kMarkSize; ++k) {
      if (at + k >= size || byte_at(at + k) != kMark[k])
        return false;
    }
    return true;
  };
  bool has = mark_at(0);
  size_t skip = has ? kMarkSize : 0;
  bool remove = rules.byte_order_mark == ByteOrderMark::Remove;
  while (has && remove && mark_at(skip))
    skip += kMarkSize;
  return {skip, has && !remove, !has && rules.byte_order_mark == ByteOrderMark::Ensure};
}

MarkPlan plan_mark(const TextRules& rules, const uint8_t* input, uint64_t size) {
  return plan_mark(rules, size, [input](uint64_t at) { return static_cast<int>(input[at]); });
}

// The pass as normalise_reference spells it, over input[0..size): where
// `*state` is 0 it starts at a line start, otherwise after a visible byte in
// column `*state`, which it sets to where it ends. A line end, CRs and LF,
// lies wholly in the input, and a run of blanks, tabs and CRs at its end
// ends the text: the stream splits the text so.
size_t reference_pass(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output,
                      int64_t* state) {
  const TabStops stops = rules.tab_stops;
  bool compress = rules.tabs == TabRule::Compress;
  bool indentation = rules.tab_scope == TabScope::Indentation && rules.tabs != TabRule::Keep;
  bool kept = rules.tabs == TabRule::Keep || indentation;
  size_t out = 0;
  // The input column is where the next visible byte belongs; the output column
  // is how far the bytes written for this line reach. Between them lies the
  // run of blanks and tabs that starts at input[run], if any: it is written
  // once what follows it decides how.
  int64_t in_column = *state;
  int64_t out_column = *state;
  bool leading = *state == 0;  // no visible byte yet on the line
  size_t run = SIZE_MAX;
  auto write_columns = [&](BlankColumns columns) {
    for (uint64_t i = 0; i < columns.tabs; ++i)
      output[out++] = kTab;
    for (uint64_t i = 0; i < columns.blanks; ++i)
      output[out++] = kSpace;
  };
  auto write_run = [&](size_t run_end, bool ends_line) {
    if (run == SIZE_MAX || (ends_line && rules.trim_trailing_blanks)) {
      // Trailing blanks are dropped.
    } else if (indentation && leading) {
      write_columns(indentation_columns(in_column, compress, stops));
    } else if (kept) {
      // As it stands, but its CRs.
      for (size_t i = run; i < run_end; ++i) {
        if (input[i] != kCr)
          output[out++] = input[i];
      }
    } else {
      write_columns(run_columns(out_column, in_column, compress, stops));
    }
    out_column = in_column;
    run = SIZE_MAX;
  };
  // Where CRs are data: the run of blanks, tabs and CRs that the CR at hand
  // stands in ends at `run_end`, and from `line_end_crs` on it is the CRs
  // right before an LF, which are the line end's.
  size_t run_end = 0;
  size_t line_end_crs = 0;
  for (size_t i = 0; i < size; ++i) {
    uint8_t byte = input[i];
    // Every CR of the run right before an LF is part of the line end;
    // elsewhere a CR is dropped or, where CRs are data, a visible byte, but
    // one in the blanks that end a line, which goes with them where they
    // are trimmed.
    bool data = false;
    if (byte == kCr && rules.lone_crs_are_data) {
      if (i >= run_end) {
        run_end = i;
        while (run_end < size && is_blank_or_cr(input[run_end]))
          ++run_end;
        line_end_crs = run_end;
        while (run_end < size && input[run_end] == kLf && line_end_crs > i &&
               input[line_end_crs - 1] == kCr)
          --line_end_crs;
      }
      bool trailing = run_end == size || input[run_end] == kLf;
      data = i < line_end_crs && !(trailing && rules.trim_trailing_blanks);
    }
    switch (data ? 0 : byte) {
      case kSpace:
        run = std::min(run, i);
        ++in_column;
        break;
      case kTab:
        run = std::min(run, i);
        in_column = stops.next_stop(in_column);
        break;
      case kCr:
        break;
      case kLf:
        write_run(i, true);
        if (rules.line_ends == LineEnds::CrLf ||
            (rules.line_ends == LineEnds::AsItIs && i > 0 && input[i - 1] == kCr))
          output[out++] = kCr;
        output[out++] = kLf;
        in_column = 0;
        out_column = 0;
        leading = true;
        break;
      default:
        write_run(i, false);
        output[out++] = byte;
        ++in_column;
        ++out_column;
        leading = false;
        break;
    }
  }
  write_run(size, true);
  *state = in_column;
  return out;
}

// The rules a block-wise pass can take in place of those the pass one byte
// at a time takes, where the CRs of input[0..size) allow: where each stands
// in a run of CRs right before an LF, none is data; where every LF has such
// a run, too, line ends kept as they are are CR LF ones.
TextRules as_the_crs_allow(const TextRules& rules, const uint8_t* input, size_t size) {
  const uint8_t* end = input + size;
  size_t pairs = 0;
  // An empty text may come as no bytes at all, which memchr must not see.
  for (const void* cr = size == 0 ? nullptr : std::memchr(input, kCr, size); cr != nullptr;) {
    const uint8_t* at = static_cast<const uint8_t*>(cr);
    while (at < end && *at == kCr)
      ++at;
    if (at == end || *at != kLf)
      return rules;  // a CR that is data
    ++pairs;
    cr = std::memchr(at + 1, kCr, static_cast<size_t>(end - at - 1));
  }
  if (pairs == 0)
    return without_crs(rules);
  TextRules result = rules;
  result.lone_crs_are_data = false;
  if (rules.line_ends == LineEnds::AsItIs &&
      static_cast<size_t>(std::count(input, end, kLf)) == pairs)
    result.line_ends = LineEnds::CrLf;
  return result;
}

// The whole text through the reference pass or the fastest that gives the
// same, and the rules about its end, its mark as MarkPlan says, into
// `output` of the bound (and the pass's slack).
size_t normalise_whole(bool reference, const TextRules& given, const uint8_t* input, size_t size,
                       uint8_t* output) {
  MarkPlan mark = plan_mark(given, input, size);
  size_t prefix = mark.prefix();
  std::memcpy(output, kMark, prefix);
  input += mark.skip;
  size -= mark.skip;
  TextRules rules = given;
  if (given.end_of_file == EndOfFile::AsItIs)
    rules = settled(given, final_control_z(given, 0, size, InMemory{input}) < size);
  if (!reference && byte_at_a_time(rules))
    rules = as_the_crs_allow(rules, input, size);
  Pass pass = reference ? reference_pass : pass_for(rules);
  size_t end = text_end(rules, input, size);
  int64_t state = 0;
  size_t length = pass(rules, input, end, output + prefix, &state);
  length = finish_text(rules, output + prefix, length, adds_crlf(rules, 0, end, InMemory{input}));
  return mark.add && length == 0 ? 0 : prefix + length;
}

// The streamed pass `run` with the text's mark: its output after the mark,
// which goes to `sink` before it, or at the end where nothing else does.
template <class Run>
StreamedText stream_marked(MarkPlan mark, const OutputSink& sink, const Run& run) {
  size_t prefix = mark.prefix();
  bool pending = prefix > 0;
  OutputSink after_mark = [&](uint64_t offset, const uint8_t* data, size_t size) {
    if (pending) {
      pending = false;
      int error = sink(0, kMark, prefix);
      if (error != 0)
        return error;
    }
    return sink(offset + prefix, data, size);
  };
  StreamedText text = run(after_mark);
  if (text.error != 0 || (mark.add && text.size == 0))
    return {text.error, 0};
  if (pending && prefix > 0) {
    int error = sink(0, kMark, prefix);
    if (error != 0)
      return {error, 0};
  }
  return {0, text.size + prefix};
}

}  // namespace

StreamedText normalise_stream(const TextRules& rules, const uint8_t* input, size_t size,
                              const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                              size_t buffer_size, const OutputSink& sink, bool text_start) {
  MarkPlan mark = plan_mark(rules, input, text_start ? size : 0);
  // The whole text is here to look at: its CRs may allow the block-wise
  // passes, where the buffer takes what each input byte may then give.
  TextRules fast = rules;
  if (byte_at_a_time(rules)) {
    fast = as_the_crs_allow(rules, input + mark.skip, size - mark.skip);
    if (max_growth(fast, counts) > max_growth(rules, counts) && buffer_size < kMinStreamBuffer)
      fast = rules;
  }
  if (mark.skip == 0 && !mark.add) {
    Input whole{input, nullptr, nullptr, 0};
    return stream_text(fast, &whole, size, counts, buffer, second_buffer, buffer_size, sink);
  }
  return stream_marked(mark, sink, [&](const OutputSink& after_mark) {
    Input whole{input + mark.skip, nullptr, nullptr, 0};
    return stream_text(fast, &whole, size - mark.skip, counts, buffer, second_buffer, buffer_size,
                       after_mark);
  });
}

StreamedText normalise_read(const TextRules& rules, const InputReader& read, uint64_t size,
                            const TextCounts& counts, uint8_t* window, size_t window_size,
                            uint8_t* buffer, uint8_t* second_buffer, size_t buffer_size,
                            const OutputSink& sink, bool text_start) {
  // The first bytes, for the mark, a byte at a time through the window,
  // which may be that small.
  Input windowed{nullptr, &read, window, window_size};
  MarkPlan mark = plan_mark(rules, text_start ? size : 0, [&](uint64_t at) {
    size_t have = 0;
    const uint8_t* byte = windowed.bytes(at, 1, size, &have);
    return byte == nullptr ? -1 : static_cast<int>(*byte);
  });
  if (windowed.error != 0)
    return {windowed.error, 0};
  if (mark.skip == 0 && !mark.add)
    return stream_text(rules, &windowed, size, counts, buffer, second_buffer, buffer_size, sink);
  InputReader after = [&](uint64_t offset, uint8_t* data, size_t want, size_t* got) {
    return read(offset + mark.skip, data, want, got);
  };
  return stream_marked(mark, sink, [&](const OutputSink& after_mark) {
    Input shifted{nullptr, &after, window, window_size};
    return stream_text(rules, &shifted, size - mark.skip, counts, buffer, second_buffer,
                       buffer_size, after_mark);
  });
}

size_t piece_limit(const TextRules& rules, const TextCounts& counts, size_t buffer_size) {
  return (buffer_size - kOutputSlack) / max_growth(rules, counts);
}

size_t piece_end(const TextRules& rules, const uint8_t* input, size_t size, size_t from,
                 size_t limit) {
  // Under the rules the pieces are not built for, and where a mark is or is
  // to be at the start, the stream takes it all.
  if (byte_at_a_time(rules) || rules.end_of_file == EndOfFile::AsItIs ||
      (from == 0 &&
       (begins_with_mark(input, size) || rules.byte_order_mark == ByteOrderMark::Ensure)))
    return from;
  size_t end = limit;
  while (end > from + 1) {
    if (input[end - 1] != kLf) {
      --end;
      continue;
    }
    // The pass drops the blanks and CRs before a line end: the byte before
    // them is the one the output has before it. Where the final line ends
    // are removed, text must follow too.
    size_t at = end - 1;
    while (at > from && is_blank_or_cr(input[at - 1]))
      --at;
    if (at > from && input[at - 1] != kEndOfFileByte &&
        (rules.final_line_end != FinalLineEnd::Remove || text_follows(input, end, size)))
      return end;
    end = at;
  }
  return from;
}

size_t normalise_piece(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output) {
  int64_t state = 0;
  return pass_for(rules)(rules, input, size, output, &state);
}

TextCounts count_text(const uint8_t* data, size_t size) {
  TextCounts counts = g_kernel->count(data, size);
  counts.eof = size > 0 && data[size - 1] == kEndOfFileByte;
  return counts;
}

TextCounts counts_at_most(uint64_t size) {
  TextCounts counts;
  counts.cr = counts.lf = counts.tab = counts.nul = size;
  return counts;
}

namespace {

// The formats whose files may hold no NUL byte at all, by how they begin: an
// uncompressed PDF is 7-bit text but for its binary streams, and its
// cross-reference lines end in a blank by format; a small compressed stream
// may happen to hold no zero byte. Over the tracked files of real
// repositories, none of these begins a file that holds no NUL.
constexpr std::string_view kBinarySignatures[] = {
    {"%PDF-", 5},              // PDF
    {"\x1f\x8b\x08", 3},       // gzip
    {"\xfd\x37zXZ", 5},        // xz
    {"\x28\xb5\x2f\xfd", 4},   // zstd
    {"BZh", 3},                // bzip2, with its block magic below
    {"PK\x03\x04", 4},         // ZIP, and the formats made of one
    {"\x89PNG\r\n\x1a\n", 8},  // PNG
    {"GIF87a", 6},             // GIF
    {"GIF89a", 6},
    {"\xff\xd8\xff", 3},  // JPEG
};

// The control bytes text does not hold: every one below 0x20 but TAB, LF,
// the vertical tab, the form feed, CR, control-Z (our end-of-file mark)
// and ESC (colour sequences in scripts and logs). Tracked text in real
// repositories holds the others only where raw keystrokes are its point.
constexpr uint32_t kBinaryControlBytes =
    ~((1u << 0x09) | (1u << 0x0A) | (1u << 0x0B) | (1u << 0x0C) | (1u << 0x0D) | (1u << 0x1A) |
      (1u << 0x1B)) &
    ~1u;  // NUL is counted

bool begins_like_binary_format(const uint8_t* start, size_t size) {
  std::string_view head(reinterpret_cast<const char*>(start), size);
  for (std::string_view signature : kBinarySignatures) {
    if (!head.starts_with(signature))
      continue;
    // "BZh" begins words too: a bzip2 stream goes on with its block size
    // and the magic of a block or of the stream's end.
    if (signature == "BZh")
      return size >= 10 && start[3] >= '1' && start[3] <= '9' &&
             (head.substr(4, 6) == "1AY&SY" || head.substr(4, 6) == "\x17\x72\x45\x38\x50\x90");
    return true;
  }
  return false;
}

}  // namespace

bool holds_binary_control_byte(const uint8_t* data, size_t size) {
  uint32_t found = 0;
  for (size_t i = 0; i < size; ++i) {
    uint32_t byte = data[i];
    found |= static_cast<uint32_t>(byte < 0x20) & (kBinaryControlBytes >> (byte & 0x1F));
  }
  return found != 0;
}

bool looks_binary(const uint8_t* start, size_t size, const TextCounts& counts) {
  if (counts.nul > 0)
    return true;
  // The byte-order marks of UTF-16 and UTF-32, either way round; UTF-32 LE's
  // begins with UTF-16 LE's.
  auto begins_with = [&](std::initializer_list<uint8_t> mark) {
    return size >= mark.size() && std::equal(mark.begin(), mark.end(), start);
  };
  return begins_with({0xFF, 0xFE}) || begins_with({0xFE, 0xFF}) ||
         begins_with({0x00, 0x00, 0xFE, 0xFF}) || begins_like_binary_format(start, size) ||
         counts.binary_control;
}

uint64_t output_bound(const TextRules& rules, uint64_t size, const TextCounts& counts) {
  bool crlf = rules.line_ends == LineEnds::CrLf;
  // CRs stay where they are data, and before an LF where line ends stay.
  bool drops_crs = !rules.lone_crs_are_data && rules.line_ends != LineEnds::AsItIs;
  uint64_t bound = size - (drops_crs ? counts.cr : 0) + (crlf ? counts.lf : 0);
  if (rules.tabs == TabRule::Expand)
    bound += static_cast<uint64_t>(rules.tab_stops.width - 1) * counts.tab;
  if (rules.final_line_end == FinalLineEnd::Ensure)
    bound += rules.line_ends == LineEnds::Lf ? 1 : 2;
  if (rules.end_of_file != EndOfFile::Remove)
    bound += 1;
  if (rules.byte_order_mark == ByteOrderMark::Ensure)
    bound += kMarkSize;
  return bound;
}

size_t normalise_into(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output) {
  return normalise_whole(false, rules, input, size, output);
}

size_t normalise_reference(const TextRules& rules, const uint8_t* input, size_t size,
                           uint8_t* output) {
  return normalise_whole(true, rules, input, size, output);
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
