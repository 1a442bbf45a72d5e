// What the transform does to a text: one record, read by every pass, the
// reference pass included, and never changed while a file is converted.
#ifndef NORMALISER_TEXT_RULES_H_
#define NORMALISER_TEXT_RULES_H_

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

// Tab stops every `width` columns, 1 to 32; columns count from 0.
struct TabStops {
  int32_t width = 8;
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
