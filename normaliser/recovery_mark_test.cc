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

// An attribute of the same name that some other program wrote, one cut
// short, or a later format's is no mark this run can follow: the run stops
// on it and leaves it on the file.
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

// Anyone who may write the file may write its mark: the bits it asks back
// are at most the owner's write bit that +f gave, and a set-ID bit is never
// asked for, nor taken away.
TEST(RecoveryMark, AsksBackOnlyWhatForceTookAway) {
  struct Case {
    uint32_t asked, now;
    bool own, talvens;
    uint32_t put_back;
  };
  const Case kCases[] = {
      {0444, 0644, true, true, 0444},  // +f made it writable
      {0644, 0644, true, true, 0644},  // nothing to put back
      {0555, 0755, true, true, 0555},
      {0755, 04755, true, true, 04755},  // root's write kept the set-ID bit
      {0444, 06644, true, true, 06444},
      {04755, 0755, true, false, 0},  // a set-ID bit the file lacks
      {0755, 0775, true, false, 0},   // takes the group's write bit away
      {0755, 0644, true, false, 0},   // execute bits the file lacks
      {0644, 0444, true, false, 0},   // a write bit the file lacks
      {017777, 0644, true, false, 0},
      {04755, 0644, false, true, 0644},  // another file's: nothing is put back
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << std::oct << c.asked << " over " << c.now);
    RecoveryMark mark = sample();
    mark.attributes = c.asked;
    mark.copy.clear();
    host::FileStatus status;
    status.attributes = c.now;
    uint32_t put_back = 0;
    EXPECT_EQ(mark_is_talvens(mark, c.own, status, &put_back), c.talvens);
    if (c.talvens) {
      EXPECT_EQ(put_back, c.put_back);
    }
  }
}

// A copy counts only under a name talven gives one: beside a name of the
// file, or after its inode in a private recovery folder. Nothing lies at
// these paths here, so the names alone decide.
TEST(RecoveryMark, NamesOnlyCopiesTalvenWouldMake) {
  struct Case {
    const char* copy;
    bool talvens;
  };
  const Case kCases[] = {
      {"/nowhere/here/.notes.txt.talven-recovery", true},
      {"/nowhere/state/talven/recovery/000000000000fe00-0000000000a72422.talven-recovery", true},
      {"/nowhere/state/talven/recovery/000000000000fe00-0000000000a72422-3.talven-recovery", true},
      {"/nowhere/state/talven/recovery/0000000000000001-0000000000a72422.talven-recovery", true},
      {"/etc/shadow", false},
      {"/nowhere/here/notes.txt.talven-recovery", false},
      {"/nowhere/here/..talven-recovery", false},
      {".notes.txt.talven-recovery", false},  // not in full
      {"/nowhere/state/talven/recovery/000000000000fe00-0000000000a72423.talven-recovery", false},
      {"/nowhere/state/talven/recovery/000000000000fe00-0000000000a72422-8.talven-recovery", false},
      {"/nowhere/state/talven/other/000000000000fe00-0000000000a72422.talven-recovery", false},
      {"/nowhere/000000000000fe00-0000000000a72422.talven-recovery", false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.copy);
    RecoveryMark mark = sample();
    mark.attributes = 0644;
    mark.copy = c.copy;
    host::FileStatus status;
    status.attributes = 0644;
    status.identity = mark.identity;
    uint32_t put_back = 0;
    EXPECT_EQ(mark_is_talvens(mark, true, status, &put_back), c.talvens);
  }
}

}  // namespace
