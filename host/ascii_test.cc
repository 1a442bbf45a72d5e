#include "host/ascii.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::ascii_lower;
using host::ascii_upper;
using host::is_ascii_letter;
using host::same_ascii_letters;

// Every byte: only A to Z and a to z change case or count as letters; the
// neighbours of the letter ranges and the bytes of UTF-8 (a signed char on
// this host) stay as they are.
TEST(Ascii, OnlyTheTwentySixLettersChangeCase) {
  for (int byte = 0; byte < 256; ++byte) {
    char c = static_cast<char>(byte);
    bool capital = byte >= 'A' && byte <= 'Z';
    bool small = byte >= 'a' && byte <= 'z';
    char lower = capital ? static_cast<char>(byte + 32) : c;
    char upper = small ? static_cast<char>(byte - 32) : c;
    EXPECT_EQ(ascii_lower(c), lower) << byte;
    EXPECT_EQ(ascii_upper(c), upper) << byte;
    EXPECT_EQ(is_ascii_letter(c), capital || small) << byte;
  }
  // UTF-16 units: the fullwidth letters and the capital A with grave are no
  // ASCII letters.
  EXPECT_EQ(ascii_lower(u'Q'), u'q');
  EXPECT_EQ(ascii_upper(u'q'), u'Q');
  EXPECT_EQ(ascii_lower(u'\uFF21'), u'\uFF21');
  EXPECT_EQ(ascii_lower(u'\u00C0'), u'\u00C0');
  EXPECT_EQ(ascii_upper(u'\u00E0'), u'\u00E0');
  EXPECT_FALSE(is_ascii_letter(u'\uFF41'));
}

TEST(Ascii, WordsCompareButForTheCaseOfAsciiLetters) {
  struct Case {
    std::string a;
    std::string b;
    bool same;
  };
  const Case cases[] = {
      {"end_of_line", "END_OF_LINE", true},
      {"CrLf", "crlf", true},
      {".Bat", ".bAT", true},
      {"<StdIn>", "<stdin>", true},
      {"", "", true},
      {"echo", "ech", false},           // lengths differ
      {"echo", "echo ", false},         // a blank is no letter
      {"@", "`", false},                // the neighbours of A and a
      {"[", "{", false},                // the neighbours of Z and z
      {"\xc3\xa9", "\xc3\x89", false},  // é and É differ outside ASCII
      {std::string("a\0b", 3), std::string("A\0B", 3), true},
      {std::string("a\0b", 3), "a", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(same_ascii_letters(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(same_ascii_letters(c.b, c.a), c.same) << c.b << " / " << c.a;
  }
}

}  // namespace
