#include "normaliser/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normaliser/report.h"

namespace {

std::string letters(const TextRules& text, const CycleSettings& cycle) {
  std::string s;
  s += text.line_ends == LineEnds::CrLf ? "+r" : "-r";
  s += text.tabs == TabRule::Compress ? "+t" : "-t";
  s += text.end_of_file == EndOfFile::Ensure ? "+z" : "-z";
  s += cycle.update_date ? "+d" : "-d";
  s += cycle.force ? "+f" : "-f";
  s += cycle.quiet ? "+q" : "-q";
  return s;
}

struct OptionCase {
  std::vector<const char*> arguments;
  const char* settings;
  const char* messages;
};

const OptionCase kOptionCases[] = {
    {{}, "+r-t+z-d-f-q", ""},
    {{"-rq"}, "-r-t+z-d-f+q", ""},
    {{"+q"}, "+r-t+z-d-f+q", ""},
    {{"+q", "-q"}, "+r-t+z-d-f+q", ""},
    {{"-+r"}, "-r-t+z-d-f-q", "Unsupported option \"+\" ignored.\n"},
    {{"-xy"},
     "+r-t+z-d-f-q",
     "Unsupported option \"x\" ignored.\nUnsupported option \"y\" ignored.\n"},
    {{"-R"}, "+r-t+z-d-f-q", "Unsupported option \"R\" ignored.\n"},
    {{"-?"}, "+r-t+z-d-f-q", "Unsupported option \"?\" ignored.\n"},
    {{"-"}, "+r-t+z-d-f-q", ""},
    {{"+"}, "+r-t+z-d-f-q", ""},
    {{"+tdf", "-zr"}, "-r+t-z+d+f-q", ""},
    {{"-r", "+r"}, "+r-t+z-d-f-q", ""},
    {{"-r1t"}, "-r-t+z-d-f-q", "Unsupported option \"1\" ignored.\n"},
};

TEST(ApplyOptions, LettersInOrderWithUnsupportedOnesReported) {
  for (const OptionCase& c : kOptionCases) {
    Options options;
    testing::internal::CaptureStderr();
    for (const char* argument : c.arguments) {
      for (char letter : apply_options(argument, &options))
        report_unsupported_option(letter);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(letters(options.text, options.cycle), c.settings);
  }
}

// One pass over the arguments: each operand with the options typed before
// it, +e and a control-Z typed after it per operand, an expanded name that
// looks like an option taken for a file, and each unknown letter placed
// before the operand it was typed before.
TEST(MakePlan, EachOperandWithTheOptionsTypedBeforeIt) {
  const char* arguments[] = {"talven", "a",  "-rx", "b",  "+e", "c", "-z", "+d",
                             "d",      "-e", "e",   "+e", "-r", "f", "-y"};
  const char file_names[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0};
  Plan plan = make_plan(15, arguments, file_names);
  struct Expected {
    const char* operand;
    const char* settings;
    bool follow_editorconfig;
    bool end_of_file_typed_after_e;
  };
  const Expected expected[] = {
      {"a", "+r-t+z-d-f-q", false, false}, {"b", "-r-t+z-d-f-q", false, false},
      {"c", "-r-t+z-d-f-q", true, false},  {"d", "-r-t-z+d-f-q", true, true},
      {"e", "-r-t-z+d-f-q", false, false}, {"-r", "-r-t-z+d-f-q", true, false},
      {"f", "-r-t-z+d-f-q", true, false},
  };
  ASSERT_EQ(plan.jobs.size(), std::size(expected));
  for (size_t n = 0; n < plan.jobs.size(); ++n) {
    const Job& job = plan.jobs[n];
    SCOPED_TRACE(job.operand);
    EXPECT_STREQ(job.operand, expected[n].operand);
    EXPECT_EQ(letters(job.rules, job.settings), expected[n].settings);
    EXPECT_EQ(job.follow_editorconfig, expected[n].follow_editorconfig);
    EXPECT_EQ(job.end_of_file_typed_after_e, expected[n].end_of_file_typed_after_e);
    EXPECT_EQ(job.rules_failure, FileFailure::None);
  }
  EXPECT_EQ(plan.following_editorconfig, 4u);
  ASSERT_EQ(plan.unsupported.size(), 2u);
  EXPECT_EQ(plan.unsupported[0].before, 1u);
  EXPECT_EQ(plan.unsupported[0].letter, 'x');
  EXPECT_EQ(plan.unsupported[1].before, 7u);
  EXPECT_EQ(plan.unsupported[1].letter, 'y');
}

// After "--" every argument is a file operand under the options typed before
// it, a second "--" and names of signs alone included.
TEST(MakePlan, NothingAfterTheEndOfOptionsIsAnOption) {
  const char* arguments[] = {"talven", "-r", "+s", "--", "-notes.txt", "+x", "--", "-", "*.txt"};
  Plan plan = make_plan(9, arguments, nullptr);
  const char* expected[] = {"-notes.txt", "+x", "--", "-", "*.txt"};
  ASSERT_EQ(plan.jobs.size(), std::size(expected));
  for (size_t n = 0; n < plan.jobs.size(); ++n) {
    EXPECT_STREQ(plan.jobs[n].operand, expected[n]);
    EXPECT_EQ(letters(plan.jobs[n].rules, plan.jobs[n].settings), "-r-t+z-d-f-q");
    EXPECT_TRUE(plan.jobs[n].settings.skip_links);
  }
  EXPECT_TRUE(plan.unsupported.empty());
}

}  // namespace
