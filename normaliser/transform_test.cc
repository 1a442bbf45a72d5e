#include "normaliser/transform.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

struct Settings {
  bool r, t, z;
};

Settings parse_settings(const std::string& text) {
  return {text.find("+r") != std::string::npos, text.find("+t") != std::string::npos,
          text.find("+z") != std::string::npos};
}

std::string normalise(const std::string& input, Settings s) {
  auto data = reinterpret_cast<const uint8_t*>(input.data());
  TextCounts counts = count_text(data, input.size());
  TextBuffer out = normalise_text(data, input.size(), counts, s.r, s.t, s.z);
  EXPECT_TRUE(out.data);
  EXPECT_LE(out.size, output_bound(input.size(), counts, s.z));
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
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
};

class TransformTable : public ::testing::TestWithParam<TransformCase> {};

TEST_P(TransformTable, GivesExactOutput) {
  const TransformCase& c = GetParam();
  EXPECT_EQ(normalise(c.input, parse_settings(c.settings)), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, TransformTable, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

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

TEST(OutputBound, SingleTabUnderPlusZ) {
  std::string input = "\t";
  TextCounts counts = count_text(reinterpret_cast<const uint8_t*>(input.data()), input.size());
  EXPECT_EQ(output_bound(input.size(), counts, true), 9u);
  EXPECT_EQ(normalise(input, {true, false, true}), "\x1a");
}

// Random text drawn mostly from the bytes the transform treats specially: the
// bound must hold, the output must carry no stray CR or blank before a line
// end, and a second pass must change nothing.
TEST(TransformProperties, HoldForGeneratedInputsUnderEverySetting) {
  std::mt19937 random(12345);
  const char alphabet[] = {' ', ' ', ' ', '\t', '\r', '\n', '\x1a', 'a', 'b', '\0', '\xff'};
  for (int round = 0; round < 3000; ++round) {
    std::string input(random() % 64, ' ');
    for (char& c : input)
      c = alphabet[random() % sizeof alphabet];
    for (int bits = 0; bits < 8; ++bits) {
      Settings s{(bits & 1) != 0, (bits & 2) != 0, (bits & 4) != 0};
      std::string out = normalise(input, s);
      for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r') {
          ASSERT_TRUE(s.r && i + 1 < out.size() && out[i + 1] == '\n') << "input " << round;
        }
        size_t line_end = s.r ? i - 1 : i;  // where the line's last visible byte would follow
        if (out[i] == '\n' && line_end > 0 && line_end <= i) {
          ASSERT_NE(out[line_end - 1], ' ');
          ASSERT_NE(out[line_end - 1], '\t');
        }
        if (!s.t) {
          ASSERT_NE(out[i], '\t');
        }
      }
      if (s.z) {
        ASSERT_EQ(out.back(), '\x1a');
      }
      if (!out.empty()) {
        ASSERT_NE(out.back(), ' ');
        ASSERT_NE(out.back(), '\t');
      }
      ASSERT_EQ(normalise(out, s), out) << "not stable, input " << round << " bits " << bits;
    }
  }
}

}  // namespace
