#include "host/wtf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::utf16_from_wtf8;
using host::wtf8_from_utf16;

TEST(Wtf8, EncodesLikeUtf8AndKeepsPairsWhole) {
  struct Case {
    std::u16string wide;
    std::string bytes;
  };
  const Case cases[] = {
      {u"", ""},
      {u"a.txt", "a.txt"},
      {u"\u00e9", "\xc3\xa9"},
      {u"\u20ac", "\xe2\x82\xac"},
      {u"\U0001F600", "\xf0\x9f\x98\x80"},  // a pair is one four-byte character
      {u"\uffff", "\xef\xbf\xbf"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wtf8_from_utf16(c.wide), c.bytes);
    EXPECT_EQ(utf16_from_wtf8(c.bytes), c.wide);
  }
}

// A name the host may hold but UTF-8 cannot: each of the 2048 surrogates
// alone, at the start, the end and between other characters, and in the two
// orders that do not make a pair, comes back exactly.
TEST(Wtf8, EveryUnpairedSurrogateSurvivesTheRoundTrip) {
  for (char32_t unit = 0xD800; unit <= 0xDFFF; ++unit) {
    std::u16string lone(1, static_cast<char16_t>(unit));
    for (const std::u16string& name :
         {lone, lone + u"x.txt", u"x" + lone + u".txt", u"x.txt" + lone, lone + lone,
          u"\U0001F600" + lone + u"\u00e9"}) {
      std::string bytes = wtf8_from_utf16(name);
      ASSERT_EQ(utf16_from_wtf8(bytes), name) << std::hex << static_cast<unsigned>(unit);
    }
    std::string bytes = wtf8_from_utf16(lone);
    ASSERT_EQ(bytes.size(), 3u);  // the code point's own three bytes
    EXPECT_EQ(static_cast<unsigned char>(bytes[0]), 0xED);
  }
  // A trail before a lead pairs with nothing.
  std::u16string reversed = {0xDC00, 0xD800};
  EXPECT_EQ(wtf8_from_utf16(reversed), "\xed\xb0\x80\xed\xa0\x80");
}

TEST(Wtf8, JoinedHalvesBecomeThePairTheySpell) {
  // "\xed\xa0\xbd" + "\xed\xb8\x80": a lead and a trail written apart.
  EXPECT_EQ(utf16_from_wtf8("\xed\xa0\xbd\xed\xb8\x80"), u"\U0001F600");
}

TEST(Wtf8, BytesThatAreNoWtf8BecomeReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::u16string wide;
  };
  const Case cases[] = {
      {"\x80", u"\ufffd"},                                // a lone continuation byte
      {"a\xc3", u"a\ufffd"},                              // cut short
      {"\xc0\xaf", u"\ufffd\ufffd"},                      // overlong
      {"\xe0\x80\xaf", u"\ufffd\ufffd\ufffd"},            // overlong
      {"\xf4\x90\x80\x80", u"\ufffd\ufffd\ufffd\ufffd"},  // beyond U+10FFFF
      {"\xff.txt", u"\ufffd.txt"},
      {"\xc3(", u"\ufffd("},
  };
  for (const Case& c : cases)
    EXPECT_EQ(utf16_from_wtf8(c.bytes), c.wide);
}

}  // namespace
