/*
 * Checks that apply_options reads each argument's letters in order, and that a later letter
 * overrides an earlier one. Each unsupported letter is reported on stderr and skipped. Each case
 * starts from fresh Options and compares the captured messages and a six-setting summary.
 */
#include "normaliser/driver.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Gives each setting as a sign and letter in the fixed order r t z d f q, so default Options read
// "+r-t+z-d-f-q".
std::string letters(const Options& o) {
  std::string s;
  s += o.text.line_ends == LineEnds::CrLf ? "+r" : "-r";
  s += o.text.tabs == TabRule::Compress ? "+t" : "-t";
  s += o.text.end_of_file == EndOfFile::Ensure ? "+z" : "-z";
  s += o.run.d ? "+d" : "-d";
  s += o.run.f ? "+f" : "-f";
  s += o.run.q ? "+q" : "-q";
  return s;
}

struct OptionCase {
  std::vector<const char*> arguments;
  const char* settings;
  const char* messages;
};

// In "-+r" only the leading sign counts: '+' is reported and r still goes off. A lone "-" or "+"
// changes nothing.
const OptionCase kOptionCases[] = {
    {{}, "+r-t+z-d-f-q", ""},
    {{"-rq"}, "-r-t+z-d-f+q", ""},
    {{"+q"}, "+r-t+z-d-f+q", ""},
    {{"+q", "-q"}, "+r-t+z-d-f+q", ""},
    {{"-+r"}, "-r-t+z-d-f-q", "Unsupported option \"+\" ignored."},
    {{"-xy"}, "+r-t+z-d-f-q", "Unsupported option \"x\" ignored.Unsupported option \"y\" ignored."},
    {{"-R"}, "+r-t+z-d-f-q", "Unsupported option \"R\" ignored."},
    {{"-?"}, "+r-t+z-d-f-q", "Unsupported option \"?\" ignored."},
    {{"-"}, "+r-t+z-d-f-q", ""},
    {{"+"}, "+r-t+z-d-f-q", ""},
    {{"+tdf", "-zr"}, "-r+t-z+d+f-q", ""},
    {{"-r", "+r"}, "+r-t+z-d-f-q", ""},
    {{"-r1t"}, "-r-t+z-d-f-q", "Unsupported option \"1\" ignored."},
};

TEST(ApplyOptions, LettersInOrderWithUnsupportedOnesReported) {
  for (const OptionCase& c : kOptionCases) {
    Options options;
    // Capture starts before the first argument, so messages from all of a case's arguments are
    // joined in order.
    testing::internal::CaptureStderr();
    for (const char* argument : c.arguments)
      apply_options(argument, &options);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(letters(options), c.settings);
  }
}

}  // namespace
