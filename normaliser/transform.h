// The text transform: line ends, trailing blanks, tabs and the end of the
// text, as TextRules say, in one pass: over a whole file held in memory, or,
// for a file too large for that, over a window of it at a time
// (normalise_read) or in pieces that convert on their own.
#ifndef NORMALISER_TRANSFORM_H_
#define NORMALISER_TRANSFORM_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "normaliser/text_rules.h"

constexpr uint8_t kEndOfFileByte = 0x1A;  // control-Z

// The counts of the statistics line, over the bytes as read.
struct TextCounts {
  uint64_t cr = 0;
  uint64_t lf = 0;
  uint64_t tab = 0;
  uint64_t nul = 0;  // bytes 0x00
  bool eof = false;  // the last byte is control-Z
  // A control byte text does not hold among the first kControlLook bytes,
  // as holds_binary_control_byte() says; not set by count_text().
  bool binary_control = false;
};

// One pass over the bytes, a block at a time.
TextCounts count_text(const uint8_t* data, size_t size);

// Counts no smaller than those of any text of `size` bytes, for a pass over
// a text not yet counted. The passes take counts no smaller than the text's
// own, and rely on a count of 0: where it says no CR, the text holds none.
TextCounts counts_at_most(uint64_t size);

// Whether the bytes hold a control byte text does not: any below 0x20 but
// NUL (counted apart), TAB, LF, VT, FF, CR, control-Z and ESC. Binary
// formats show them early, so only a text's first kControlLook bytes are
// looked at, which keeps the cost the same for a file of any size.
bool holds_binary_control_byte(const uint8_t* data, size_t size);
constexpr size_t kControlLook = 64 * 1024;

// Whether the `size` bytes from `start`, the text's first, with these counts
// of all of it, are no text to convert: it holds a NUL byte or a control
// byte text does not, or begins with the byte-order mark of UTF-16 or
// UTF-32, little- or big-endian, or with the signature of a format that may
// hold no NUL (PDF, compressed streams, images).
bool looks_binary(const uint8_t* start, size_t size, const TextCounts& counts);

// Whether `byte`, after a control-Z, still leaves that control-Z at the end
// of the text under the rules: every byte after it goes at the end. A CR
// that is no data, or one that is where trailing blanks are trimmed or a
// final line end is added; blanks and tabs while they are trimmed; every LF
// and CR where the final line ends are removed.
bool after_final_control_z(const TextRules& rules, uint8_t byte);

// The two decisions about the end of a text that look back from its end,
// written once for a text wherever it is (in memory, through a window, read
// for the findings). `byte_at(offset)` gives the text's byte there, or -1
// where it cannot be read, which ends the look.

// Where a control-Z ends text[from, size) with only bytes after it that go
// at the end (after_final_control_z): its offset, or `size` where there is
// none.
template <class ByteAt>
uint64_t final_control_z(const TextRules& rules, uint64_t from, uint64_t size,
                         const ByteAt& byte_at) {
  uint64_t end = size;
  int byte = -1;
  while (end > from && (byte = byte_at(end - 1)) >= 0 &&
         after_final_control_z(rules, static_cast<uint8_t>(byte)))
    --end;
  return end > from && byte == kEndOfFileByte ? end - 1 : size;
}

// Whether a line end that the rules add at the end of text[from, end) is
// CR LF: under +r, and where line ends stay as they are, where the last LF
// of the text has a CR right before it.
template <class ByteAt>
bool adds_crlf(const TextRules& rules, uint64_t from, uint64_t end, const ByteAt& byte_at) {
  if (rules.line_ends != LineEnds::AsItIs)
    return rules.line_ends == LineEnds::CrLf;
  for (uint64_t at = end; at > from; --at) {
    int byte = byte_at(at - 1);
    if (byte < 0)
      return false;
    if (byte == '\n')
      return at - 1 > from && byte_at(at - 2) == '\r';
  }
  return false;
}

// The most output bytes the rules can give for a text of `size` bytes with
// these counts: a dropped CR saves a byte, an LF gains at most a CR, a tab
// becomes at most a tab stop's width of blanks, blanks never grow, a final
// line end adds at most two bytes and a control-Z one. The pass relies on it
// and never checks.
uint64_t output_bound(const TextRules& rules, uint64_t size, const TextCounts& counts);

// The most output bytes any one input byte of such a text gives under the
// rules: any n input bytes give at most n times this many.
size_t max_growth(const TextRules& rules, const TextCounts& counts);

struct TextBuffer {
  std::unique_ptr<uint8_t[]> data;  // null when the bound could not be allocated
  size_t size = 0;
};

// The fast pass stores whole blocks of bytes, and so may write up to this many
// bytes past output_bound(); they are never part of the output.
constexpr size_t kOutputSlack = 64;

// The output of the pass in a buffer of output_bound() + kOutputSlack bytes,
// obtained once.
TextBuffer normalise_text(const TextRules& rules, const uint8_t* input, size_t size,
                          const TextCounts& counts);

// The pass works in the widest blocks the processor has: 64 bytes where it has
// the AVX-512 byte operations (avx512), 32 where it has AVX2 (avx2), otherwise
// 16 (sse2, every x86-64) or 8 bytes in a 64-bit word (word, any processor).
// Tests and benchmarks cap the width to run the narrower passes too: the pass
// in use becomes the widest whose blocks are at most `widest` bytes, or the
// narrowest there is. Returns its width; call it while no pass runs.
size_t use_block_width(size_t widest);

// The pass itself, into `output` of at least output_bound() + kOutputSlack
// bytes; returns the output length. It copies the text in blocks as it stands
// and stops only where the output may differ from it: tabs, line ends to
// change, blanks before a line end and, under +t, runs of blanks.
size_t normalise_into(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output);

// Takes each piece of the output in order, with its offset in the output; a
// result other than 0 ends the pass with it.
using OutputSink = std::function<int(uint64_t offset, const uint8_t* data, size_t size)>;

struct StreamedText {
  int error = 0;      // the sink's result, when it failed
  uint64_t size = 0;  // the output's length; bytes handed over past it are not part of it
};

// The smallest buffer normalise_stream works with, where one input byte may
// give a tab stop's width of blanks; about 1 MiB is meant.
constexpr size_t kMinStreamBuffer = kOutputSlack + kWidestTabStops;

// The pass of normalise_into, block by block through `buffer` of `buffer_size`
// bytes: the output goes to `sink` piece after piece and is never whole in
// memory. Blocks are split after a line end or a visible byte, where nothing
// is pending. The rules about the end of the text may take back a tail of
// control-Z, line ends and blanks; such a tail is held back while it fits in
// the buffer, and otherwise handed over and left out of the returned size. A
// line end or control-Z that the rules then add goes after what they keep: in
// the last piece, which then starts before the end of those handed over.
// `counts` size the blocks: where the whole output fits the buffer, it is one
// (counts_at_most where the text is not counted yet).
// Where `second_buffer`, of the same size, is given, the pieces come from the
// two in turn, and each stays untouched until the sink has taken the next: the
// sink may go on writing a piece while the pass fills the other buffer.
// `text_start`: the input is the text from its start, where a byte-order mark
// may stand; otherwise from a line start after it.
StreamedText normalise_stream(const TextRules& rules, const uint8_t* input, size_t size,
                              const TextCounts& counts, uint8_t* buffer, uint8_t* second_buffer,
                              size_t buffer_size, const OutputSink& sink, bool text_start = true);

// Reads `size` bytes of the text from `offset` into `data`, `*got` saying how
// many; fewer only where the text ends there or the read fails.
using InputReader = std::function<int(uint64_t offset, uint8_t* data, size_t size, size_t* got)>;

// What normalise_read gives where the reader hands over nothing before the
// text's end without failing.
constexpr int kInputCutShort = -100;

// The pass of normalise_stream over a text of `size` bytes that is never
// whole in memory: `read` fills `window`, of `window_size` bytes (as large as
// `buffer_size` is meant), a part at a time, in order but for the odd part
// read again. A failed read ends the pass with its result.
StreamedText normalise_read(const TextRules& rules, const InputReader& read, uint64_t size,
                            const TextCounts& counts, uint8_t* window, size_t window_size,
                            uint8_t* buffer, uint8_t* second_buffer, size_t buffer_size,
                            const OutputSink& sink, bool text_start = true);

// A large text can also be split into pieces that convert on their own, each
// into a buffer of its own, on any thread: a piece starts at a line start,
// where nothing is pending, and ends with a line end whose output no rule
// about the end of the text can ever take back. The rest after the last
// piece goes through normalise_stream, its output after theirs.

// The most input bytes of a piece whose output fits in `buffer_size` bytes.
size_t piece_limit(const TextRules& rules, const TextCounts& counts, size_t buffer_size);

// The end of the longest such piece of input[0..size) that starts at `from`
// and ends at or before `limit`: just after an LF that, once the blanks and
// CRs before it are passed over, follows a byte of the piece other than
// control-Z, and where the final line ends are removed, that a byte other
// than those soon follows. `from` when there is none.
size_t piece_end(const TextRules& rules, const uint8_t* input, size_t size, size_t from,
                 size_t limit);

// The pass over one piece, into `output` of at least output_bound() +
// kOutputSlack bytes for it; returns the output length.
size_t normalise_piece(const TextRules& rules, const uint8_t* input, size_t size, uint8_t* output);

// The same pass one byte at a time, as plainly as the rules read, into
// `output` of at least output_bound() bytes: what every rule means is what
// this does, and normalise_into must give the same bytes for every input and
// rule.
size_t normalise_reference(const TextRules& rules, const uint8_t* input, size_t size,
                           uint8_t* output);

#endif  // NORMALISER_TRANSFORM_H_
