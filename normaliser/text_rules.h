// What the transform does to a text: one record, read by every pass, the
// reference pass included, and never changed while a file is converted.
#ifndef NORMALISER_TEXT_RULES_H_
#define NORMALISER_TEXT_RULES_H_

#include <bit>
#include <cstdint>

// Each rule, as normalise_reference applies it. A line is the bytes up to an
// LF, or up to the end of the text; its CRs are dropped wherever they stand
// and take no column (but see lone_crs_are_data). Its indentation is the
// blanks and tabs before its first other byte (all of them, on a line with
// no other byte); its trailing blanks are the blanks and tabs after its last
// other byte. A tab leads to the next stop; any other byte takes one column.

// What ends each line.
enum class LineEnds : uint8_t {
  Lf,    // -r: LF alone
  CrLf,  // +r: CR LF
  // +e where end_of_line is not set: each line keeps its own end, CR LF where
  // a CR stands right before its LF, otherwise LF. A line end that
  // FinalLineEnd::Ensure adds is CR LF where the last LF of the text has a
  // CR right before it, otherwise LF.
  AsItIs,
};

// What becomes of blanks and tabs that stay: the indentation under
// TabScope::Indentation, every run under TabScope::Everywhere.
enum class TabRule : uint8_t {
  // -t: tabs become blanks, to the same columns.
  Expand,
  // +t: runs of blank columns become tabs where that saves space. Everywhere,
  // a run two columns wide or more takes a tab for each stop it reaches and
  // blanks after the last; a narrower run is blanks (a tab that moves one
  // column becomes a blank). As indentation, a run to column c is c / width
  // tabs and c % width blanks, however narrow.
  Compress,
  // Tabs and blank runs stay byte for byte, whatever the scope (Makefiles).
  Keep,
};

enum class TabScope : uint8_t {
  Everywhere,   // the tab rule applies to every run of blanks and tabs
  Indentation,  // only to a line's indentation; the other runs stay byte for byte
};

// Applied after the last line's rules, to the end of the output.
enum class EndOfFile : uint8_t {
  // -z: control-Z at the end is removed, with an LF right after it (an LF,
  // not a CR LF), again and again; while trailing blanks are trimmed, blanks
  // and tabs (and CRs that are data) that this bares at the end go too.
  Remove,
  // +z: the text ends with one control-Z: one is added unless it ends with
  // one already.
  Ensure,
  // +e where no -z or +z was typed: a control-Z at the end stays, none is
  // added. Where the input ends with a control-Z with only bytes after it
  // that go at the end (after_final_control_z in transform.h: CRs that are
  // no data, or that go as trailing blanks or before a final line end
  // added; blanks and tabs while trailing blanks are trimmed; where the
  // final line ends are removed, any LF and CR too), this is +z; otherwise
  // no control-Z is added or taken away, not even with the final line ends.
  AsItIs,
};

// A UTF-8 byte-order mark (EF BB BF) at the start of the text. It is never
// part of the first line: that line's indentation, columns and text begin
// after it, whatever this rule is.
enum class ByteOrderMark : uint8_t {
  AsItIs,  // kept where there is one, none added
  Ensure,  // charset = utf-8-bom: a text that is not empty begins with one
  Remove,  // charset = utf-8: none at the start, however many there were
};

// Applied before +z adds its control-Z.
enum class FinalLineEnd : uint8_t {
  AsItIs,  // the last line keeps or lacks its line end
  // A text whose output is not empty and does not end with a line end gets
  // one, in the style of LineEnds, after the -z rule. An empty output stays
  // empty. Where CRs are data, those at the end of the output would stand
  // right before that line end and so be its own: they go first (and with
  // them what -z then bares), and the line end is added only where the
  // output then neither is empty nor ends with one. Under +z a control-Z
  // that ends the input (with only bytes after it that go at the end, as
  // under EndOfFile::AsItIs) marks its end: the rules apply to the text
  // before it, so that the line end goes before that control-Z, and +z then
  // adds one.
  Ensure,
  // The text never ends with a line end: line ends at the end are removed,
  // with every CR among them (one that is data too), so that empty lines at
  // the end go too, and with them control-Z (but under EndOfFile::AsItIs
  // where none ends the input) and, while trailing blanks are trimmed,
  // blanks, as -z removes them, until none of these is left. Under -z its
  // rule takes part; under +z one control-Z is then added.
  Remove,
};

// The width of tab stops unless the rules say otherwise; the one place it is
// written. The rules allow widths up to kWidestTabStops.
constexpr int32_t kDefaultTabWidth = 8;
constexpr int32_t kWidestTabStops = 32;

// Tab stops every `width` columns, 1 to 32; columns count from 0 and are never
// negative. Where the width is known when the code is built, as the default
// is, and is a power of two, these come down to a mask or a shift.
struct TabStops {
  int32_t width = kDefaultTabWidth;

  constexpr bool power_of_two() const { return std::has_single_bit(static_cast<uint32_t>(width)); }
  // How far `column` lies past the last stop at or before it.
  constexpr int64_t past_stop(int64_t column) const {
    return power_of_two() ? column & (width - 1) : column % width;
  }
  // The last stop at or before `column`.
  constexpr int64_t stop_at_or_before(int64_t column) const { return column - past_stop(column); }
  // The first stop after `column`: where a tab at `column` leads.
  constexpr int64_t next_stop(int64_t column) const { return stop_at_or_before(column) + width; }
  // How many stops lie after `from` and at or before `to`.
  constexpr int64_t stops_between(int64_t from, int64_t to) const {
    if (power_of_two()) {
      int shift = std::countr_zero(static_cast<uint32_t>(width));
      return (to >> shift) - (from >> shift);
    }
    return to / width - from / width;
  }
  // The column a run of `tabs` tabs leads to from `column`; `column` itself
  // when `tabs` is 0 and it stands on a stop.
  constexpr int64_t after_tabs(int64_t column, int64_t tabs) const {
    return stop_at_or_before(column) + tabs * width;
  }
};

// Trailing blanks: dropped while trim_trailing_blanks, otherwise written as
// the tab rule writes a run (as blanks and tabs for the columns under Expand
// and Compress everywhere; byte for byte under Keep and outside the
// indentation). A line with nothing but blanks and tabs is empty while they
// are trimmed; otherwise they are its indentation.
struct TextRules {
  LineEnds line_ends = LineEnds::CrLf;
  TabRule tabs = TabRule::Expand;
  TabScope tab_scope = TabScope::Everywhere;
  TabStops tab_stops;
  bool trim_trailing_blanks = true;
  EndOfFile end_of_file = EndOfFile::Ensure;
  FinalLineEnd final_line_end = FinalLineEnd::AsItIs;
  ByteOrderMark byte_order_mark = ByteOrderMark::AsItIs;
  // false: a CR is dropped wherever it stands. true (+e): the run of CRs
  // right before an LF belongs to the line end, which is a CR LF one (each
  // of them, so that "a\r\r\n" is the line "a" with a CR LF end); any
  // other CR is data that stays and takes one column, but where trailing
  // blanks are trimmed, those after a line's last other byte are taken as
  // blanks and go with them ("a \r \n" is "a" and its line end, and so is
  // "a \r" at the end of the text), and a final line end added or removed
  // takes those at the end of the text (FinalLineEnd). So a text read again
  // after the rules gives itself back.
  bool lone_crs_are_data = false;
};

#endif  // NORMALISER_TEXT_RULES_H_
