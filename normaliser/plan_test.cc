/*
 * Tests how arguments become options and jobs. The apply_options cases feed each argument list in
 * turn, send unknown letters through report_unsupported_option into captured stderr, and compare
 * the settings, shown as sign-letter pairs by letters(). The make_plan cases check each job's copy
 * of the options, its follow_editorconfig flag and its typed aspects. They also check where
 * unknown letters are placed, how expanded names are taken as files, and that nothing after "--"
 * is an option.
 */
#include "normaliser/plan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "normaliser/report.h"

namespace {

// Only Compress shows as "+t", so Keep and Expand both read "-t".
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

// The first row is the default: CrLf, Expand and Ensure. In "-+r" the '+' is an unknown letter,
// while 'r' still takes the argument's leading '-'. In "+q" then "-q", quiet stays on.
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
    // Stderr is captured over a whole case, so a case's messages are compared run together, with
    // no separator.
    testing::internal::CaptureStderr();
    for (const char* argument : c.arguments) {
      for (char letter : apply_options(argument, &options))
        report_unsupported_option(letter);
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.messages);
    EXPECT_EQ(letters(options.text, options.cycle), c.settings);
  }
}

// The aspects a typed letter set, by the letter: "rtpnz" at most.
std::string typed_letters(const TypedAspects& typed) {
  std::string letters;
  letters += typed.line_ends ? "r" : "";
  letters += typed.tabs ? "t" : "";
  letters += typed.trailing_blanks ? "p" : "";
  letters += typed.final_line_end ? "n" : "";
  letters += typed.end_of_file ? "z" : "";
  return letters;
}

// One pass over the arguments: each operand with the options typed before
// it, +e and the aspects a letter typed anywhere before it set, an expanded
// name that looks like an option taken for a file, and each unknown letter
// placed before the operand it was typed before.
TEST(MakePlan, EachOperandWithTheOptionsTypedBeforeIt) {
  // Traced: "-rx" sets -r and puts 'x' before jobs[1] ("b"). "+e" covers c and d, "-e" turns it
  // off for e, and a later "+e" turns it on again. The typed aspects carry across all of these.
  // "-y" lands before jobs[7] ("g"). "+kp" marks t and p, and "-n" marks n.
  const char* arguments[] = {"talven", "a", "-rx", "b",  "+e", "c",  "-z",  "+d", "d",
                             "-e",     "e", "+e",  "-r", "f",  "-y", "+kp", "-n", "g"};
  // Entry 12 marks "-r" as an expanded name, so it becomes an operand and not an option.
  const char file_names[] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0};
  Plan plan = make_plan(18, arguments, file_names);
  struct Expected {
    const char* operand;
    const char* settings;
    bool follow_editorconfig;
    const char* typed;
  };
  const Expected expected[] = {
      {"a", "+r-t+z-d-f-q", false, ""},   {"b", "-r-t+z-d-f-q", false, "r"},
      {"c", "-r-t+z-d-f-q", true, "r"},   {"d", "-r-t-z+d-f-q", true, "rz"},
      {"e", "-r-t-z+d-f-q", false, "rz"}, {"-r", "-r-t-z+d-f-q", true, "rz"},
      {"f", "-r-t-z+d-f-q", true, "rz"},  {"g", "-r-t-z+d-f-q", true, "rtpnz"},
  };
  ASSERT_EQ(plan.jobs.size(), std::size(expected));
  for (size_t n = 0; n < plan.jobs.size(); ++n) {
    const Job& job = plan.jobs[n];
    SCOPED_TRACE(job.operand);
    EXPECT_STREQ(job.operand, expected[n].operand);
    EXPECT_EQ(letters(job.rules, job.settings), expected[n].settings);
    EXPECT_EQ(job.follow_editorconfig, expected[n].follow_editorconfig);
    EXPECT_EQ(typed_letters(job.typed), expected[n].typed);
    EXPECT_EQ(job.rules_failure, FileFailure::None);
  }
  // g's tab rule is Keep from "+k", which letters() shows as "-t". "+p" turns trimming off, and
  // "-n" leaves the final line end as it is.
  EXPECT_EQ(plan.jobs[7].rules.tabs, TabRule::Keep);
  EXPECT_FALSE(plan.jobs[7].rules.trim_trailing_blanks);
  EXPECT_EQ(plan.jobs[7].rules.final_line_end, FinalLineEnd::AsItIs);
  ASSERT_EQ(plan.unsupported.size(), 2u);
  EXPECT_EQ(plan.unsupported[0].before, 1u);
  EXPECT_EQ(plan.unsupported[0].letter, 'x');
  EXPECT_EQ(plan.unsupported[1].before, 7u);
  EXPECT_EQ(plan.unsupported[1].letter, 'y');
}

// After "--" every argument is a file operand under the options typed before
// it, a second "--" and names of signs alone included.
TEST(MakePlan, NothingAfterTheEndOfOptionsIsAnOption) {
  // With file_names null, only "--" ends the options. "+s" sets skip_links for every later job,
  // and "*.txt" stays a literal operand.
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
