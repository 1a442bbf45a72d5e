/*
 * Checks join_operands on command lines split as the start-up splits them, its refusal of argument
 * strings over 255 characters together with the length it reports, and low_16_bits_signed on
 * values across and beyond the 16-bit range.
 */
#include "launcher/launcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/startup.h"

namespace {

// The command line as typed, split as the start-up splits it, then joined.
struct JoinCase {
  std::string typed;
  std::string joined;
};

TEST(JoinOperands, GivesTheArgumentStringEachTypedLineMakes) {
  // Quotes keep blanks inside one operand, an empty quoted operand still gets its blank, and runs
  // of blanks or tabs collapse to one; 254 characters plus the blank is the most that fits.
  const JoinCase cases[] = {
      {"", ""},
      {"a", "a "},
      {"   obj1,f1,f2   ", "obj1,f1,f2 "},
      {"obj1, f1, f2", "obj1, f1, f2 "},
      {"a   \tb", "a b "},
      {"\"a  b\" c", "a  b c "},
      {"a \"\" b", "a  b "},
      {"*.lst", "*.lst "},
      {"\"*.lst\" x?", "*.lst x? "},
      {std::string(254, 'x'), std::string(254, 'x') + " "},
      {std::string(100, 'x') + " " + std::string(153, 'y'),
       std::string(100, 'x') + " " + std::string(153, 'y') + " "},
  };
  for (const JoinCase& c : cases) {
    SCOPED_TRACE(c.typed);
    std::vector<std::string> split = split_command_line("vornik", c.typed, QuoteMarking::DoNotMark);
    std::vector<const char*> operands;
    for (const std::string& s : split)
      operands.push_back(s.c_str());
    char buffer[kArgumentBufferSize];
    // No case yields this value, so a length left unwritten fails the check.
    unsigned length = 99999;
    ASSERT_TRUE(join_operands(static_cast<int>(operands.size()), operands.data(), buffer, &length));
    EXPECT_EQ(length, c.joined.size());
    EXPECT_EQ(std::string(buffer), c.joined);  // NUL right behind the string
  }
}

TEST(JoinOperands, RefusesMoreThan255CharactersAndNeverCuts) {
  const std::vector<std::vector<std::string>> too_long = {
      {"vornik", std::string(255, 'x')},
      {"vornik", std::string(200, 'x'), std::string(54, 'y')},
      {"vornik", std::string(300, 'x')},
  };
  for (const auto& arguments : too_long) {
    std::vector<const char*> operands;
    // Counts each operand with its blank, as join_operands does: 255 x's need 256, one past the
    // limit.
    size_t needed = 0;
    for (const std::string& s : arguments)
      operands.push_back(s.c_str());
    for (size_t i = 1; i < arguments.size(); ++i)
      needed += arguments[i].size() + 1;
    char buffer[kArgumentBufferSize];
    unsigned length = 0;
    EXPECT_FALSE(
        join_operands(static_cast<int>(operands.size()), operands.data(), buffer, &length));
    EXPECT_EQ(length, needed);
  }
}

// 70000 is 65536 + 4464, so its low bits read 4464; 0x7fffffff has all 16 low bits set, so -1.
TEST(LowSixteenBitsSigned, KeepsTheLowBitsAsASignedNumber) {
  const struct {
    long value;
    short expected;
  } cases[] = {{0, 0},      {2, 2},          {-2, -2},         {-3, -3},      {-43, -43},
               {65537, 1},  {32768, -32768}, {32767, 32767},   {70000, 4464}, {-65536, 0},
               {65535, -1}, {-32769, 32767}, {0x7fffffffL, -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(low_16_bits_signed(c.value), c.expected);
  }
}

}  // namespace
