// Text rules by name, for the tests, the fuzzer and the benchmark. A name is
// words split by blanks, each setting one field of TextRules; a field no word
// sets keeps its default:
//
//   +r -r =r     line ends CR LF, LF, each as it is
//   +t -t =t     blank runs become tabs, tabs become blanks, tabs kept
//   +z -z =z     control-Z at the end ensured, removed, kept as it is
//   indent       the tab rule applies to indentation only
//   w1 ... w32   tab stops every so many columns
//   trail        blanks before a line end are kept
//   +eol -eol    a line end at the end of the text ensured, removed
//   +bom -bom    a UTF-8 byte-order mark ensured, removed
//   crdata       CRs that end no line are data
//
// "+r -t +z" are talven's defaults.
#ifndef NORMALISER_NAMED_RULES_H_
#define NORMALISER_NAMED_RULES_H_

#include <string_view>

#include "normaliser/text_rules.h"

// The rules `name` gives; false, with `*rules` unspecified, where a word is
// unknown or sets a field that an earlier word set.
inline bool parse_rules(std::string_view name, TextRules* rules) {
  *rules = TextRules{};
  unsigned seen = 0;  // a bit for each field set
  auto set = [&](unsigned field) {
    bool first = (seen & field) == 0;
    seen |= field;
    return first;
  };
  constexpr unsigned kEnds = 1, kTabs = 2, kEof = 4, kScope = 8, kWidth = 16, kTrim = 32,
                     kFinal = 64, kMark = 128, kCrs = 256;
  while (!name.empty()) {
    size_t blank = name.find(' ');
    std::string_view word = name.substr(0, blank);
    name = blank == std::string_view::npos ? std::string_view() : name.substr(blank + 1);
    if (word.empty())
      continue;
    bool ok;
    if (word == "+r" || word == "-r" || word == "=r") {
      ok = set(kEnds);
      rules->line_ends = word[0] == '+'   ? LineEnds::CrLf
                         : word[0] == '-' ? LineEnds::Lf
                                          : LineEnds::AsItIs;
    } else if (word == "+t" || word == "-t" || word == "=t") {
      ok = set(kTabs);
      rules->tabs = word[0] == '+'   ? TabRule::Compress
                    : word[0] == '-' ? TabRule::Expand
                                     : TabRule::Keep;
    } else if (word == "+z" || word == "-z" || word == "=z") {
      ok = set(kEof);
      rules->end_of_file = word[0] == '+'   ? EndOfFile::Ensure
                           : word[0] == '-' ? EndOfFile::Remove
                                            : EndOfFile::AsItIs;
    } else if (word == "indent") {
      ok = set(kScope);
      rules->tab_scope = TabScope::Indentation;
    } else if (word.size() >= 2 && word.size() <= 3 && word[0] == 'w') {
      int width = 0;
      for (char digit : word.substr(1))
        width = digit >= '0' && digit <= '9' ? width * 10 + (digit - '0') : -1000;
      ok = set(kWidth) && width >= 1 && width <= kWidestTabStops && word[1] != '0';
      rules->tab_stops.width = width;
    } else if (word == "trail") {
      ok = set(kTrim);
      rules->trim_trailing_blanks = false;
    } else if (word == "+eol" || word == "-eol") {
      ok = set(kFinal);
      rules->final_line_end = word[0] == '+' ? FinalLineEnd::Ensure : FinalLineEnd::Remove;
    } else if (word == "+bom" || word == "-bom") {
      ok = set(kMark);
      rules->byte_order_mark = word[0] == '+' ? ByteOrderMark::Ensure : ByteOrderMark::Remove;
    } else if (word == "crdata") {
      ok = set(kCrs);
      rules->lone_crs_are_data = true;
    } else {
      ok = false;
    }
    if (!ok)
      return false;
  }
  return true;
}

// The eight sets the option letters r, t and z choose among.
inline constexpr const char* kLetterRuleSets[] = {
    "+r -t +z", "+r -t -z", "+r +t +z", "+r +t -z", "-r -t +z", "-r -t -z", "-r +t +z", "-r +t -z",
};

// Rule sets no letter chooses, as the tests and the fuzzer run them beside
// those: tabs kept; the indentation alone rewritten, and every run at other
// widths, at widths 1 to 32; trailing blanks kept; a final line end ensured
// and removed; each with both line ends and both end-of-file rules.
inline constexpr const char* kOtherRuleSets[] = {
    // Tabs kept.
    "+r =t +z",
    "-r =t -z",
    "+r =t -z trail",
    "-r =t +z trail",
    // The indentation alone.
    "+r -t +z indent w1",
    "-r +t -z indent w1",
    "-r -t -z indent w2",
    "+r +t +z indent w2",
    "+r -t -z indent w3",
    "-r +t +z indent w3",
    "-r -t +z indent w4",
    "+r +t -z indent w4",
    "+r -t +z indent w7",
    "-r +t -z indent w7",
    "-r -t -z indent",
    "+r +t +z indent",
    "+r -t -z indent w13",
    "-r +t +z indent w13",
    "-r -t +z indent w32",
    "+r +t -z indent w32",
    "+r +t +z indent w4 trail",
    "-r -t -z indent trail",
    // Every run, at other widths.
    "+r -t +z w1",
    "-r +t -z w1",
    "-r -t -z w2",
    "+r +t +z w3",
    "+r -t -z w4",
    "-r +t +z w4",
    "-r -t +z w7",
    "+r +t -z w13",
    "+r -t +z w32",
    "-r +t -z w32",
    // Trailing blanks kept.
    "+r -t +z trail",
    "-r -t -z trail",
    "+r +t -z trail",
    "-r +t +z trail",
    // The final line end.
    "+r -t +z +eol",
    "-r -t -z +eol",
    "+r +t -z +eol",
    "-r =t +z +eol",
    "+r -t +z -eol",
    "-r -t -z -eol",
    "-r +t +z -eol",
    "+r =t -z -eol",
    "+r -t -z trail +eol",
    "-r +t +z trail -eol",
    "+r +t +z indent w4 -eol",
    "-r -t -z indent w2 trail +eol",
    // What +e gives where the .editorconfig leaves aspects out: line ends
    // and control-Z as they are, CRs that end no line as data, the mark.
    "=r =t =z trail crdata",
    "=r =t =z crdata +eol",
    "=r =t =z trail crdata -eol",
    "-r =t =z trail crdata",
    "+r =t =z crdata +eol +bom",
    "-r +t =z indent w4 trail crdata -bom",
    "=r -t =z indent w2 crdata +eol",
    "=r +t +z crdata",
    "=r -t -z crdata -eol",
    "+r -t -z w3 crdata",
    "-r +t +z crdata +eol",
    "-r -t =z crdata -eol +bom",
    "=r +t =z w8 trail crdata",
    // The same without CRs as data, and the mark without +e.
    "=r =t =z trail",
    "=r -t +z +eol",
    "=r +t -z indent w4 -eol",
    "-r -t =z +eol",
    "+r =t =z -eol",
    "+r -t +z +bom",
    "-r +t -z indent -bom",
    "-r =t +z trail +eol -bom",
};

#endif  // NORMALISER_NAMED_RULES_H_
