// What a run of blanks and tabs becomes under +t and -t: the one place the
// rule is written, for the reference pass, the streamed pass and the
// block-wise pass alike.
#ifndef NORMALISER_BLANK_COLUMNS_H_
#define NORMALISER_BLANK_COLUMNS_H_

#include <cstdint>

#include "normaliser/text_rules.h"

// The blank columns of a run as written: so many tabs, then so many blanks.
struct BlankColumns {
  uint64_t tabs;
  uint64_t blanks;
};

// A run of blank columns from `from` to `to` under TabScope::Everywhere, or
// the trailing blanks it writes: under +t (`compress`) a run two columns wide
// or more takes a tab for each stop it reaches and blanks after the last; a
// narrower run, one that reaches no stop, and every run under -t are blanks.
constexpr BlankColumns run_columns(int64_t from, int64_t to, bool compress, TabStops stops) {
  uint64_t width = static_cast<uint64_t>(to - from);
  uint64_t tabs = static_cast<uint64_t>(stops.stops_between(from, to));
  // Selected rather than branched on: where the columns fall is data.
  bool use_tabs = compress && width >= 2 && tabs > 0;
  return {use_tabs ? tabs : 0, use_tabs ? static_cast<uint64_t>(stops.past_stop(to)) : width};
}

// A line's indentation up to `column` under TabScope::Indentation: under +t
// a tab for each stop it reaches, however narrow, and blanks after the last;
// under -t blanks.
constexpr BlankColumns indentation_columns(int64_t column, bool compress, TabStops stops) {
  return {compress ? static_cast<uint64_t>(stops.stops_between(0, column)) : 0,
          static_cast<uint64_t>(compress ? stops.past_stop(column) : column)};
}

#endif  // NORMALISER_BLANK_COLUMNS_H_
