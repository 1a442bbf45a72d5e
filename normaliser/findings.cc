#include "normaliser/findings.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "normaliser/blank_columns.h"

namespace {

constexpr uint8_t kSpace = 0x20;
constexpr uint8_t kTab = 0x09;
constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kMark[] = {0xEF, 0xBB, 0xBF};  // the UTF-8 byte-order mark

bool is_blank(uint8_t byte) {
  return byte == kSpace || byte == kTab;
}

bool is_blank_or_cr(uint8_t byte) {
  return is_blank(byte) || byte == kCr;
}

// A byte the line scan does more with than count a column for.
bool is_special(uint8_t byte) {
  return byte <= kSpace && (byte == kSpace || byte == kTab || byte == kCr || byte == kLf);
}

// The text's bytes, from memory or through a window that a reader fills: a
// scan from the front keeps the window ahead of it, one from the back
// behind it. After a failed read every byte reads as 0, and the scan runs
// out without reading again.
struct Bytes {
  const uint8_t* memory = nullptr;
  const InputReader* read = nullptr;
  uint8_t* window = nullptr;
  size_t capacity = 0;
  uint64_t size = 0;
  uint64_t start = 0;  // the window holds text[start, start + fill)
  size_t fill = 0;
  int error = 0;
  uint64_t refills = 0;  // how often the window was read anew: a span from before is gone

  // Where text[offset] is, with `*have` bytes from it there, and where the
  // text goes on after them, the byte after them too; null once a read
  // failed. A window needs room for two bytes.
  const uint8_t* span(uint64_t offset, size_t* have) {
    if (memory != nullptr) {
      *have = static_cast<size_t>(size - offset);
      return memory + offset;
    }
    if (offset - start >= fill || (offset + 1 == start + fill && start + fill < size))
      refill(offset);
    if (error != 0)
      return nullptr;
    uint64_t end = start + fill;
    *have = static_cast<size_t>(end - offset - (end < size ? 1 : 0));
    return window + (offset - start);
  }

  uint8_t at(uint64_t offset, bool forward = true) {
    if (memory != nullptr)
      return memory[offset];
    if (offset - start >= fill)  // wraps for an offset before the window
      refill(forward ? offset : (offset + 1 > capacity ? offset + 1 - capacity : 0));
    return error != 0 ? 0 : window[offset - start];
  }

  // Reads the window full from `from` on.
  void refill(uint64_t from) {
    if (error != 0)
      return;
    start = from;
    fill = 0;
    ++refills;
    while (fill < capacity && start + fill < size) {
      size_t want = static_cast<size_t>(std::min<uint64_t>(capacity - fill, size - start - fill));
      size_t got = 0;
      error = (*read)(start + fill, window + fill, want, &got);
      if (error == 0 && got == 0)
        error = kInputCutShort;
      if (error != 0) {
        fill = 0;
        return;
      }
      fill += got;
    }
  }
};

// What finish_text does to the end of the text, found from the back: where
// the bytes that stay end (`cut`), and, where the bytes from there to the
// end are not those the rules write there, why.
struct Tail {
  uint64_t end = 0;  // where the rules apply up to
  uint64_t cut = 0;
  bool control_z = false;
  bool line_ends = false;
  bool blanks = false;
  bool lone_cr = false;
  bool no_final_line_end = false;
  bool no_control_z = false;

  bool any() const {
    return control_z || line_ends || blanks || lone_cr || no_final_line_end || no_control_z;
  }
};

// The output's end, read from the input's back a piece at a time: each
// piece is a byte of the output or one run of them, by what finish_text
// does with it.
enum class Piece : uint8_t {
  ControlZ,
  LineEnd,
  Blanks,
  DataCr,  // a CR that is data and stays in the pass
  Other,   // a byte that no rule about the end takes back
  Start,   // the text's start: nothing before
};

struct BackwardPieces {
  const TextRules* rules;
  Bytes* bytes;
  uint64_t from;                // the text's first byte, after a byte-order mark
  uint64_t pos;                 // the next piece ends at or before this offset
  bool at_line_end;             // the bytes after pos, up to an LF or the end, are dropped
  bool lone_cr = false;         // a dropped CR was passed that ends no line
  bool dropped_blanks = false;  // a trailing blank run was passed
  bool line_end_crs = false;    // the bytes after pos, up to an LF, are CRs

  // The next piece from the back, and in `*end` the offset after its last
  // byte.
  Piece next(uint64_t* end, bool* crlf) {
    while (pos > from) {
      uint8_t byte = bytes->at(pos - 1, false);
      if (byte == kLf) {
        *end = pos;
        *crlf = rules->line_ends == LineEnds::CrLf ||
                (rules->line_ends == LineEnds::AsItIs && pos - 1 > from &&
                 bytes->at(pos - 2, false) == kCr);
        at_line_end = true;
        line_end_crs = true;
        --pos;
        return Piece::LineEnd;
      }
      if (byte == kCr) {
        bool before_lf = pos < bytes->size && bytes->at(pos, false) == kLf;
        // Where CRs are data, every CR of the run before an LF is the line
        // end's, and one in trailing blanks that are trimmed goes with them.
        if (rules->lone_crs_are_data && !line_end_crs) {
          if (!(at_line_end && rules->trim_trailing_blanks)) {
            *end = pos;
            --pos;
            return Piece::DataCr;
          }
          dropped_blanks = true;
        } else {
          lone_cr = lone_cr || !before_lf;
        }
        --pos;
        continue;
      }
      line_end_crs = false;
      if (is_blank(byte)) {
        if (at_line_end && rules->trim_trailing_blanks) {
          dropped_blanks = true;
          --pos;
          continue;
        }
        *end = pos;
        --pos;
        return Piece::Blanks;
      }
      *end = pos;
      if (byte != kEndOfFileByte)
        return Piece::Other;
      at_line_end = false;
      --pos;
      return Piece::ControlZ;
    }
    *end = from;
    return Piece::Start;
  }
};

// Where a control-Z ends the text with only bytes after it that go at the
// end, as the transform finds it (final_control_z in transform.h); `*crs`
// and `*blanks` say whether CRs, or blanks and tabs, were among those bytes.
uint64_t control_z_at_end(const TextRules& rules, Bytes* bytes, uint64_t from, bool* crs,
                          bool* blanks) {
  bool saw_cr = false;
  bool saw_blank = false;
  uint64_t at = final_control_z(rules, from, bytes->size, [&](uint64_t offset) {
    uint8_t byte = bytes->at(offset, false);
    if (bytes->error != 0)
      return -1;
    if (after_final_control_z(rules, byte)) {
      saw_cr = saw_cr || byte == kCr;
      saw_blank = saw_blank || is_blank(byte);
    }
    return static_cast<int>(byte);
  });
  if (at < bytes->size) {
    *crs = saw_cr;
    *blanks = saw_blank;
  }
  return at;
}

// What the rules about the end of the text make of it: the pieces that
// finish_text takes back, from the last on, while they may go (a control-Z,
// blanks where they are trimmed, a line end where they are removed, and
// under -z an LF right after a control-Z); what is written after those that
// stay; and the input from there to its end beside it.
// `final_z`: final_control_z's answer. Under +z with a final line end
// ensured, the rules apply up to that control-Z, and the line end goes
// before it.
Tail find_tail(const TextRules& rules, Bytes* bytes, uint64_t from, uint64_t final_z,
               bool final_crs, bool final_blanks) {
  Tail tail;
  bool excluded_crs = false;
  bool excluded_blanks = false;
  uint64_t end = bytes->size;
  if (rules.end_of_file == EndOfFile::Ensure && rules.final_line_end == FinalLineEnd::Ensure) {
    end = final_z;
    excluded_crs = final_crs;
    excluded_blanks = final_blanks;
  }
  tail.end = end;
  bool minus_z = rules.end_of_file == EndOfFile::Remove;
  bool remove_line_ends = rules.final_line_end == FinalLineEnd::Remove;
  // Where CRs are data, those at the end go before a final line end added.
  bool crs_join = rules.lone_crs_are_data && rules.final_line_end == FinalLineEnd::Ensure;
  bool takes_back = minus_z || remove_line_ends || crs_join;

  BackwardPieces pieces{&rules, bytes, from, end, true};
  uint64_t piece_end = 0;
  bool crlf = false;
  Piece piece = pieces.next(&piece_end, &crlf);
  uint64_t removed_z = 0;
  bool removed_line_end = false;
  bool removed_blanks = false;
  bool removed_crs = false;
  while (takes_back) {
    bool goes = false;
    uint64_t next_end = 0;
    bool next_crlf = false;
    Piece next = Piece::Start;
    bool have_next = false;
    switch (piece) {
      case Piece::ControlZ:
        // Kept where a control-Z at the end stays as it is: none ends the
        // input.
        goes = minus_z || (remove_line_ends && rules.end_of_file != EndOfFile::AsItIs);
        removed_z += goes ? 1 : 0;
        break;
      case Piece::Blanks:
        goes = rules.trim_trailing_blanks;
        removed_blanks = removed_blanks || goes;
        break;
      case Piece::DataCr:
        // Trimmed as a blank, or taken with the line ends removed or by the
        // one added.
        goes = rules.trim_trailing_blanks || remove_line_ends || crs_join;
        removed_blanks = removed_blanks || (goes && rules.trim_trailing_blanks);
        removed_crs = removed_crs || (goes && !rules.trim_trailing_blanks);
        break;
      case Piece::LineEnd:
        if (remove_line_ends) {
          goes = true;
        } else if (minus_z && !crlf) {
          // -z takes an LF that a control-Z comes right before in the
          // output. What is passed on the way to it lies before the LF.
          BackwardPieces before = pieces;
          next = pieces.next(&next_end, &next_crlf);
          have_next = true;
          goes = next == Piece::ControlZ;
          if (!goes)
            pieces = before;
        }
        removed_line_end = removed_line_end || goes;
        break;
      case Piece::Other:
      case Piece::Start:
        break;
    }
    if (!goes)
      break;
    if (have_next) {
      piece = next;
      piece_end = next_end;
      crlf = next_crlf;
    } else {
      piece = pieces.next(&piece_end, &crlf);
    }
  }
  bool taken_back = removed_z > 0 || removed_line_end || removed_blanks || removed_crs;
  // Where nothing went, the last line's own bytes are the line's findings.
  tail.cut = taken_back ? piece_end : end;

  bool line_end_added = rules.final_line_end == FinalLineEnd::Ensure && piece != Piece::Start &&
                        piece != Piece::LineEnd;
  bool control_z_added =
      rules.end_of_file == EndOfFile::Ensure && (line_end_added || piece != Piece::ControlZ);
  uint8_t added[3];
  size_t added_size = 0;
  if (line_end_added) {
    if (rules.line_ends == LineEnds::CrLf)
      added[added_size++] = kCr;
    added[added_size++] = kLf;
  }
  if (control_z_added)
    added[added_size++] = kEndOfFileByte;
  uint64_t rest = bytes->size - tail.cut;
  bool same = rest == added_size;
  for (size_t i = 0; same && i < added_size; ++i)
    same = bytes->at(tail.cut + i) == added[i];
  if (same)
    return tail;
  bool excluded = end < bytes->size;  // the control-Z left out, and what followed it
  uint64_t z_in_rest = removed_z + (excluded ? 1 : 0);
  tail.control_z = z_in_rest > (control_z_added ? 1u : 0u);
  tail.line_ends = removed_line_end && remove_line_ends;
  tail.blanks = removed_blanks || (taken_back && pieces.dropped_blanks) || excluded_blanks;
  tail.lone_cr = (taken_back && pieces.lone_cr) || excluded_crs || removed_crs;
  tail.no_final_line_end = line_end_added && !removed_line_end;
  tail.no_control_z = control_z_added && z_in_rest == 0;
  return tail;
}

// The findings of the text before the tail, line by line, from the front,
// as normalise_reference treats each byte.
struct LineScan {
  const TextRules& rules;
  Bytes* bytes;
  const FindingSink& sink;
  uint64_t cut;  // findings at or after it are the tail's
  uint64_t line_at_cut = 1;

  uint64_t line = 1;
  uint64_t line_start = 0;
  int64_t column = 0;   // by tab stops, where the next byte stands
  bool leading = true;  // no byte but blanks and tabs yet on the line
  // The run of blanks and tabs that the next byte other than a CR decides:
  // where it starts, and what it holds (CRs apart).
  bool in_run = false;
  uint64_t run_start = 0;
  int64_t run_column = 0;
  uint64_t run_tabs = 0;
  uint64_t run_blanks = 0;
  bool run_tab_after_blank = false;
  // The first lone CR inside the run, said after the run's own finding so
  // that the findings keep the order of the text; later ones in the same
  // run add nothing a user needs.
  uint64_t run_lone_cr = UINT64_MAX;
  // Where CRs are data: the run of blanks, tabs and CRs last read ahead
  // ends at `ahead_end`, before an LF or the end of the text (`ahead_trailing`),
  // and from `ahead_line_end` on it is the line end's CRs.
  uint64_t scan_end = 0;
  uint64_t ahead_end = 0;
  uint64_t ahead_line_end = 0;
  bool ahead_trailing = false;

  void say(uint64_t offset, bool with_column, FindingKind kind) {
    if (offset < cut)
      sink({line, with_column ? offset - line_start + 1 : 0, kind});
  }

  // What the run becomes, against what it is: nothing where it stays.
  bool run_changes(FindingKind* kind) {
    if (run_tabs == 0 && rules.tabs == TabRule::Expand)
      return false;  // blanks stay blanks, to the same column
    bool compress = rules.tabs == TabRule::Compress;
    bool indentation = rules.tab_scope == TabScope::Indentation && rules.tabs != TabRule::Keep;
    BlankColumns wanted;
    if (indentation && leading)
      wanted = indentation_columns(column, compress, rules.tab_stops);
    else if (rules.tabs == TabRule::Keep || indentation)
      return false;  // as it stands
    else if (run_tabs == 0 && column - run_column < 2)
      return false;  // too narrow for a tab
    else
      wanted = run_columns(run_column, column, compress, rules.tab_stops);
    if (!run_tab_after_blank && run_tabs == wanted.tabs && run_blanks == wanted.blanks)
      return false;
    bool blanks_for_tab = run_blanks > wanted.blanks;
    *kind = leading
                ? (blanks_for_tab ? FindingKind::IndentationBlanks : FindingKind::IndentationTab)
                : (blanks_for_tab ? FindingKind::Blanks : FindingKind::Tab);
    return true;
  }

  void end_run(bool ends_line) {
    if (!in_run)
      return;
    in_run = false;
    FindingKind kind;
    if (ends_line && rules.trim_trailing_blanks)
      say(run_start, true, FindingKind::TrailingBlanks);
    else if (run_changes(&kind))
      say(run_start, true, kind);
    if (run_lone_cr != UINT64_MAX)
      say(run_lone_cr, true, FindingKind::LoneCr);
  }

  void start_run(uint64_t offset) {
    if (in_run)
      return;
    in_run = true;
    run_start = offset;
    run_column = column;
    run_tabs = run_blanks = 0;
    run_tab_after_blank = false;
    run_lone_cr = UINT64_MAX;
  }

  void blank(uint64_t offset, bool tab) {
    start_run(offset);
    if (tab) {
      ++run_tabs;
      run_tab_after_blank = run_tab_after_blank || run_blanks > 0;
      column = rules.tab_stops.next_stop(column);
    } else {
      ++run_blanks;
      ++column;
    }
  }

  void visible() {
    end_run(false);
    ++column;
    leading = false;
  }

  void lone_cr(uint64_t offset) {
    if (!in_run)
      say(offset, true, FindingKind::LoneCr);
    else if (run_lone_cr == UINT64_MAX)
      run_lone_cr = offset;
  }

  // Where CRs are data, a CR that does not stand right before an LF: one of
  // the run of CRs before an LF, which goes with the line end as a lone CR
  // would; one among trailing blanks that are trimmed, which goes with them;
  // or data, a visible byte. What follows the run it stands in says which:
  // it is read ahead once a run, which may read the window anew.
  void data_cr(uint64_t offset) {
    if (offset >= ahead_end) {
      uint64_t at = offset;
      ahead_line_end = offset;
      for (; at < scan_end; ++at) {
        uint8_t byte = bytes->at(at);
        if (!is_blank_or_cr(byte))
          break;
        if (byte != kCr)
          ahead_line_end = at + 1;
      }
      bool lf = at < scan_end && bytes->at(at) == kLf;
      ahead_end = at;
      ahead_trailing = lf || at == scan_end;
      if (!lf)
        ahead_line_end = at;
    }
    if (offset >= ahead_line_end)
      lone_cr(offset);
    else if (ahead_trailing && rules.trim_trailing_blanks)
      start_run(offset);
    else
      visible();
  }

  void line_end(uint64_t offset, bool cr) {
    end_run(true);
    if (rules.line_ends == LineEnds::Lf && cr)
      say(offset, false, FindingKind::CrLfWhereLf);
    else if (rules.line_ends == LineEnds::CrLf && !cr)
      say(offset, false, FindingKind::LfWhereCrLf);
    ++line;
    line_start = offset + 1;
    column = 0;
    leading = true;
  }

  // A span of bytes at a time, each with the byte after it at hand.
  void scan(uint64_t from, uint64_t end) {
    scan_end = end;
    line_start = from;
    uint8_t previous = 0;
    for (uint64_t i = from; i < end;) {
      size_t have = 0;
      const uint8_t* span = bytes->span(i, &have);
      if (span == nullptr)
        return;
      have = static_cast<size_t>(std::min<uint64_t>(have, end - i));
      if (cut >= i && cut < i + have)
        line_at_cut = line + static_cast<uint64_t>(std::count(span, span + (cut - i), kLf));
      // A CR's look ahead may read the window anew: the span is then gone,
      // and the scan goes on from the next byte with a span of its own.
      uint64_t refills = bytes->refills;
      size_t k = 0;
      for (; k < have && bytes->refills == refills; ++k) {
        uint8_t byte = span[k];
        uint64_t at = i + k;
        switch (byte) {
          case kSpace:
          case kTab:
            blank(at, byte == kTab);
            break;
          case kCr:
            if (at + 1 < bytes->size && span[k + 1] == kLf)
              break;  // the line end's, if any
            if (rules.lone_crs_are_data)
              data_cr(at);
            else
              lone_cr(at);
            break;
          case kLf:
            line_end(at, at > line_start && previous == kCr);
            break;
          default: {
            visible();
            // The bytes that only take a column, passed over together.
            size_t other = k + 1;
            while (other < have && !is_special(span[other]))
              ++other;
            column += static_cast<int64_t>(other - k - 1);
            k = other - 1;
            byte = span[k];
            break;
          }
        }
        previous = byte;
      }
      i += k;
    }
    end_run(true);
    if (cut >= end)
      line_at_cut = line;
  }
};

// The line the tail's findings are given on: the one its first byte stands
// on, or where nothing is left after the cut, the last line with a byte.
uint64_t tail_line(Bytes* bytes, uint64_t from, uint64_t cut, uint64_t line_at_cut) {
  if (cut < bytes->size || cut == from)
    return line_at_cut;
  return bytes->at(cut - 1) == kLf ? line_at_cut - 1 : line_at_cut;
}

void find(const TextRules& given, Bytes* bytes, const FindingSink& sink) {
  uint64_t size = bytes->size;
  bool mark = size >= sizeof kMark && bytes->at(0) == kMark[0] && bytes->at(1) == kMark[1] &&
              bytes->at(2) == kMark[2];
  uint64_t from = mark ? sizeof kMark : 0;
  if (mark && given.byte_order_mark == ByteOrderMark::Remove)
    sink({1, 0, FindingKind::ByteOrderMark});
  if (!mark && size > 0 && given.byte_order_mark == ByteOrderMark::Ensure)
    sink({1, 0, FindingKind::NoByteOrderMark});

  // A control-Z at the end kept as it is: +z where one ends the input, as
  // the transform settles it.
  bool final_crs = false;
  bool final_blanks = false;
  uint64_t final_z = control_z_at_end(given, bytes, from, &final_crs, &final_blanks);
  TextRules rules = given;
  if (given.end_of_file == EndOfFile::AsItIs && final_z < size)
    rules.end_of_file = EndOfFile::Ensure;
  Tail tail = find_tail(rules, bytes, from, final_z, final_crs, final_blanks);
  if (bytes->error != 0)
    return;
  // The lines up to the cut, then from it what the tail's findings say.
  LineScan lines{rules, bytes, sink, tail.cut};
  lines.scan(from, tail.end);
  if (bytes->error != 0 || !tail.any())
    return;
  uint64_t line = tail_line(bytes, from, tail.cut, lines.line_at_cut);
  const std::pair<bool, FindingKind> said[] = {
      {tail.lone_cr, FindingKind::LoneCr},
      {tail.blanks, FindingKind::TrailingBlanks},
      {tail.line_ends, FindingKind::FinalLineEnds},
      {tail.no_final_line_end, FindingKind::NoFinalLineEnd},
      {tail.control_z, FindingKind::ControlZ},
      {tail.no_control_z, FindingKind::NoControlZ},
  };
  for (const auto& [found, kind] : said) {
    if (found)
      sink({line, 0, kind});
  }
}

}  // namespace

const char* finding_text(FindingKind kind) {
  switch (kind) {
    case FindingKind::TrailingBlanks:
      return "trailing blanks";
    case FindingKind::CrLfWhereLf:
      return "CR LF line end, LF wanted";
    case FindingKind::LfWhereCrLf:
      return "LF line end, CR LF wanted";
    case FindingKind::LoneCr:
      return "lone CR";
    case FindingKind::IndentationTab:
      return "tab in the indentation, blanks wanted";
    case FindingKind::IndentationBlanks:
      return "blanks in the indentation, tab wanted";
    case FindingKind::Tab:
      return "tab, blanks wanted";
    case FindingKind::Blanks:
      return "blanks, tab wanted";
    case FindingKind::NoFinalLineEnd:
      return "no final line end";
    case FindingKind::FinalLineEnds:
      return "line end at the end of the file";
    case FindingKind::ControlZ:
      return "control-Z at the end";
    case FindingKind::NoControlZ:
      return "no control-Z at the end";
    case FindingKind::ByteOrderMark:
      return "byte-order mark";
    case FindingKind::NoByteOrderMark:
      return "no byte-order mark";
  }
  return "";
}

void find_in_text(const TextRules& rules, const uint8_t* input, size_t size,
                  const FindingSink& sink) {
  Bytes bytes;
  bytes.memory = input;
  bytes.size = size;
  find(rules, &bytes, sink);
}

int find_in_file(const TextRules& rules, const InputReader& read, uint64_t size, uint8_t* window,
                 size_t window_size, const FindingSink& sink) {
  Bytes bytes;
  bytes.read = &read;
  bytes.window = window;
  bytes.capacity = window_size;
  bytes.size = size;
  find(rules, &bytes, sink);
  return bytes.error;
}

void keep_finding(FileFindings* findings, const Finding& finding) {
  if (findings->shown.size() < kFindingsShown)
    findings->shown.push_back(finding);
  else
    ++findings->more;
}

std::string finding_lines(const char* path, const FileFindings& findings) {
  std::string lines;
  char place[64];
  for (const Finding& finding : findings.shown) {
    if (finding.column > 0)
      std::snprintf(place, sizeof place, ":%" PRIu64 ":%" PRIu64 ": ", finding.line,
                    finding.column);
    else
      std::snprintf(place, sizeof place, ":%" PRIu64 ": ", finding.line);
    lines.append(path).append(place).append(finding_text(finding.kind)).append("\n");
  }
  if (findings.more > 0) {
    std::snprintf(place, sizeof place, ": and %" PRIu64 " more findings\n", findings.more);
    lines.append(path).append(place);
  }
  return lines;
}
