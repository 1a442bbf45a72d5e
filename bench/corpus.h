// Generated text for measuring talven: source-like lines, tab-separated
// tables, long lines and one huge line, the same bytes on every machine.
#ifndef BENCH_CORPUS_H_
#define BENCH_CORPUS_H_

#include <cstddef>
#include <cstdint>
#include <string>

enum class CorpusShape {
  Source,       // indented code lines, single blanks between words, some aligned
                // comments, some trailing blanks and empty lines
  TabIndented,  // the same with tab indentation and tab-aligned comments
  Table,        // tab-separated columns, a tab every few bytes
  LongLines,    // source-like tokens in lines of several thousand bytes
  HugeLine,     // source-like tokens and blank runs with no line end at all
};

// Parses "source", "tabbed", "table", "long", "huge"; false for anything else.
bool parse_corpus_shape(const char* name, CorpusShape* shape);

// About `size` bytes (whole lines, never more than `size` plus one line) of
// the shape, with CR LF line ends when `crlf`. The same seed gives the same
// text with either line end, so a CR LF corpus and its LF twin match.
std::string make_corpus(CorpusShape shape, size_t size, bool crlf, uint32_t seed = 1);

#endif  // BENCH_CORPUS_H_
