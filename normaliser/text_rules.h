// What the transform does to a text: one record, read by every pass, the
// reference pass included, and never changed while a file is converted.
#ifndef NORMALISER_TEXT_RULES_H_
#define NORMALISER_TEXT_RULES_H_

#include <bit>
#include <cstdint>

enum class LineEnds : uint8_t {
  Lf,    // -r: every CR is dropped
  CrLf,  // +r: a CR before every LF, every other CR dropped
};

enum class TabRule : uint8_t {
  Expand,    // -t: tabs become blanks
  Compress,  // +t: runs of blank columns become tabs where that saves space
  Keep,      // tabs and blank runs stay exactly as they are
};

enum class TabScope : uint8_t {
  Everywhere,   // the tab rule applies to every run of blanks and tabs
  Indentation,  // only to the blanks and tabs that begin a line; the rest are kept
};

enum class EndOfFile : uint8_t {
  Remove,  // -z: control-Z at the end is removed
  Ensure,  // +z: the text ends with one control-Z
};

enum class FinalLineEnd : uint8_t {
  AsItIs,  // the last line keeps or lacks its line end
  Ensure,  // a last line without a line end gets one
  Remove,  // the text never ends with a line end
};

// The width of tab stops unless the rules say otherwise; the one place it is
// written.
constexpr int32_t kDefaultTabWidth = 8;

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

struct TextRules {
  LineEnds line_ends = LineEnds::CrLf;
  TabRule tabs = TabRule::Expand;
  TabScope tab_scope = TabScope::Everywhere;
  TabStops tab_stops;
  bool trim_trailing_blanks = true;
  EndOfFile end_of_file = EndOfFile::Ensure;
  FinalLineEnd final_line_end = FinalLineEnd::AsItIs;
};

#endif  // NORMALISER_TEXT_RULES_H_
