#include "normaliser/recovery_mark.h"

#include <gtest/gtest.h>

#include <string>

namespace {

RecoveryMark sample() {
  RecoveryMark mark;
  mark.identity = {0xfe00, 0xa72422};
  mark.born = {1797214343, 807714010};
  mark.attributes = 04755;
  mark.owner = 65534;
  mark.copy = "/home/a b/.notes.txt.talven-recovery";
  return mark;
}

// What a run reads back is what was written, the copy's path with its
// spaces and all; a reported mark stays reported.
TEST(RecoveryMark, ReadsBackWhatWasWritten) {
  for (bool reported : {false, true}) {
    for (const char* copy : {"", "/home/a b/.notes.txt.talven-recovery", "/x\ncopy y"}) {
      RecoveryMark written = sample();
      written.reported = reported;
      written.copy = copy;
      RecoveryMark read;
      ASSERT_TRUE(parse_mark(mark_text(written), &read)) << mark_text(written);
      EXPECT_EQ(read.identity, written.identity);
      EXPECT_EQ(read.born, written.born);
      EXPECT_EQ(read.attributes, written.attributes);
      EXPECT_EQ(read.owner, written.owner);
      EXPECT_EQ(read.copy, written.copy);
      EXPECT_EQ(read.reported, reported);
    }
  }
}

// An attribute of the same name that some other program wrote, or one cut
// short, is no mark: it neither stops a run nor is taken off.
TEST(RecoveryMark, RefusesWhatIsNoMark) {
  std::string whole = mark_text(sample());
  const std::string kNoMarks[] = {
      "",
      "talven recovery 2\n" + whole.substr(whole.find('\n') + 1),
      whole.substr(0, whole.find("copy ")),
      whole.substr(0, whole.find("owner")) + "copy /x",
      "talven recovery 1\nfile zz 1 0 0\nmode 644\nowner 0\ncopy /x",
      "talven recovery 1\nfile 1 1 0 0\nmode 644\nowner 0\nsomething else\ncopy /x",
  };
  for (const std::string& text : kNoMarks) {
    RecoveryMark read;
    EXPECT_FALSE(parse_mark(text, &read)) << text;
  }
}

}  // namespace
