/*
 * Checks the pass that reports where a text breaks its text rules, by line and column, against a
 * table of texts, against rule sets built field by field, against the cap on findings shown,
 * through a reading window, and against a random property. Helpers turn rule names into TextRules
 * and run find_in_text from memory or find_in_file through a reader and a small window. They
 * render each finding as a "LINE[:COLUMN]: what" line, so every expectation is a plain string. The
 * property test draws texts and rules at random and requires no findings exactly where
 * normalise_reference gives the text back unchanged. kReferenceKnowsEveryRule decides whether that
 * test also draws the rule fields that +e brings.
 */
#include "normaliser/findings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "normaliser/named_rules.h"
#include "normaliser/transform.h"

namespace {

// Whether normalise_reference follows the rules for line ends and control-Z
// kept as they are, lone CRs as data and the byte-order mark, so that the
// property test below holds the findings to them as well. Until it does,
// the findings follow those rules as text_rules.h writes them, and the
// table below alone checks them.
constexpr bool kReferenceKnowsEveryRule = true;

// An unknown name, or a word that sets a field twice, records a non-fatal failure, and the test
// goes on with rules that parse_rules leaves unspecified.
TextRules rules_named(const std::string& name) {
  TextRules rules;
  if (!parse_rules(name, &rules))
    ADD_FAILURE() << "unknown rules \"" << name << "\"";
  return rules;
}

// The pointer aliases the string's own bytes, so it is usable only while the string lives
// unchanged.
const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

std::string listed(const std::vector<Finding>& findings) {
  std::string lines;
  for (const Finding& finding : findings) {
    lines += std::to_string(finding.line);
    // A column of 0 marks a finding about the whole line, which is printed without a column: {3,
    // 7, Tab} gives "3:7: tab, blanks wanted" but {4, 0, NoFinalLineEnd} gives "4: no final line
    // end".
    if (finding.column > 0)
      lines += ":" + std::to_string(finding.column);
    lines += ": " + std::string(finding_text(finding.kind)) + "\n";
  }
  return lines;
}

std::vector<Finding> findings_in(const std::string& input, const TextRules& rules) {
  std::vector<Finding> found;
  // Findings are kept in the order the callback gets them, and the tests compare that order as
  // well as the contents.
  find_in_text(rules, bytes_of(input), input.size(),
               [&found](const Finding& finding) { found.push_back(finding); });
  return found;
}

// The same text read through a window of `window_size` bytes, a few bytes
// at a time where `piece` says so.
std::vector<Finding> findings_read(const std::string& input, const TextRules& rules,
                                   size_t window_size, size_t piece, int* error) {
  // Each read hands over no more than was asked, than `piece`, or than is left: with 10 bytes,
  // offset 8, size 4 and piece 5 it gives 2, and a piece of 1 hands over one byte per call.
  InputReader read = [&](uint64_t offset, uint8_t* data, size_t size, size_t* got) {
    *got = std::min<size_t>({size, piece, input.size() - static_cast<size_t>(offset)});
    std::memcpy(data, input.data() + offset, *got);
    return 0;
  };
  std::vector<uint8_t> window(window_size);
  std::vector<Finding> found;
  *error = find_in_file(rules, read, input.size(), window.data(), window.size(),
                        [&found](const Finding& finding) { found.push_back(finding); });
  return found;
}

std::string reference(const std::string& input, const TextRules& rules) {
  TextCounts counts = count_text(bytes_of(input), input.size());
  // The buffer is sized by output_bound from the rules, the length and the counts from count_text,
  // plus one byte; the length normalise_reference returns cuts the string down to what it wrote.
  std::vector<uint8_t> out(output_bound(rules, input.size(), counts) + 1);
  size_t size = normalise_reference(rules, bytes_of(input), input.size(), out.data());
  return std::string(reinterpret_cast<const char*>(out.data()), size);
}

// A row of the table: the rules by name, the text, and the findings expected in the listed format,
// empty where none are expected.
struct Case {
  const char* what;
  const char* rules;  // a name from named_rules.h
  std::string input;
  const char* findings;  // LINE[:COLUMN]: what, a line each
};

const Case kCases[] = {
    {"a clean text", "-r =t -z", "int a;\n\treturn;\n", ""},
    {"trailing blanks and tabs, at the run's first byte", "-r =t -z", "ab  \ncd\t \nx",
     "1:3: trailing blanks\n2:3: trailing blanks\n"},
    {"trailing blanks on the last line, and kept", "-r =t -z trail", "ab  \ncd \t", ""},
    {"a line of blanks alone", "-r =t -z", "a\n   \nb\n", "2:1: trailing blanks\n"},
    {"CR LF under LF", "-r =t -z", "a\r\nb\nc\r\n",
     "1: CR LF line end, LF wanted\n3: CR LF line end, LF wanted\n"},
    {"LF under CR LF", "+r =t -z", "a\r\nb\nc\n",
     "2: LF line end, CR LF wanted\n3: LF line end, CR LF wanted\n"},
    {"lone CRs, the one before the LF belonging to the line end", "+r =t -z", "a\rb\r\r\n\r\n",
     "1:2: lone CR\n1:4: lone CR\n"},
    {"a lone CR inside a run of blanks", "-r -t -z", "a \r b\n", "1:3: lone CR\n"},
    {"lone CRs inside trailing blanks, after them", "-r -t -z", "a \r\r \n",
     "1:2: trailing blanks\n1:3: lone CR\n"},
    {"a tab in the indentation and after it", "-r -t -z", "\tx\n  y\tz\n",
     "1:1: tab in the indentation, blanks wanted\n2:4: tab, blanks wanted\n"},
    {"blanks where tabs are wanted", "-r +t -z", "        x\n\tx       y\nab\tc\n",
     "1:1: blanks in the indentation, tab wanted\n2:3: blanks, tab wanted\n"},
    {"a tab that moves one column, blank wanted", "-r +t -z", "abcdefg\tb\n",
     "1:8: tab, blanks wanted\n"},
    {"the indentation alone", "-r +t -z indent w4", "    a    b\n  \t c\n",
     "1:1: blanks in the indentation, tab wanted\n2:1: blanks in the indentation, tab wanted\n"},
    {"tabs kept", "-r =t -z", "\t a \t b\n", ""},
    {"no final line end", "-r =t -z +eol", "a\nb", "2: no final line end\n"},
    {"no final line end, CR LF", "+r =t -z +eol", "a\r\nb\r\nc", "3: no final line end\n"},
    {"an empty text gets none", "-r =t -z +eol", "", ""},
    {"line ends at the end, from the first that goes", "-r =t -z -eol", "a\nb\n\n\n",
     "2: line end at the end of the file\n"},
    {"line ends and blanks at the end", "-r =t -z -eol", "a\n  \n",
     "1: trailing blanks\n1: line end at the end of the file\n"},
    {"control-Z at the end, and the LF after it", "-r =t -z", "a\n\x1a\n\x1a",
     "2: control-Z at the end\n"},
    {"control-Z and the blanks before it", "-r =t -z", "a \x1a",
     "1: trailing blanks\n1: control-Z at the end\n"},
    {"no control-Z at the end", "-r =t +z", "a\n", "1: no control-Z at the end\n"},
    {"an empty text under +z", "-r =t +z", "", "1: no control-Z at the end\n"},
    {"one control-Z at the end is enough", "-r =t +z", "a\n\x1a", ""},
    {"under +z the final line end goes before the control-Z", "-r =t +z +eol", "a\x1a",
     "1: no final line end\n"},
    {"what follows that control-Z", "-r =t +z +eol", "a\n\x1a\r \r",
     "2: lone CR\n2: trailing blanks\n"},
    {"line ends removed and a control-Z kept under +z", "-r =t +z -eol", "a\n\n\x1a",
     "1: line end at the end of the file\n"},
    {"several findings on a line, in their order", "+r -t -z", "\ta \r\n b\t\n",
     "1:1: tab in the indentation, blanks wanted\n1:3: trailing blanks\n2:3: trailing "
     "blanks\n2: LF line end, CR LF wanted\n"},
    // The rules +e brings, as text_rules.h writes them.
    {"line ends as they are", "-r =t -z", "a\r\nb\n", "1: CR LF line end, LF wanted\n"},
    {"a byte-order mark is no part of the indentation", "-r +t -z indent",
     "\xEF\xBB\xBF        a\n", "1:1: blanks in the indentation, tab wanted\n"},
};

TEST(Findings, TableOfTexts) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    // The trace names the row, since the string comparison alone would not tell which text failed.
    EXPECT_EQ(listed(findings_in(c.input, rules_named(c.rules))), c.findings);
  }
}

TEST(Findings, RulesThatPlusEBrings) {
  struct NewCase {
    const char* what;
    TextRules rules;
    std::string input;
    const char* findings;
  };
  // Starting from "-r =t -z": as_it_is keeps line ends and control-Z as they are and takes lone
  // CRs as data; mark and no_mark add the byte-order mark rule to it; lf_data wants LF with lone
  // CRs as data; add_final and remove_final keep trailing blanks and ensure or remove the final
  // line end.
  TextRules as_it_is = rules_named("-r =t -z");
  as_it_is.line_ends = LineEnds::AsItIs;
  as_it_is.end_of_file = EndOfFile::AsItIs;
  as_it_is.lone_crs_are_data = true;
  TextRules mark = as_it_is;
  mark.byte_order_mark = ByteOrderMark::Ensure;
  TextRules no_mark = as_it_is;
  no_mark.byte_order_mark = ByteOrderMark::Remove;
  TextRules lf_data = rules_named("-r =t -z");
  lf_data.lone_crs_are_data = true;
  TextRules add_final = as_it_is;
  add_final.trim_trailing_blanks = false;
  add_final.final_line_end = FinalLineEnd::Ensure;
  TextRules remove_final = add_final;
  remove_final.final_line_end = FinalLineEnd::Remove;
  // Traced: "a\r\r\n" under lf_data gives the CR at column 2 as lone and the CR LF after it as a
  // line end to change, one finding each.
  const NewCase cases[] = {
      {"each line keeps its end, and a control-Z stays", as_it_is, "a\r\nb\nc\x1a", ""},
      {"a lone CR is data, and ends a run of blanks", as_it_is, "a \rb\r\n", ""},
      {"trailing blanks before a CR LF", as_it_is, "a \r\nb\t\n",
       "1:2: trailing blanks\n2:2: trailing blanks\n"},
      {"every CR of the run before the LF is the line end's, and all but the last go", lf_data,
       "a\r\r\n", "1:2: lone CR\n1: CR LF line end, LF wanted\n"},
      {"a CR in trailing blanks goes with them", lf_data, "a \r \nb\r\n",
       "1:2: trailing blanks\n2: CR LF line end, LF wanted\n"},
      {"a CR that ends the text goes as a trailing blank", lf_data, "a\r\tb\n\r",
       "2:1: trailing blanks\n"},
      {"a CR inside a line stays, and so does one where blanks stay", add_final, "a\r\tb \r \n",
       ""},
      {"a final line end added takes the CRs at the end", add_final, "a\n\tb\r",
       "2: lone CR\n2: no final line end\n"},
      {"and goes before a control-Z that stays", add_final, "a\x1a\r",
       "1: lone CR\n1: no final line end\n"},
      {"the line ends removed take the CRs at the end", remove_final, "a\r\n\r",
       "1: lone CR\n1: line end at the end of the file\n"},
      {"a control-Z that ends the text stays at its end", remove_final, "a\n\x1a\n",
       "1: line end at the end of the file\n"},
      {"one that does not stays where it is", remove_final, "a\x1a \n",
       "1: line end at the end of the file\n"},
      {"no byte-order mark", mark, "a\n", "1: no byte-order mark\n"},
      {"a byte-order mark there", mark,
       "\xEF\xBB\xBF"
       "a\n",
       ""},
      {"an empty text needs none", mark, "", ""},
      {"a byte-order mark to remove", no_mark,
       "\xEF\xBB\xBF"
       "a \n",
       "1: byte-order mark\n1:2: trailing blanks\n"},
  };
  for (const NewCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(listed(findings_in(c.input, c.rules)), c.findings);
  }
}

TEST(Findings, ShownUpToTheCapThenCounted) {
  std::string input;
  // A thousand CR LF lines under LF rules make one finding per line, more than the cap.
  for (int i = 0; i < 1000; ++i)
    input += "line\r\n";
  FileFindings findings;
  find_in_text(rules_named("-r =t -z"), bytes_of(input), input.size(),
               [&findings](const Finding& finding) { keep_finding(&findings, finding); });
  std::string expected;
  for (size_t line = 1; line <= kFindingsShown; ++line)
    expected += "my file.txt:" + std::to_string(line) + ": CR LF line end, LF wanted\n";
  // Findings past the cap are counted in one closing line: with 1000 findings it says 1000 minus
  // kFindingsShown more.
  expected += "my file.txt: and " + std::to_string(1000 - kFindingsShown) + " more findings\n";
  EXPECT_EQ(finding_lines("my file.txt", findings), expected);

  FileFindings few;
  // Below the cap every finding is shown, and a column of 0 leaves the column out of the line.
  keep_finding(&few, {3, 7, FindingKind::Tab});
  keep_finding(&few, {4, 0, FindingKind::NoFinalLineEnd});
  EXPECT_EQ(finding_lines("a.c", few), "a.c:3:7: tab, blanks wanted\na.c:4: no final line end\n");
}

// A text read through a window gives what it gives from memory, whatever
// the window's size and however little each read hands over; a read that
// fails ends the findings with its failure.
TEST(Findings, ThroughAWindowAsInMemory) {
  std::string input = "\tab  \r\n";
  // i from 0 to 39 gives 14 lines with a tab inside and a trailing blank, and 26 lines of two
  // indenting blanks and a CR LF.
  for (int i = 0; i < 40; ++i)
    input += (i % 3 == 0 ? "x\t y \n" : "  z\r\n");
  // Runs of blanks and CRs longer than a window, which a CR that may be data
  // reads ahead over.
  input += "a \r \t\r \r\n\rb\r \r  \r c\r\r\r\n \r\r \r\r\n";
  // Control-Z bytes inside the text and at its end, with line ends after them, for the end-of-file
  // and final line end rules.
  input += "\x1a\n\x1a\n\n";
  for (const char* name : {"-r -t -z", "+r +t -z -eol", "-r =t +z +eol", "+r -t +z trail",
                           "=r -t -z crdata", "-r =t =z trail crdata +eol"}) {
    TextRules rules = rules_named(name);
    std::string whole = listed(findings_in(input, rules));
    // Windows of 2 and 3 bytes are shorter than the runs above, while 4096 holds the whole text. A
    // piece of 100000 exceeds the text, so those reads are bounded only by the window and by what
    // is left.
    for (size_t window : {size_t{2}, size_t{3}, size_t{64}, size_t{4096}}) {
      for (size_t piece : {size_t{1}, size_t{5}, size_t{100000}}) {
        // The trace names the rule set and the window but not the piece size.
        SCOPED_TRACE(std::string(name) + ", window " + std::to_string(window));
        int error = 0;
        EXPECT_EQ(listed(findings_read(input, rules, window, piece, &error)), whole);
        EXPECT_EQ(error, 0);
      }
    }
  }
  // A reader that fails at once with 5: find_in_file hands that code back and reports no finding.
  InputReader failing = [](uint64_t, uint8_t*, size_t, size_t*) { return 5; };
  uint8_t window[16];
  int calls = 0;
  EXPECT_EQ(find_in_file(rules_named("-r -t -z"), failing, 100, window, sizeof window,
                         [&calls](const Finding&) { ++calls; }),
            5);
  EXPECT_EQ(calls, 0);
}

// A random rule set: every field drawn, those of +e only where the
// reference follows them.
TextRules random_rules(std::mt19937& random) {
  // With kReferenceKnowsEveryRule false, line ends and end of file draw only the first two values
  // of their enums, and the mark and CR fields keep their defaults; while it is true, every field
  // is drawn.
  TextRules rules;
  bool every = kReferenceKnowsEveryRule;
  rules.line_ends = static_cast<LineEnds>(random() % (every ? 3 : 2));
  rules.tabs = static_cast<TabRule>(random() % 3);
  rules.tab_scope = static_cast<TabScope>(random() % 2);
  const int widths[] = {1, 2, 3, 4, 8, 13};
  rules.tab_stops.width = widths[random() % 6];
  rules.trim_trailing_blanks = random() % 2 == 0;
  rules.end_of_file = static_cast<EndOfFile>(random() % (every ? 3 : 2));
  rules.final_line_end = static_cast<FinalLineEnd>(random() % 3);
  if (every) {
    rules.byte_order_mark = static_cast<ByteOrderMark>(random() % 3);
    rules.lone_crs_are_data = random() % 2 == 0;
  }
  return rules;
}

// No finding exactly where the reference gives the text back unchanged,
// over texts drawn mostly from the bytes the rules are about, under rule
// sets drawn at random; through a small window, the same findings.
TEST(Findings, NoneExactlyWhereTheTextStaysAsItIs) {
  // A fixed seed makes every run draw the same texts and rules, so a failure repeats.
  std::mt19937 random(3737);
  // Short texts of the bytes the rules are about, and longer lines that are
  // mostly words, where the columns and the tab stops matter.
  const std::string bytes =
      " \t\r\n\n\x1a"
      "ab";
  const std::string words =
      "  \t\n\r"
      "abcdefghijklmnopqrstuvwxyz";
  int changed = 0;
  int unchanged = 0;
  for (int round = 0; round < 200000; ++round) {
    // Three rounds in four draw a text of under 24 bytes from `bytes`, and every fourth one of
    // under 120 from `words`.
    bool short_text = round % 4 != 0;
    const std::string& alphabet = short_text ? bytes : words;
    std::string input(random() % (short_text ? 24 : 120), ' ');
    for (char& c : input)
      c = alphabet[random() % alphabet.size()];
    // A quarter of the texts get a UTF-8 byte-order mark in front after the length is drawn, so
    // those run three bytes longer.
    if (kReferenceKnowsEveryRule && random() % 4 == 0)
      input.insert(0, "\xEF\xBB\xBF");
    TextRules rules = random_rules(random);
    std::vector<Finding> found = findings_in(input, rules);
    // The reference is the judge: a text counts as unchanged only where the output equals the
    // input byte for byte.
    bool same = reference(input, rules) == input;
    (same ? unchanged : changed) += 1;
    // The first mismatch prints the text, the rules, the output and the findings, and ends the
    // test, so one bad case does not flood the log.
    if (found.empty() != same) {
      ADD_FAILURE() << "input \"" << testing::PrintToString(input) << "\", line ends "
                    << int(rules.line_ends) << " tabs " << int(rules.tabs) << " scope "
                    << int(rules.tab_scope) << " width " << rules.tab_stops.width << " trim "
                    << rules.trim_trailing_blanks << " eof " << int(rules.end_of_file) << " final "
                    << int(rules.final_line_end) << "; output \""
                    << testing::PrintToString(reference(input, rules)) << "\", findings:\n"
                    << listed(found);
      return;
    }
    // In the text's order, line after line.
    for (size_t i = 1; i < found.size(); ++i)
      ASSERT_LE(found[i - 1].line, found[i].line) << testing::PrintToString(input);
    // Every 50th round, 4000 in all, reads the text through a four-byte window in pieces of three,
    // and must list the same findings.
    if (round % 50 == 0) {
      int error = 0;
      ASSERT_EQ(listed(findings_read(input, rules, 4, 3, &error)), listed(found));
    }
  }
  // Both sides of the claim were tried often.
  EXPECT_GT(unchanged, 1000);
  EXPECT_GT(changed, 1000);
}

}  // namespace
