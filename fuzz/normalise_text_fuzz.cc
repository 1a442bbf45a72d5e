// Fuzzes the text transform: every input under the named rule sets, checked
// against what the transform promises whatever the bytes are. Any broken
// promise aborts, and libFuzzer keeps the input that broke it.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "normaliser/named_rules.h"
#include "normaliser/transform.h"

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

// The rule sets every input runs under: the letters' and the others.
std::vector<const char*> all_rule_sets() {
  std::vector<const char*> names(std::begin(kLetterRuleSets), std::end(kLetterRuleSets));
  names.insert(names.end(), std::begin(kOtherRuleSets), std::end(kOtherRuleSets));
  return names;
}
const std::vector<const char*> kRuleSets = all_rule_sets();

// A rule set and its name, for the message of a broken promise.
struct Settings {
  const char* name;
  TextRules rules;
};

[[noreturn]] void fail(const char* what, const Settings& s) {
  std::fprintf(stderr, "normalise_text \"%s\": %s\n", s.name, what);
  std::abort();
}

void check(bool ok, const char* what, const Settings& s) {
  if (!ok)
    fail(what, s);
}

std::string normalise(const std::string& input, const Settings& s) {
  // An exact-size copy, so that the sanitizer sees any read past the input.
  std::vector<uint8_t> bytes(input.begin(), input.end());
  const uint8_t* data = bytes.empty() ? nullptr : bytes.data();
  TextCounts counts = count_text(data, bytes.size());
  TextBuffer out = normalise_text(s.rules, data, bytes.size(), counts);
  check(out.data != nullptr, "no output buffer", s);
  // The buffer is the bound plus the pass's block slack; the sanitizer catches
  // any write past that.
  check(out.size <= output_bound(s.rules, bytes.size(), counts), "output exceeds its bound", s);
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

// The byte-at-a-time reference the fast pass must agree with byte for byte;
// its buffer is exactly the bound, as it needs no slack.
std::string reference(const std::string& input, const Settings& s) {
  std::vector<uint8_t> bytes(input.begin(), input.end());
  TextCounts counts = count_text(bytes.data(), bytes.size());
  std::vector<uint8_t> out(output_bound(s.rules, bytes.size(), counts) + 1);
  size_t size = normalise_reference(s.rules, bytes.data(), bytes.size(), out.data());
  return std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(size));
}

// The text split into pieces that convert on their own, each through a buffer
// of `buffer_size` bytes, and the rest streamed after them through one.
std::string pieced(const std::string& input, const Settings& s, size_t buffer_size) {
  std::vector<uint8_t> bytes(input.begin(), input.end());
  const uint8_t* data = bytes.data();
  size_t limit = piece_limit(s.rules, count_text(data, bytes.size()), buffer_size);
  std::vector<uint8_t> buffer(buffer_size);
  std::string out;
  size_t in = 0;
  for (;;) {
    size_t end = piece_end(s.rules, data, bytes.size(), in,
                           bytes.size() - in > limit ? in + limit : bytes.size());
    if (end == in)
      break;
    size_t length = normalise_piece(s.rules, data + in, end - in, buffer.data());
    check(length <= buffer_size - kOutputSlack, "a piece's output exceeds its buffer", s);
    out.append(reinterpret_cast<const char*>(buffer.data()), length);
    in = end;
  }
  size_t pieces = out.size();
  StreamedText rest = normalise_stream(
      s.rules, data + in, bytes.size() - in, count_text(data + in, bytes.size() - in),
      buffer.data(), nullptr, buffer_size,
      [&](uint64_t offset, const uint8_t* piece, size_t n) {
        // The last piece may go back over a tail the rules took back.
        check(pieces + offset <= out.size(), "a gap before a streamed piece", s);
        out.resize(pieces + offset);
        out.append(reinterpret_cast<const char*>(piece), n);
        return 0;
      },
      in == 0);
  out.resize(pieces + rest.size);
  return out;
}

// The text read through a window of `window` bytes, as a large file is
// streamed from its recovery copy, each read giving at most half of what was
// asked; the output through one buffer of `buffer_size`.
std::string read_through(const std::string& input, const Settings& s, size_t window,
                         size_t buffer_size) {
  std::vector<uint8_t> bytes(input.begin(), input.end());
  std::vector<uint8_t> window_bytes(window), buffer(buffer_size);
  std::string out;
  StreamedText text = normalise_read(
      s.rules,
      [&](uint64_t offset, uint8_t* data, size_t n, size_t* got) {
        check(offset + n <= bytes.size(), "a read past the text", s);
        *got = n > 1 ? (n + 1) / 2 : n;
        std::copy_n(bytes.data() + offset, *got, data);
        return 0;
      },
      bytes.size(), count_text(bytes.data(), bytes.size()), window_bytes.data(), window,
      buffer.data(), nullptr, buffer_size,
      [&](uint64_t offset, const uint8_t* piece, size_t n) {
        check(offset <= out.size(), "a gap before a streamed piece", s);
        out.resize(offset);
        out.append(reinterpret_cast<const char*>(piece), n);
        return 0;
      });
  check(text.error == 0, "the windowed pass failed", s);
  out.resize(text.size);
  return out;
}

struct Cell {
  uint64_t line;
  int64_t column;
  uint8_t byte;
  bool operator==(const Cell&) const = default;
};

// Where every visible byte stands (line and column, tabs expanded), with the
// control-Z bytes that end the text left out: those are the one thing -z and
// +z may change. Blanks, tabs and CRs only move things; they are not cells.
// The UTF-8 byte-order marks at the start, as many as `marks` says, are no
// cells and take no column.
std::vector<Cell> visible_cells(const std::string& text, TabStops stops, size_t marks = 1) {
  std::vector<Cell> cells;
  uint64_t line = 0;
  int64_t column = 0;
  size_t start = 0;
  for (; marks > 0 && text.compare(start, 3, "\xef\xbb\xbf") == 0; --marks)
    start += 3;
  for (size_t at = start; at < text.size(); ++at) {
    auto byte = static_cast<uint8_t>(text[at]);
    if (byte == kSpace) {
      ++column;
    } else if (byte == kTab) {
      column = stops.next_stop(column);
    } else if (byte == kLf) {
      ++line;
      column = 0;
    } else if (byte != kCr) {
      cells.push_back({line, column, byte});
      ++column;
    }
  }
  while (!cells.empty() && cells.back().byte == kEndOfFileByte)
    cells.pop_back();
  return cells;
}

size_t count_of(const std::string& text, uint8_t byte) {
  size_t n = 0;
  for (char c : text)
    n += static_cast<uint8_t>(c) == byte;
  return n;
}

void check_output(const std::string& input, const std::string& out, const Settings& s) {
  bool crlf = s.rules.line_ends == LineEnds::CrLf;
  bool as_they_are = s.rules.line_ends == LineEnds::AsItIs;
  bool data = s.rules.lone_crs_are_data;
  bool z = s.rules.end_of_file == EndOfFile::Ensure;
  bool z_kept = s.rules.end_of_file == EndOfFile::AsItIs;
  bool trim = s.rules.trim_trailing_blanks;
  FinalLineEnd final_line_end = s.rules.final_line_end;
  bool marked = out.compare(0, 3, "\xef\xbb\xbf") == 0;
  if (s.rules.byte_order_mark == ByteOrderMark::Ensure)
    check(marked || out.empty(), "no byte-order mark where the rules ensure one", s);
  for (size_t i = 0; i < out.size(); ++i) {
    auto byte = static_cast<uint8_t>(out[i]);
    bool before_lf = i + 1 < out.size() && static_cast<uint8_t>(out[i + 1]) == kLf;
    if (byte == kCr && !data) {
      check(crlf || as_they_are, "a CR under -r", s);
      check(before_lf, "a CR not directly before an LF", s);
    }
    if (byte == kLf && crlf)
      check(i > 0 && static_cast<uint8_t>(out[i - 1]) == kCr, "an LF without its CR under +r", s);
    if (byte == kLf && data) {
      // Every CR right before an LF is the line end's: one at most, none
      // under -r, and where trailing blanks are trimmed, no blank, tab or
      // CR before them.
      size_t crs = 0;
      while (crs < i && static_cast<uint8_t>(out[i - 1 - crs]) == kCr)
        ++crs;
      check(crs <= (s.rules.line_ends == LineEnds::Lf ? 0u : 1u), "CRs before an LF", s);
      if (trim && i > crs) {
        auto previous = static_cast<uint8_t>(out[i - 1 - crs]);
        check(previous != kSpace && previous != kTab && previous != kCr,
              "a blank, tab or CR before a line end", s);
      }
    }
    // The line end is the LF, or the CR in front of it where CRs are no data.
    bool line_end = byte == kLf || (byte == kCr && before_lf && !data);
    if (trim && line_end && i > 0 && !(byte == kLf && crlf)) {
      auto previous = static_cast<uint8_t>(out[i - 1]);
      check(previous != kSpace && previous != kTab, "a blank or tab before a line end", s);
    }
    if (byte == kTab && s.rules.tab_scope == TabScope::Everywhere)
      check(s.rules.tabs != TabRule::Expand, "a tab under -t", s);
  }
  if (trim && !out.empty()) {
    auto last = static_cast<uint8_t>(out.back());
    check(last != kSpace && last != kTab && !(data && last == kCr),
          "a blank or tab at the very end", s);
  }
  if (z_kept) {
    check(count_of(out, kEndOfFileByte) <= count_of(input, kEndOfFileByte),
          "a control-Z added where it stays as it is", s);
  } else if (z) {
    check(!out.empty() && static_cast<uint8_t>(out.back()) == kEndOfFileByte,
          "+z output does not end with a control-Z", s);
    check(count_of(out, kLf) <= count_of(input, kLf) + (final_line_end == FinalLineEnd::Ensure),
          "+z added a line end", s);
    check(count_of(out, kLf) >= count_of(input, kLf) || final_line_end == FinalLineEnd::Remove,
          "+z lost a line end", s);
  } else {
    check(out.empty() || static_cast<uint8_t>(out.back()) != kEndOfFileByte,
          "-z output ends with a control-Z", s);
    check(!(out.size() >= 2 && static_cast<uint8_t>(out[out.size() - 1]) == kLf &&
            static_cast<uint8_t>(out[out.size() - 2]) == kEndOfFileByte),
          "-z output ends with control-Z and LF", s);
    check(count_of(out, kLf) <= count_of(input, kLf) + (final_line_end == FinalLineEnd::Ensure),
          "-z added a line end", s);
  }
  // Where marks are removed, every one at the start of the input goes;
  // otherwise the output starts with one where the input did or the rules
  // add one. Any other at the start of the output is the text's own (after a
  // CR that was dropped, say). Where CRs are data they take a column, but
  // whether one is data depends on what follows it, which the rules change
  // at the end of a line and of the text: the reference alone holds those.
  bool marks_removed = s.rules.byte_order_mark == ByteOrderMark::Remove;
  bool input_marked = input.compare(0, 3, "\xef\xbb\xbf") == 0;
  size_t output_marks =
      !marks_removed && (input_marked || s.rules.byte_order_mark == ByteOrderMark::Ensure) ? 1 : 0;
  if (!data)
    check(visible_cells(out, s.rules.tab_stops, output_marks) ==
              visible_cells(input, s.rules.tab_stops, marks_removed ? SIZE_MAX : 1),
          "a visible byte was lost, added or moved to another column", s);
  // The text, without +z's control-Z (or one kept as it is), and its final
  // line end.
  bool ends_z = !out.empty() && static_cast<uint8_t>(out.back()) == kEndOfFileByte;
  size_t text = (z || (z_kept && ends_z)) && !out.empty() ? out.size() - 1 : out.size();
  if (text == 3 && out.compare(0, 3, "\xef\xbb\xbf") == 0)
    text = 0;
  if (final_line_end == FinalLineEnd::Ensure)
    check(text == 0 || static_cast<uint8_t>(out[text - 1]) == kLf, "no final line end", s);
  if (final_line_end == FinalLineEnd::Remove)
    check(text == 0 || static_cast<uint8_t>(out[text - 1]) != kLf, "a final line end", s);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string input(reinterpret_cast<const char*>(data), size);
  for (const char* name : kRuleSets) {
    Settings s{name, {}};
    if (!parse_rules(name, &s.rules))
      fail("unknown rules", s);
    std::string out = normalise(input, s);
    check_output(input, out, s);
    check(out == reference(input, s), "differs from the scalar reference", s);
    // The narrower blocks, which processors without AVX-512 use, give the
    // same: 32 bytes with AVX2, 16 with SSE2, and 8 in a word anywhere.
    for (size_t width : {size_t{32}, size_t{16}, size_t{8}}) {
      use_block_width(width);
      std::string narrower = normalise(input, s);
      use_block_width(SIZE_MAX);
      check(narrower == out, "narrower blocks differ from the widest", s);
    }
    // Split into pieces and streamed, as the rewrite of a large file goes,
    // with pieces of a few bytes up to a few dozen.
    check(pieced(input, s, kOutputSlack + 64) == out, "the pieces and stream differ", s);
    check(read_through(input, s, 7, kOutputSlack + 64) == out, "the windowed pass differs", s);
    // The output read again is the same text, but where a dropped CR bared
    // the text's own bytes of a byte-order mark at the start, which are then
    // a mark.
    std::string mark = "\xef\xbb\xbf";
    bool bared_mark =
        out.compare(0, 3, mark) == 0 &&
        (s.rules.byte_order_mark == ByteOrderMark::Remove ||
         (input.compare(0, 3, mark) != 0 && s.rules.byte_order_mark != ByteOrderMark::Ensure));
    bool read_again = !bared_mark;
    if (read_again)
      check(normalise(out, s) == out, "normalising the output again changes it", s);
    if (s.rules.tabs == TabRule::Compress && read_again) {
      // Blanks compressed into tabs are the same columns as blanks alone,
      // and never take more bytes.
      Settings blanks = s;
      blanks.rules.tabs = TabRule::Expand;
      std::string expanded = normalise(input, blanks);
      check(out.size() <= expanded.size(), "+t output longer than -t output", s);
      check(normalise(out, blanks) == expanded, "+t output expands to something else", s);
    }
  }
  return 0;
}
