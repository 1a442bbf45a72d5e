#include "normaliser/transform.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "normaliser/blank_columns.h"
#include "normaliser/named_rules.h"

namespace {

// The rules of a name from named_rules.h; a name that does not parse fails
// the test.
TextRules rules_named(const std::string& name) {
  TextRules rules;
  if (!parse_rules(name, &rules))
    ADD_FAILURE() << "unknown rules \"" << name << "\"";
  return rules;
}

std::string normalise(const std::string& input, const TextRules& rules) {
  auto data = reinterpret_cast<const uint8_t*>(input.data());
  TextCounts counts = count_text(data, input.size());
  TextBuffer out = normalise_text(rules, data, input.size(), counts);
  EXPECT_TRUE(out.data);
  EXPECT_LE(out.size, output_bound(rules, input.size(), counts));
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

// Words that are not rules, and rules set twice, are refused.
TEST(NamedRules, ParseStrictly) {
  struct Case {
    const char* name;
    bool parses;
  };
  const Case cases[] = {
      {"+r -t +z", true},   {"-r +t -z", true},
      {"", true},           {"=t indent w4", true},
      {"trail +eol", true}, {"-eol w32", true},
      {"+r -t +x", false},  {"+r -t +z +r", false},
      {"+r +t -t", false},  {"w0", false},
      {"w33", false},       {"w4x", false},
      {"+R", false},        {"-r -t -z trial", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TextRules rules;
    EXPECT_EQ(parse_rules(c.name, &rules), c.parses);
  }
  TextRules rules;
  ASSERT_TRUE(parse_rules("-r +t -z", &rules));
  EXPECT_EQ(rules.line_ends, LineEnds::Lf);
  EXPECT_EQ(rules.tabs, TabRule::Compress);
  EXPECT_EQ(rules.end_of_file, EndOfFile::Remove);
  EXPECT_EQ(rules.tab_stops.width, kDefaultTabWidth);
  EXPECT_TRUE(rules.trim_trailing_blanks);
}

struct TransformCase {
  const char* name;
  std::string input;
  const char* settings;
  std::string expected;
};

// ^Z is written "\x1a" and kept apart from following hex digits.
const TransformCase kCases[] = {
    {"blanks_only_plus_z", "   ", "+r -t +z", "\x1a"},
    {"blanks_only_minus_z", "   ", "-r +t -z", ""},
    {"crs_only_plus_z", "\r\r", "+r -t +z", "\x1a"},
    {"crs_only_minus_z", "\r\r", "-r +t -z", ""},
    {"trailing_blanks_crlf", "a   \n", "+r -t +z", "a\r\n\x1a"},
    {"trailing_blanks_lf", "a   \n", "-r +t -z", "a\n"},
    {"trailing_blank_tab_mix", "a \t \n", "+r -t +z", "a\r\n\x1a"},
    {"last_line_blanks", "x  ", "+r -t +z", "x\x1a"},
    {"last_line_blanks_minus_z", "x  ", "-r +t -z", "x"},
    {"lone_cr_dropped_crlf", "a\rb\n", "+r -t +z", "ab\r\n\x1a"},
    {"lone_cr_dropped_lf", "a\rb\n", "-r -t +z", "ab\n\x1a"},
    {"double_cr_crlf", "a\r\r\n", "+r -t +z", "a\r\n\x1a"},
    {"double_cr_lf", "a\r\r\n", "-r -t +z", "a\n\x1a"},
    {"empty_lines_crlf", "\n\n", "+r -t -z", "\r\n\r\n"},
    {"empty_lines_lf", "\n\n", "-r -t -z", "\n\n"},
    {"tab_expanded", "a\tb\n", "+r -t -z", "a       b\r\n"},
    {"tab_kept_as_tab", "a\tb\n", "+r +t -z", "a\tb\r\n"},
    {"one_column_tab_becomes_blank", "abcdefg\tb\n", "+r +t -z", "abcdefg b\r\n"},
    {"two_blanks_reaching_stop", "abcdefg  x\n", "+r +t -z", "abcdefg\t x\r\n"},
    {"single_blank_stays", "a b\n", "+r +t -z", "a b\r\n"},
    {"eight_blanks", "        x\n", "+r +t -z", "\tx\r\n"},
    {"nine_blanks", "         x\n", "+r +t -z", "\t x\r\n"},
    {"seven_blanks", "       x\n", "+r +t -z", "       x\r\n"},
    {"blanks_to_stop_after_text", "ab      x\n", "+r +t -z", "ab\tx\r\n"},
    {"blanks_short_of_stop", "ab     x\n", "+r +t -z", "ab     x\r\n"},
    {"long_run_tabs_then_blanks", "x" + std::string(18, ' ') + "y\n", "+r +t -z", "x\t\t   y\r\n"},
    {"two_tabs_expanded", "abcdefg\t\tb\n", "+r -t -z", "abcdefg         b\r\n"},
    {"two_tabs_compressed", "abcdefg\t\tb\n", "+r +t -z", "abcdefg\t\tb\r\n"},
    {"inner_control_z",
     "a\x1a"
     "b\n",
     "+r -t +z",
     "a\x1a"
     "b\r\n\x1a"},
    {"plus_z_appends", "abc\n", "+r -t +z", "abc\r\n\x1a"},
    {"plus_z_keeps_existing", "abc\x1a", "+r -t +z", "abc\x1a"},
    {"plus_z_after_line", "abc\x1a\n", "+r -t +z", "abc\x1a\r\n\x1a"},
    {"minus_z_run", "abc\x1a\x1a\x1a", "+r -t -z", "abc"},
    {"minus_z_keeps_lf_before_run", "abc\n\x1a\n", "-r -t -z", "abc\n"},
    {"minus_z_crlf_stays", "abc\n\x1a\n", "+r -t -z", "abc\r\n\x1a\r\n"},
    {"minus_z_repeats", "abc\x1a\n\x1a\n", "-r -t -z", "abc"},
    {"minus_z_run_then_lf", "abc\x1a\x1a\n", "-r -t -z", "abc"},
    {"minus_z_two_lfs_stay", "abc\x1a\n\n", "-r -t -z", "abc\x1a\n\n"},
    {"minus_z_only_control_z", "\x1a\x1a", "+r -t -z", ""},
    {"minus_z_control_z_lf", "\x1a\n", "-r -t -z", ""},
    {"minus_z_drops_blanks_it_bares", "ab \x1a", "-r -t -z", "ab"},
    {"minus_z_drops_tab_it_bares", "a       \x1a\n", "-r +t -z", "a"},
    {"minus_z_repeats_after_blanks", "a\x1a \x1a", "+r -t -z", "a"},
    {"plus_z_keeps_blank_before_control_z", "ab \x1a", "+r -t +z", "ab \x1a"},
    {"empty_plus_z", "", "+r -t +z", "\x1a"},
    {"empty_minus_z", "", "-r -t -z", ""},
    {"lone_cr_joins_blank_runs", "a   \r    b", "-r +t -z", "a\tb"},
    {"high_bytes_take_one_column", "\xc3\xa9\tx", "-r -t -z", "\xc3\xa9      x"},
    // Tabs kept.
    {"keep_tabs_and_runs", "a\tb   c\t\n", "+r =t +z", "a\tb   c\r\n\x1a"},
    {"keep_indentation", "  \t x\n\t\ty\n", "-r =t -z", "  \t x\n\t\ty\n"},
    {"keep_drops_crs", "a\r\t \rb\r\r\n", "-r =t -z", "a\t b\n"},
    {"keep_adds_crs", "a\tb\nc\n", "+r =t -z", "a\tb\r\nc\r\n"},
    {"keep_trailing_trimmed", "a \t\r\n \t\n", "+r =t -z", "a\r\n\r\n"},
    {"keep_trailing_kept", "a \t\r\n \t\n", "+r =t -z trail", "a \t\r\n \t\r\n"},
    {"keep_trailing_at_end", "a\t ", "-r =t -z trail", "a\t "},
    // The indentation alone: as columns, tabs to the last stop, then blanks.
    {"indent_compress", "      x\ty  z\n", "-r +t -z indent w4", "\t  x\ty  z\n"},
    {"indent_compress_one_blank", " x\n", "-r +t -z indent w4", " x\n"},
    {"indent_compress_one_blank_width_1", " x\n", "-r +t -z indent w1", "\tx\n"},
    {"indent_compress_one_column_short", "   x\n", "-r +t -z indent w4", "   x\n"},
    {"indent_compress_blank_then_tab", "  \tx\n", "-r +t -z indent", "\tx\n"},
    {"indent_compress_tab_then_blanks", "\t   x\n", "-r +t -z indent", "\t   x\n"},
    {"indent_compress_width_13", std::string(15, ' ') + "x", "-r +t -z indent w13", "\t  x"},
    {"indent_compress_width_3", "\t\t x", "-r +t -z indent w3", "\t\t x"},
    {"indent_expand", "\t x\ty\n", "-r -t -z indent w4", "     x\ty\n"},
    {"indent_expand_width_32", "\tx", "-r -t -z indent w32", std::string(32, ' ') + "x"},
    {"indent_cr_takes_no_column", " \r\tx\n", "-r +t -z indent", "\tx\n"},
    {"indent_inner_runs_kept", "\ta        b\n", "-r -t -z indent w4", "    a        b\n"},
    {"indent_blank_line_trimmed", "  \t\nx\n", "-r +t -z indent", "\nx\n"},
    {"indent_blank_line_kept", "   \n", "-r +t -z indent w2 trail", "\t \n"},
    {"indent_trailing_kept", "  a \t\n", "-r -t -z indent w4 trail", "  a \t\n"},
    // Every run at other widths.
    {"width_4_expand", "a\tb\n", "-r -t -z w4", "a   b\n"},
    {"width_4_compress", "a   b\nab  c\nabc d\n", "-r +t -z w4", "a\tb\nab\tc\nabc d\n"},
    {"width_1_compress", "a  b c\n", "-r +t -z w1", "a\t\tb c\n"},
    {"width_1_expand", "a\tb\n", "-r -t -z w1", "a b\n"},
    {"width_3_expand", "\t\tx\n", "-r -t -z w3", "      x\n"},
    // Trailing blanks kept.
    {"trail_expand", "a\t\n", "+r -t +z trail", "a       \r\n\x1a"},
    {"trail_compress", "a       \n", "-r +t -z trail", "a\t\n"},
    {"trail_at_end", "ab  ", "-r -t -z trail", "ab  "},
    {"trail_bared_by_minus_z", "ab \x1a", "-r -t -z trail", "ab "},
    // The final line end.
    {"eol_ensure_plus_z", "abc", "+r -t +z +eol", "abc\r\n\x1a"},
    {"eol_ensure_before_control_z", "abc\x1a", "+r -t +z +eol", "abc\r\n\x1a"},
    {"eol_ensure_trims_before_control_z", "abc  \x1a\r", "+r -t +z +eol", "abc\r\n\x1a"},
    {"eol_ensure_keeps_blanks_when_kept", "abc  \x1a", "+r -t +z trail +eol", "abc  \r\n\x1a"},
    {"eol_ensure_blanks_after_control_z", "abc\x1a  ", "+r -t +z trail +eol", "abc\x1a  \r\n\x1a"},
    {"eol_ensure_empty_plus_z", "", "+r -t +z +eol", "\x1a"},
    {"eol_ensure_control_z_only", "\x1a", "+r -t +z +eol", "\x1a"},
    {"eol_ensure_has_one", "abc\r\n", "+r -t +z +eol", "abc\r\n\x1a"},
    {"eol_ensure_minus_z", "abc", "-r -t -z +eol", "abc\n"},
    {"eol_ensure_after_minus_z", "abc\x1a", "-r -t -z +eol", "abc\n"},
    {"eol_ensure_empty", "", "-r -t -z +eol", ""},
    {"eol_ensure_blank_text", "  \r\x1a", "-r -t -z +eol", ""},
    {"eol_remove_all", "abc\r\n\r\n\r\n", "+r -t -z -eol", "abc"},
    {"eol_remove_blank_lines", "abc\n  \n", "+r -t -z -eol", "abc"},
    {"eol_remove_with_minus_z", "abc\x1a\n\n", "-r -t -z -eol", "abc"},
    {"eol_remove_crlf_with_minus_z", "abc\x1a\r\n", "+r -t -z -eol", "abc"},
    {"eol_remove_before_control_z", "abc\n\x1a", "+r -t +z -eol", "abc\x1a"},
    {"eol_remove_plus_z_adds", "abc\n", "+r -t +z -eol", "abc\x1a"},
    {"eol_remove_one_control_z_mark", "abc\x1a\x1a", "+r -t +z -eol", "abc\x1a"},
    {"eol_remove_keeps_trailing", "a\t\n\n", "-r =t -z trail -eol", "a\t"},
    // Each line's end as it is.
    {"ends_as_they_are_mixed", "a\r\nb\nc\r\n", "=r =t =z trail", "a\r\nb\nc\r\n"},
    {"ends_as_they_are_trimmed", "a  \r\nb \n", "=r -t -z", "a\r\nb\n"},
    {"ends_as_they_are_lone_cr_dropped", "a\rb\r\n", "=r -t -z", "ab\r\n"},
    {"ends_as_they_are_final_like_the_last", "a\nb\r\nc", "=r =t =z crdata +eol", "a\nb\r\nc\r\n"},
    {"ends_as_they_are_final_lf", "a\r\nb\nc", "=r =t =z crdata +eol", "a\r\nb\nc\n"},
    {"ends_as_they_are_final_alone", "c", "=r =t =z crdata +eol", "c\n"},
    // CRs that end no line are data: they stay and take a column.
    {"cr_data_kept", "f(\"a\rb\")\r\n", "-r =t =z crdata", "f(\"a\rb\")\n"},
    {"cr_data_takes_a_column", "\r       x", "-r +t -z crdata", "\r\tx"},
    {"cr_data_ends_indentation", "  \r  x\n", "-r +t -z indent w2 crdata", "\t\r  x\n"},
    // Every CR of the run right before an LF is the line end's.
    {"cr_data_run_before_a_crlf", "a\r\r\n", "+r -t -z crdata", "a\r\n"},
    {"cr_data_run_before_an_lf", "a\r\r\n", "-r -t -z crdata", "a\n"},
    {"cr_data_run_before_a_line_end_as_it_is", "a\r\r\nb\n", "=r =t =z trail crdata", "a\r\nb\n"},
    // Trailing blanks that are trimmed take the CRs among them; those they
    // stop before, or that stay, are data.
    {"cr_data_in_trailing_blanks", "a \r \n", "-r -t -z crdata", "a\n"},
    {"cr_data_in_trailing_blanks_crlf", "a \r \r\r\n", "+r =t =z crdata", "a\r\n"},
    {"cr_data_in_trailing_blanks_kept", "a \r \n", "-r -t -z trail crdata", "a \r \n"},
    {"cr_data_inside_a_line", "a\r\tb \r\n", "-r =t -z crdata", "a\r\tb\n"},
    {"cr_data_trailing_at_the_end", "a \r", "-r -t -z crdata", "a"},
    {"cr_data_keeps_blanks_before_it", "a \r", "-r -t -z trail crdata", "a \r"},
    {"cr_data_alone", "\r\r", "-r -t -z trail crdata", "\r\r"},
    {"cr_data_bared_by_minus_z", "a\r\x1a", "-r -t -z crdata", "a"},
    {"cr_data_kept_after_minus_z", "a\r\x1a", "-r -t -z trail crdata", "a\r"},
    // CRs at the end go with a final line end added or removed.
    {"cr_data_before_an_added_line_end", "a\r", "-r =t =z trail crdata +eol", "a\n"},
    {"cr_data_blank_before_an_added_line_end", "a \r", "=r =t =z trail crdata +eol", "a \n"},
    {"cr_data_after_the_last_line_end", "a\r\n\r", "=r =t =z trail crdata +eol", "a\r\n"},
    {"cr_data_bared_then_line_end", "a\x1a\r", "-r =t -z trail crdata +eol", "a\n"},
    {"cr_data_after_control_z", "a\x1a\r", "-r -t +z crdata +eol", "a\n\x1a"},
    {"cr_data_after_control_z_kept", "a\x1a\r", "-r -t =z trail crdata +eol", "a\n\x1a"},
    {"cr_data_line_ends_removed", "a\r\n\r", "=r =t =z trail crdata -eol", "a"},
    {"cr_data_line_ends_removed_control_z", "a\x1a\r\n\r", "=r =t =z trail crdata -eol", "a\x1a"},
    // A control-Z at the end as it is.
    {"control_z_as_it_is_kept", "abc\x1a", "-r -t =z", "abc\x1a"},
    {"control_z_as_it_is_none_added", "abc\n", "-r -t =z", "abc\n"},
    {"control_z_as_it_is_empty", "", "-r -t =z", ""},
    {"control_z_as_it_is_after_line_end", "abc\x1a", "-r -t =z +eol", "abc\n\x1a"},
    {"control_z_as_it_is_after_trimmed_blanks", "abc \x1a ", "-r -t =z +eol", "abc\n\x1a"},
    {"control_z_as_it_is_line_ends_removed", "abc\n\n\x1a", "-r -t =z -eol", "abc\x1a"},
    {"control_z_as_it_is_not_at_the_end", "abc\x1a\n\n", "-r -t =z -eol", "abc\x1a"},
    // The byte-order mark: never part of the first line.
    {"mark_not_indentation", "\xef\xbb\xbf        x\n", "-r +t -z indent", "\xef\xbb\xbf\tx\n"},
    {"mark_takes_no_column",
     "\xef\xbb\xbf"
     "ab      x",
     "-r +t -z",
     "\xef\xbb\xbf"
     "ab\tx"},
    {"mark_alone_blank_line", "\xef\xbb\xbf  \n", "-r -t -z", "\xef\xbb\xbf\n"},
    {"mark_in_a_line_is_text", "a\n\xef\xbb\xbf       x", "-r +t -z", "a\n\xef\xbb\xbf\t  x"},
    {"mark_kept",
     "\xef\xbb\xbf"
     "a\n",
     "+r -t +z",
     "\xef\xbb\xbf"
     "a\r\n\x1a"},
    {"mark_kept_alone", "\xef\xbb\xbf", "-r -t -z", "\xef\xbb\xbf"},
    {"mark_ensure_adds", "x\n", "-r -t -z +bom",
     "\xef\xbb\xbf"
     "x\n"},
    {"mark_ensure_keeps",
     "\xef\xbb\xbf"
     "x\n",
     "-r -t -z +bom",
     "\xef\xbb\xbf"
     "x\n"},
    {"mark_ensure_empty", "", "-r -t -z +bom", ""},
    {"mark_ensure_empty_output", "\x1a", "-r -t -z +bom", ""},
    {"mark_remove",
     "\xef\xbb\xbf"
     "x\n",
     "-r -t -z -bom", "x\n"},
    {"mark_remove_alone", "\xef\xbb\xbf", "-r -t -z -bom", ""},
    {"mark_remove_every_one",
     "\xef\xbb\xbf\xef\xbb\xbf"
     "x",
     "-r -t -z -bom", "x"},
    {"mark_kept_second_is_text",
     "\xef\xbb\xbf\xef\xbb\xbf"
     "x",
     "-r -t -z +bom",
     "\xef\xbb\xbf\xef\xbb\xbf"
     "x"},
    {"mark_remove_then_control_z", "\xef\xbb\xbf", "-r -t +z -bom", "\x1a"},
};

class TransformTable : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformTable, GivesExactOutput) {
  const TransformCase& c = GetParam();
  EXPECT_EQ(normalise(c.input, rules_named(c.settings)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformTable, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

// Text with a NUL byte, or that begins with a UTF-16 or UTF-32 byte-order
// mark, is binary; other high and control bytes are not.
TEST(LooksBinary, ByNulBytesAndByteOrderMarks) {
  struct Case {
    const char* name;
    std::string bytes;
    bool binary;
  };
  const Case cases[] = {
      {"empty", "", false},
      {"plain", "abc\r\n", false},
      {"nul_inside", std::string("ab\0c", 4), true},
      {"nul_at_end", std::string("abc\0", 4), true},
      {"utf16_le",
       "\xff\xfe"
       "a",
       true},
      {"utf16_be",
       "\xfe\xff"
       "a",
       true},
      {"utf32_le", std::string("\xff\xfe\0\0", 4), true},
      {"utf32_be", std::string("\0\0\xfe\xff", 4), true},
      {"utf8_mark",
       "\xef\xbb\xbf"
       "abc",
       false},
      {"mark_later", "a\xff\xfe", false},
      {"half_mark", "\xff", false},
      {"control_and_high_bytes", "\x1a\x7f\x80\xff", false},
      // The control bytes text holds: TAB, LF, VT, FF, CR, control-Z, ESC.
      {"text_controls", "a\tb\v\f\r\n\x1b[1mc\x1a", false},
      {"soh",
       "ab\x01"
       "c",
       true},
      {"backspace", "a\bb", true},
      {"shift_out",
       "a\x0e"
       "b",
       true},
      {"unit_separator", "a\x1f", true},
      {"control_late", std::string(10000, 'a') + "\x02", true},
      // Formats that may hold no NUL, by their signature.
      {"pdf", "%PDF-1.4\n%\xe2\xe3\xcf\xd3\n1 0 obj\n", true},
      {"pdf_later", " %PDF-1.4\n", false},
      {"gzip",
       "\x1f\x8b\x08\x08"
       "abc",
       true},
      {"xz", "\xfd\x37zXZ", true},
      {"zstd", "\x28\xb5\x2f\xfd\x24", true},
      {"bzip2", "BZh91AY&SY\x8f", true},
      {"bzip2_empty", "BZh9\x17\x72\x45\x38\x50\x90", true},
      {"bzip2_word", "BZh is no stream\n", false},
      {"zip", "PK\x03\x04\x14", true},
      {"png", "\x89PNG\r\n\x1a\n", true},
      {"gif", "GIF89a\x10", true},
      {"jpeg", "\xff\xd8\xff\xe1", true},
      {"postscript", "%!PS-Adobe-3.0\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto data = reinterpret_cast<const uint8_t*>(c.bytes.data());
    TextCounts counts = count_text(data, c.bytes.size());
    counts.binary_control = holds_binary_control_byte(data, c.bytes.size());
    EXPECT_EQ(looks_binary(data, c.bytes.size(), counts), c.binary);
  }
  // A mark alone, where the counts hold no NUL.
  TextCounts none;
  EXPECT_TRUE(looks_binary(reinterpret_cast<const uint8_t*>("\0\0\xfe\xff"), 4, none));
}

TEST(TextCounts, CountInputBeforeConversion) {
  std::string input = "a\r\nb\x1a";
  TextCounts counts = count_text(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  EXPECT_EQ(counts.cr, 1u);
  EXPECT_EQ(counts.lf, 1u);
  EXPECT_EQ(counts.tab, 0u);
  EXPECT_TRUE(counts.eof);
  std::string inner =
      "a\x1a"
      "b";
  EXPECT_FALSE(count_text(reinterpret_cast<const uint8_t*>(inner.data()), inner.size()).eof);
}

// The blocks the pass is built in, by instruction set; each runs where the
// build and the processor have it.
struct BlockWidth {
  const char* name;
  size_t bytes;
};
const BlockWidth kBlockWidths[] = {{"avx512", 64}, {"avx2", 32}, {"sse2", 16}, {"word", 8}};

void PrintTo(const BlockWidth& width, std::ostream* os) {
  *os << width.name;
}

// Whether the pass in these blocks runs here; if so, it is the pass in use.
bool use_blocks(const BlockWidth& width) {
  return use_block_width(width.bytes) == width.bytes;
}

// The block widths the transform's tests ran, in the test log: a width this
// build or processor lacks skips its tests, and this says which did run.
// `normaliser_unit_tests --gtest_filter=TransformWidths.*` prints it alone.
TEST(TransformWidths, SayWhichRan) {
  std::string ran, not_run;
  for (const BlockWidth& width : kBlockWidths)
    (use_blocks(width) ? ran : not_run) += std::string(" ") + width.name;
  size_t widest = use_block_width(SIZE_MAX);
  std::printf("transform block widths run:%s\n", ran.c_str());
  if (!not_run.empty())
    std::printf("transform block widths not run (not in this build or processor):%s\n",
                not_run.c_str());
  RecordProperty("block_widths_run", ran);
  RecordProperty("block_widths_not_run", not_run);
  // The word blocks build anywhere, and the widest that runs is the default.
  EXPECT_NE(ran.find(" word"), std::string::npos);
  for (const BlockWidth& width : kBlockWidths) {
    if (ran.find(std::string(" ") + width.name) != std::string::npos) {
      EXPECT_EQ(widest, width.bytes) << width.name;
      break;
    }
  }
}

// The block count against a byte-by-byte one, in blocks of every width, over
// lengths that end inside a block and inputs long enough to overflow a
// byte-wide counter many times.
TEST(TextCounts, MatchPlainCountAtEveryLength) {
  std::mt19937 random(7);
  const char alphabet[] = {'\r', '\n', '\t', 'a', ' ', '\x1a', '\0'};
  for (const BlockWidth& width : kBlockWidths) {
    SCOPED_TRACE(width.name);
    if (!use_blocks(width))
      continue;
    for (size_t length :
         {0, 1, 7, 8, 9, 15, 16, 17, 31, 33, 63, 65, 100, 4079, 4080, 4081, 100000}) {
      SCOPED_TRACE("length " + std::to_string(length));
      std::string input(length, ' ');
      for (char& c : input)
        c = alphabet[random() % sizeof alphabet];
      if (length == 100000)
        input.replace(0, 50000, 50000, '\n');  // one byte value throughout
      TextCounts counts = count_text(reinterpret_cast<const uint8_t*>(input.data()), input.size());
      EXPECT_EQ(counts.cr, static_cast<uint64_t>(std::count(input.begin(), input.end(), '\r')));
      EXPECT_EQ(counts.lf, static_cast<uint64_t>(std::count(input.begin(), input.end(), '\n')));
      EXPECT_EQ(counts.tab, static_cast<uint64_t>(std::count(input.begin(), input.end(), '\t')));
      EXPECT_EQ(counts.nul, static_cast<uint64_t>(std::count(input.begin(), input.end(), '\0')));
      EXPECT_EQ(counts.eof, length > 0 && input.back() == '\x1a');
    }
  }
  use_block_width(SIZE_MAX);
}

// The +t and -t rule for a run of blank columns, which every pass but the
// fuzzer's own takes from here, worked out by hand at the edges: a run one
// column wide, one that reaches no stop, one that ends on a stop, stops one
// column apart, and indentation however narrow.
TEST(BlankColumns, FollowTheTabRule) {
  struct Case {
    int64_t from, to;
    int32_t width;
    bool compress;
    BlankColumns run, indentation;  // the indentation to `to`
  };
  const Case cases[] = {
      {7, 8, 8, true, {0, 1}, {1, 0}},      // one column onto a stop: a blank
      {6, 8, 8, true, {1, 0}, {1, 0}},      // two columns onto a stop: a tab
      {1, 7, 8, true, {0, 6}, {0, 7}},      // no stop reached
      {3, 21, 8, true, {2, 5}, {2, 5}},     // two stops, then blanks
      {0, 16, 8, false, {0, 16}, {0, 16}},  // -t: blanks
      {4, 5, 1, true, {0, 1}, {5, 0}},      // stops one column apart
      {4, 6, 1, true, {2, 0}, {6, 0}},
      {5, 13, 3, true, {3, 1}, {4, 1}},  // a width that is no power of two
      {2, 2, 8, true, {0, 0}, {0, 2}},   // an empty run
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << c.from << ".." << c.to << " w" << c.width << (c.compress ? " +t" : " -t"));
    TabStops stops{c.width};
    BlankColumns run = run_columns(c.from, c.to, c.compress, stops);
    EXPECT_EQ(run.tabs, c.run.tabs);
    EXPECT_EQ(run.blanks, c.run.blanks);
    BlankColumns lead = indentation_columns(c.to, c.compress, stops);
    EXPECT_EQ(lead.tabs, c.indentation.tabs);
    EXPECT_EQ(lead.blanks, c.indentation.blanks);
  }
}

// The bound holds where every rule adds the most it can: a tab to 32 blanks,
// an LF its CR, a final line end and a control-Z.
TEST(OutputBound, CoversEveryRule) {
  struct Case {
    const char* rules;
    std::string input;
  };
  const Case cases[] = {
      {"+r -t +z indent w32 trail +eol", "\t\t\t"}, {"+r -t +z w32 trail +eol", "a\t\t\t"},
      {"+r =t +z trail +eol", "a\nb\n\t"},          {"+r +t +z w1 trail +eol", "a\t\t \t"},
      {"+r +t +z indent w1 trail +eol", " \t \t"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rules);
    TextRules rules = rules_named(c.rules);
    auto data = reinterpret_cast<const uint8_t*>(c.input.data());
    TextCounts counts = count_text(data, c.input.size());
    uint64_t bound = output_bound(rules, c.input.size(), counts);
    std::string out = normalise(c.input, rules);
    EXPECT_LE(out.size(), bound);
    std::vector<uint8_t> reference(bound);
    EXPECT_LE(normalise_reference(rules, data, c.input.size(), reference.data()), bound);
  }
  // Tabs to 32 blanks: the bound is met exactly.
  TextRules rules = rules_named("+r -t +z indent w32 trail +eol");
  EXPECT_EQ(normalise("\t\t\t", rules).size(), 96u + 3u);
  TextCounts counts = count_text(reinterpret_cast<const uint8_t*>("\t\t\t"), 3);
  EXPECT_EQ(output_bound(rules, 3, counts), 96u + 3u);
}

TEST(OutputBound, SingleTabUnderPlusZ) {
  std::string input = "\t";
  TextCounts counts = count_text(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  TextRules rules = rules_named("+r -t +z");
  EXPECT_EQ(output_bound(rules, input.size(), counts), 9u);
  EXPECT_EQ(normalise(input, rules), "\x1a");
}

// The rule sets the generated-input tests run: the letters' and the others.
std::vector<const char*> all_rule_sets() {
  std::vector<const char*> names(std::begin(kLetterRuleSets), std::end(kLetterRuleSets));
  names.insert(names.end(), std::begin(kOtherRuleSets), std::end(kOtherRuleSets));
  return names;
}
const std::vector<const char*> kRuleSets = all_rule_sets();

// Checks what holds for every output under `rules`, whatever the input: line
// ends only as the rules write them; where trailing blanks are trimmed, no
// blank before a line end or at the end; runs and indentation as the tab rule
// writes them; control-Z and the final line end as the rules say.
void expect_output_holds(const std::string& out, const TextRules& rules) {
  bool crlf = rules.line_ends == LineEnds::CrLf;
  // Where line ends stay as they are or CRs are data, a CR may stand anywhere.
  bool any_cr = rules.line_ends == LineEnds::AsItIs || rules.lone_crs_are_data;
  bool everywhere = rules.tab_scope == TabScope::Everywhere;
  const std::string mark = "\xef\xbb\xbf";
  bool marked = out.compare(0, 3, mark) == 0;
  if (rules.byte_order_mark == ByteOrderMark::Ensure) {
    ASSERT_TRUE(out.empty() || marked) << "no mark";
  }
  if (rules.byte_order_mark == ByteOrderMark::Remove) {
    ASSERT_FALSE(marked) << "a mark";
  }
  size_t line_start = marked ? 3 : 0;
  for (size_t i = line_start; i < out.size(); ++i) {
    if (out[i] == '\r' && !any_cr) {
      // Under CR LF, a CR only before an LF; under LF, none at all.
      ASSERT_TRUE(crlf && i + 1 < out.size() && out[i + 1] == '\n') << "a CR at " << i;
    }
    if (out[i] == '\n') {
      if (crlf) {
        ASSERT_TRUE(i > 0 && out[i - 1] == '\r') << "an LF without its CR at " << i;
      }
      // Where the line's last visible byte would follow.
      size_t line_end = i > 0 && out[i - 1] == '\r' && !rules.lone_crs_are_data ? i - 1 : i;
      if (crlf)
        line_end = i - 1;
      if (rules.trim_trailing_blanks && line_end > line_start) {
        ASSERT_NE(out[line_end - 1], ' ') << "a blank before the line end at " << i;
        ASSERT_NE(out[line_end - 1], '\t') << "a tab before the line end at " << i;
      }
      line_start = i + 1;
      continue;
    }
    if (rules.tabs == TabRule::Expand && everywhere) {
      ASSERT_NE(out[i], '\t') << "a tab at " << i;
    }
    if (rules.tabs == TabRule::Compress && everywhere && out[i] == ' ' && i + 1 < out.size()) {
      ASSERT_NE(out[i + 1], '\t') << "a blank before a tab at " << i;
    }
    // The indentation: under Expand blanks alone, under Compress tabs and
    // then fewer blanks than a tab stop's width.
    bool leading = out.find_first_not_of(" \t", line_start) >= i;
    if (!everywhere && rules.tabs != TabRule::Keep && leading && out[i] == '\t') {
      ASSERT_EQ(rules.tabs, TabRule::Compress) << "a tab in the indentation at " << i;
      ASSERT_TRUE(i == line_start || out[i - 1] == '\t') << "a blank before a tab at " << i;
    }
    if (!everywhere && rules.tabs == TabRule::Compress && leading && out[i] == ' ') {
      size_t last_tab = out.find_last_of('\t', i);
      size_t blanks = i + 1 -
                      std::max(line_start, last_tab == std::string::npos || last_tab < line_start
                                               ? line_start
                                               : last_tab + 1);
      ASSERT_LT(blanks, static_cast<size_t>(rules.tab_stops.width))
          << "a tab stop's width of blanks in the indentation at " << i;
    }
  }
  // The text, without +z's control-Z (or the one kept as it is).
  std::string text = out;
  if (rules.end_of_file == EndOfFile::Ensure) {
    ASSERT_FALSE(out.empty());
    ASSERT_EQ(out.back(), '\x1a');
    text.pop_back();
  } else if (rules.end_of_file == EndOfFile::AsItIs) {
    if (!text.empty() && text.back() == '\x1a')
      text.pop_back();
  } else if (!out.empty()) {
    ASSERT_NE(out.back(), '\x1a');
  }
  if (rules.trim_trailing_blanks && !out.empty()) {
    ASSERT_NE(out.back(), ' ');
    ASSERT_NE(out.back(), '\t');
  }
  if (text == mark)
    text.clear();
  if (rules.final_line_end == FinalLineEnd::Ensure) {
    ASSERT_TRUE(text.empty() || text.back() == '\n') << "no final line end";
  }
  if (rules.final_line_end == FinalLineEnd::Remove) {
    ASSERT_TRUE(text.empty() || text.back() != '\n') << "a final line end";
  }
}

// Random text drawn mostly from the bytes the transform treats specially: the
// bound must hold, the output must carry line ends only as the rules write
// them and no blank before them, and a second pass must change nothing.
TEST(TransformProperties, HoldForGeneratedInputsUnderEveryRuleSet) {
  std::mt19937 random(12345);
  const char alphabet[] = {' ', ' ', ' ', '\t', '\r', '\n', '\x1a', 'a', 'b', '\0', '\xff'};
  for (int round = 0; round < 3000; ++round) {
    std::string input(random() % 64, ' ');
    for (char& c : input)
      c = alphabet[random() % sizeof alphabet];
    if (round % 4 == 0)
      input.insert(0, "\xef\xbb\xbf");
    for (const char* name : kRuleSets) {
      SCOPED_TRACE(std::string(name) + ", input " + std::to_string(round));
      TextRules rules = rules_named(name);
      std::string out = normalise(input, rules);
      expect_output_holds(out, rules);
      if (HasFatalFailure())
        return;
      ASSERT_EQ(normalise(out, rules), out) << "not stable";
    }
  }
}

// The fast pass against the byte-at-a-time reference, under every rule set,
// on inputs built to reach each of its paths: block copies and their tails,
// blank runs across block edges, blanks copied and then taken back, line ends
// copied as they stand with tabs after them, stray CRs, control-Z, long lines
// and one huge line. The fast pass may write into the slack after its output
// but never past it. (Run under AddressSanitizer, it also shows no read past
// the input.) Each test runs with each width of blocks.
class FastPassMatchesReference : public ::testing::TestWithParam<BlockWidth> {
 protected:
  void SetUp() override {
    if (!use_blocks(GetParam()))
      GTEST_SKIP() << "no " << GetParam().name << " blocks in this build or on this processor";
  }
  void TearDown() override { use_block_width(SIZE_MAX); }

  void expect_same(const std::string& text, const std::string& what) {
    auto input = std::make_unique<uint8_t[]>(text.size());  // exactly the input's size
    std::memcpy(input.get(), text.data(), text.size());
    TextCounts counts = count_text(input.get(), text.size());
    for (const char* name : kRuleSets) {
      SCOPED_TRACE(what + ", " + name);
      TextRules rules = rules_named(name);
      size_t bound = output_bound(rules, text.size(), counts);
      std::vector<uint8_t> expected(bound + 1);
      size_t expected_size = normalise_reference(rules, input.get(), text.size(), expected.data());
      ASSERT_LE(expected_size, bound);
      std::vector<uint8_t> fast(bound + kOutputSlack + kGuard, kCanary);
      size_t fast_size = normalise_into(rules, input.get(), text.size(), fast.data());
      ASSERT_EQ(fast_size, expected_size);
      ASSERT_EQ(std::memcmp(fast.data(), expected.data(), fast_size), 0);
      for (size_t i = bound + kOutputSlack; i < fast.size(); ++i) {
        ASSERT_EQ(fast[i], kCanary) << "wrote past the slack";
      }
      std::string expected_text(reinterpret_cast<const char*>(expected.data()), expected_size);
      // The smallest buffer the rules work with passes one input byte per
      // block and so splits at every position; the others split lines, tab
      // runs, CR LF pairs and control-Z runs at many different places.
      size_t smallest = kOutputSlack + max_growth(rules, counts);
      for (size_t buffer_size : {smallest, smallest + 13, smallest + 64, size_t{4096}}) {
        for (bool two_buffers : {false, true}) {
          SCOPED_TRACE("streamed through " + std::to_string(buffer_size) +
                       (two_buffers ? " twice" : ""));
          ASSERT_EQ(streamed(rules, input.get(), text.size(), buffer_size, two_buffers),
                    expected_text);
        }
      }
      // Read through a window: of one byte, so that every block and every
      // run of blanks is read a byte at a time; of a few bytes, so that runs
      // longer than it are read again to be kept; and of a few KiB.
      std::vector<size_t> windows = {4096};
      if (text.size() <= 4096)
        windows.insert(windows.end(), {1, 13});
      for (size_t window : windows) {
        for (size_t buffer_size : {smallest + 13, size_t{4096}}) {
          SCOPED_TRACE("read through " + std::to_string(window) + ", streamed through " +
                       std::to_string(buffer_size));
          ASSERT_EQ(streamed(rules, input.get(), text.size(), buffer_size, true, window),
                    expected_text);
        }
      }
      for (size_t buffer_size : kPieceBuffers) {
        SCOPED_TRACE("pieces in " + std::to_string(buffer_size));
        ASSERT_EQ(pieced(rules, input.get(), text.size(), buffer_size), expected_text);
      }
    }
  }

  // The text split into pieces that convert on their own, each through a
  // buffer of `buffer_size`, and the rest streamed after them.
  static std::string pieced(const TextRules& rules, const uint8_t* input, size_t size,
                            size_t buffer_size) {
    size_t limit = piece_limit(rules, count_text(input, size), buffer_size);
    std::vector<uint8_t> buffer(buffer_size + kGuard, kCanary);
    std::string file;
    size_t in = 0;
    for (;;) {
      size_t end = piece_end(rules, input, size, in, size - in > limit ? in + limit : size);
      if (end == in)
        break;
      EXPECT_EQ(input[end - 1], '\n');
      size_t length = normalise_piece(rules, input + in, end - in, buffer.data());
      EXPECT_LE(length, buffer_size - kOutputSlack);
      file.append(reinterpret_cast<const char*>(buffer.data()), length);
      in = end;
    }
    for (size_t i = buffer_size; i < buffer.size(); ++i)
      EXPECT_EQ(buffer[i], kCanary) << "wrote past the buffer";
    return file + streamed(rules, input + in, size - in, 4096, false, 0, in == 0);
  }

  // The streamed pass through a buffer of `buffer_size`, or two, its pieces
  // put together as a file written at their offsets and then cut to size would
  // be. Each piece follows the last, but the last may go back over a tail
  // the rules took back. With two buffers, each piece must stay as it was
  // handed over until the sink has taken the next one.
  // With a `window`, the text is read through one of that many bytes rather
  // than given whole.
  static std::string streamed(const TextRules& rules, const uint8_t* input, size_t size,
                              size_t buffer_size, bool two_buffers, size_t window = 0,
                              bool text_start = true) {
    std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(buffer_size + kGuard, kCanary),
                                       std::vector<uint8_t>(buffer_size + kGuard, kCanary)};
    std::string file;
    const uint8_t* last_data = nullptr;
    std::string last_piece;
    bool went_back = false;
    OutputSink sink = [&](uint64_t offset, const uint8_t* data, size_t count) {
      EXPECT_FALSE(went_back) << "a piece after the one that went back";
      EXPECT_LE(offset, file.size()) << "a gap before a piece";
      went_back = offset < file.size();
      EXPECT_GT(count, 0u);
      // The buffer, and a final line end and control-Z in its slack.
      EXPECT_LE(count, buffer_size - kOutputSlack + 3);
      if (two_buffers && last_data != nullptr) {
        EXPECT_NE(data, last_data) << "the next piece is in the buffer still being written";
        EXPECT_EQ(std::memcmp(last_data, last_piece.data(), last_piece.size()), 0)
            << "a piece changed before the next one was handed over";
      }
      last_data = data;
      last_piece.assign(reinterpret_cast<const char*>(data), count);
      file.resize(static_cast<size_t>(offset));
      file.append(reinterpret_cast<const char*>(data), count);
      return 0;
    };
    std::vector<uint8_t> window_bytes(window + kGuard, kCanary);
    bool read_outside = false;
    InputReader read = [&](uint64_t offset, uint8_t* data, size_t count, size_t* got) {
      read_outside |= offset + count > size || data < window_bytes.data() ||
                      data + count > window_bytes.data() + window;
      // Half of what was asked at most, as a read may give.
      *got = std::min(count, std::max<size_t>(1, (count + 1) / 2));
      std::memcpy(data, input + offset, *got);
      return 0;
    };
    TextCounts counts = count_text(input, size);
    StreamedText result =
        window == 0 ? normalise_stream(rules, input, size, counts, buffers[0].data(),
                                       two_buffers ? buffers[1].data() : nullptr, buffer_size, sink,
                                       text_start)
                    : normalise_read(rules, read, size, counts, window_bytes.data(), window,
                                     buffers[0].data(), two_buffers ? buffers[1].data() : nullptr,
                                     buffer_size, sink, text_start);
    EXPECT_EQ(result.error, 0);
    EXPECT_FALSE(read_outside) << "a read past the text or the window";
    for (size_t i = window; i < window_bytes.size(); ++i)
      EXPECT_EQ(window_bytes[i], kCanary) << "wrote past the window";
    EXPECT_LE(result.size, file.size());
    for (const std::vector<uint8_t>& buffer : buffers) {
      for (size_t i = buffer_size; i < buffer.size(); ++i)
        EXPECT_EQ(buffer[i], kCanary) << "wrote past the buffer";
    }
    file.resize(result.size);
    return file;
  }

  // Pieces of at most 2, 7 and 100 bytes where the text has tabs (a byte may
  // become eight), of at most 16, 56 and 800 where it has none and under -r,
  // and of any length up to a few KiB.
  static constexpr size_t kPieceBuffers[] = {kOutputSlack + 16, kOutputSlack + 56,
                                             kOutputSlack + 800, 32768};

  static constexpr size_t kGuard = 64;
  static constexpr uint8_t kCanary = 0xA5;
  std::mt19937 random_{2024};
};

// Code-like text: indentation of blanks and tabs, words with one or more
// blanks between them, trailing blanks, any line end, the odd stray CR or ^Z.
std::string make_text(std::mt19937& random, size_t lines, size_t max_words) {
  const char* const words[] = {"a", "if", "return", "x;", "(buffer)", "{", "==", "\xff\x80", "0"};
  std::string text;
  for (size_t line = 0; line < lines; ++line) {
    size_t indent = random() % 24;
    for (size_t i = 0; i < indent; ++i)
      text.push_back(random() % 5 == 0 ? '\t' : ' ');
    size_t count = random() % (max_words + 1);
    for (size_t w = 0; w < count; ++w) {
      text += words[random() % (sizeof words / sizeof words[0])];
      switch (random() % 16) {
        case 0:
          text.append(2 + random() % 20, ' ');
          break;
        case 1:
          text.push_back('\t');
          break;
        case 2:
          text += " \t ";
          break;
        case 3:
          text.push_back('\r');
          break;
        case 4:
          text.push_back('\x1a');
          break;
        default:
          text.push_back(' ');
          break;
      }
    }
    switch (random() % 8) {
      case 0:
        text.append(random() % 4, ' ');
        text += "\r\n";
        break;
      case 1:
        text.push_back('\n');
        break;
      case 2:
        text += "\t\r\n";
        break;
      case 3:
        text += "\r\r\n";
        break;
      default:
        text += "\r\n";
        break;
    }
  }
  return text;
}

TEST_P(FastPassMatchesReference, OnBytesTheTransformTreatsSpecially) {
  const char alphabet[] = {' ', ' ', ' ', '\t', '\r', '\n', '\x1a', 'a', 'b', '\0', '\xff'};
  for (int round = 0; round < 2000; ++round) {
    std::string input(random_() % 300, ' ');
    for (char& c : input)
      c = alphabet[random_() % sizeof alphabet];
    // A byte-order mark, at the start and at a line start.
    if (round % 5 == 0)
      input.insert(0, "\xef\xbb\xbf");
    if (round % 7 == 0)
      input.insert(input.size() / 2, "\n\xef\xbb\xbf");
    expect_same(input, "mixed bytes, round " + std::to_string(round));
  }
}

TEST_P(FastPassMatchesReference, OnTextWithEveryKindOfLine) {
  for (int round = 0; round < 300; ++round) {
    expect_same(make_text(random_, 1 + random_() % 40, 12), "text, round " + std::to_string(round));
  }
  for (int round = 0; round < 10; ++round) {
    expect_same(make_text(random_, 20, 3000), "long lines, round " + std::to_string(round));
  }
}

// Tab-separated fields and tab-indented lines, the text the field walk takes:
// runs of tabs, tabs then blanks and blanks then tabs between the fields and
// as indentation, and runs of line ends of every length a block can hold,
// some with stray CRs or trailing blanks among them.
std::string make_table(std::mt19937& random, size_t lines) {
  // Runs of nine tabs and more reach past the 64 columns one store fills.
  const char* const gaps[] = {"\t",   "\t",  "\t\t", "\t\t\t", "\t  ",
                              "  \t", " \t", "\t ",  "   ",    "\t\t\t\t\t\t\t\t\t\t\t"};
  const char* const words[] = {"a", "id", "count7", "x;", "\x1a", "nullptr", "0"};
  std::string text;
  for (size_t line = 0; line < lines; ++line) {
    text.append(random() % 8 == 0 ? 9 + random() % 9 : random() % 3, '\t');
    if (random() % 4 == 0)
      text.append(random() % 6, ' ');
    size_t fields = 1 + random() % 7;
    for (size_t f = 0; f < fields; ++f) {
      if (f > 0)
        text += gaps[random() % (sizeof gaps / sizeof gaps[0])];
      text += words[random() % (sizeof words / sizeof words[0])];
    }
    if (random() % 8 == 0)
      text += random() % 2 == 0 ? "\t" : " ";
    size_t ends = random() % 6 == 0 ? 1 + random() % 70 : 1;
    for (size_t e = 0; e < ends; ++e) {
      switch (random() % 6) {
        case 0:
          text += "\n";
          break;
        case 1:
          text += "\r\r\n";
          break;
        case 2:
          text += " \r\n";
          break;
        default:
          text += "\r\n";
          break;
      }
    }
  }
  return text;
}

TEST_P(FastPassMatchesReference, OnTablesAndTabIndentedText) {
  for (int round = 0; round < 200; ++round) {
    expect_same(make_table(random_, 1 + random_() % 60), "table, round " + std::to_string(round));
  }
}

TEST_P(FastPassMatchesReference, OnRunsThatCrossBlockEdges) {
  for (size_t length = 0; length < 70; ++length) {
    for (char fill : {' ', '\t', '\r', '\n', 'x', '\x1a'}) {
      std::string run(length, fill);
      std::string name = std::to_string(length) + " of byte " + std::to_string(fill);
      expect_same(run, "run of " + name);
      expect_same("ab" + run + "c", "inner run of " + name);
      expect_same("a b c d e f g h i j k l m n o p q" + run, "words then run of " + name);
    }
  }
}

TEST_P(FastPassMatchesReference, OnOneHugeLine) {
  std::string text = make_text(random_, 40000, 12);
  std::string line;
  for (char c : text) {
    if (c != '\n')
      line.push_back(c);
  }
  expect_same(line, "one huge line");
  expect_same(line + "\n", "one huge line with its line end");
}

INSTANTIATE_TEST_SUITE_P(Blocks, FastPassMatchesReference, ::testing::ValuesIn(kBlockWidths),
                         [](const ::testing::TestParamInfo<BlockWidth>& param) {
                           return std::string(param.param.name);
                         });

// A sink that fails ends the pass at once with its result: no later piece is
// handed over.
TEST(StreamedPass, StopsAtTheFirstFailingPiece) {
  std::string text;
  for (int i = 0; i < 200; ++i)
    text += "\tline  \r\n";
  std::vector<uint8_t> buffer(kOutputSlack + 72);
  int pieces = 0;
  StreamedText result = normalise_stream(
      rules_named("+r -t +z"), reinterpret_cast<const uint8_t*>(text.data()), text.size(),
      count_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()), buffer.data(),
      nullptr, buffer.size(), [&](uint64_t, const uint8_t*, size_t) {
        return ++pieces == 3 ? 28 : 0;  // ENOSPC
      });
  EXPECT_EQ(result.error, 28);
  EXPECT_EQ(pieces, 3);
}

}  // namespace
