// talven and whom a file belongs to: set-user-ID and set-group-ID bits kept
// through the rewrite, or the file left as it was where only its owner could
// put them back; another user's files among the user's own; a recovery copy
// root leaves behind, which belongs to the file's owner; and the failures
// that root never meets, met for real by running talven as another user.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

class Ownership : public TalvenTest {};

TEST_F(Ownership, SetIdBitsSurviveTheRewrite) {
  bool as_nobody = geteuid() == 0;
  if (as_nobody) {
    ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  }
  for (mode_t mode : {04755u, 02755u, 06775u}) {
    SCOPED_TRACE(mode);
    make("tool.txt", "x  \n", mode);
    RunSettings settings;
    if (as_nobody) {
      // The kernel clears these bits on a write by anyone but root.
      EXPECT_EQ(chown(path("tool.txt").c_str(), kNobody, kNobody), 0);
      chmod(path("tool.txt").c_str(), mode);
      settings.user = kNobody;
    }
    ProgramRun r = talven({"tool.txt"}, settings);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_bytes(path("tool.txt")), "x\r\n\x1a");
    EXPECT_EQ(permission_bits(path("tool.txt")), mode);
  }
}

// A user's write clears the set-group-ID bit of a file whose group the user
// is not in, and only the file's owner may put it back: the file is left as it
// was, before anything is written, and the run goes on.
TEST_F(Ownership, ASetIdFileOfAnotherUserIsLeftAsItWas) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  make("shared.txt", "s  \n", 02666);                      // root's
  make("mine.txt", "m  \n", 0644, kNobody);
  RunSettings settings;
  settings.user = kNobody;
  ProgramRun r = talven({"shared.txt", "mine.txt"}, settings);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "mine.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "Unable to put back the set-user-ID or set-group-ID bit of shared.txt, which only its "
            "owner may set; it was left as it was.\n");
  EXPECT_EQ(read_bytes(path("shared.txt")), "s  \n");
  EXPECT_EQ(permission_bits(path("shared.txt")), 02666u);
  EXPECT_TRUE(has_old_date(path("shared.txt")));
  EXPECT_EQ(read_bytes(path("mine.txt")), "m\r\n\x1a");
}

// Another user's file among the user's own is read-only to this user: it is
// skipped with the read-only message and the run goes on.
TEST_F(Ownership, AnotherUsersFileIsSkippedAsReadOnly) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  for (const char* name : {"a.txt", "b.txt", "c.txt"}) {
    make(name, "x  \n", 0644);
    if (std::string(name) != "b.txt") {
      EXPECT_EQ(chown(path(name).c_str(), kNobody, kNobody), 0);
    }
  }
  RunSettings settings;
  settings.user = kNobody;
  ProgramRun r = talven({"*.txt"}, settings);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out,
            "a.txt: size=4 cr=0 lf=1 tab=0 eof=0\n"
            "c.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "Error: file \"b.txt\" is readonly and force (-f) option is not specified.\n");
  EXPECT_EQ(read_bytes(path("a.txt")), "x\r\n\x1a");
  EXPECT_EQ(read_bytes(path("b.txt")), "x  \n");
  EXPECT_EQ(read_bytes(path("c.txt")), "x\r\n\x1a");
}

// Root converts a user's file in a shared folder and is cut short while the
// recovery copy is there: the copy is the file's owner's, readable by the
// owner alone, so that the owner can compare it, remove it and convert the
// file again.
TEST_F(Ownership, ACopyLeftByRootBelongsToTheFilesOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  make("x.txt", "x  \n", 0640, kNobody);
  RunSettings settings;
  settings.directory = folder_;
  settings.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGKILL),
                          "TALVEN_TEST_STEP=write"};
  ProgramRun r = run_program(HOOKED_TALVEN_PATH, {"talven", "x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  struct stat copy = status_of(path(".x.txt.talven-recovery"));
  EXPECT_EQ(copy.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(copy.st_gid, static_cast<gid_t>(kNobody));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  settings = {};
  settings.user = kNobody;
  r = talven({"x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err,
            "Recovery copy .x.txt.talven-recovery holds the contents of x.txt from an interrupted "
            "conversion; compare them and remove it.\n");
  ProgramRun follow =
      shell("cmp x.txt .x.txt.talven-recovery && rm .x.txt.talven-recovery", folder_, kNobody);
  EXPECT_EQ(follow.exit_code, 0) << follow.err;
  r = talven({"x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("x.txt")), "x\r\n\x1a");
}

// Failures that root never meets, met for real by running talven as another
// user: a file it may not read, a read-only file it may not make writable, and
// a file it may write but whose date only its owner may set.
class NotTheOwner : public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run talven as another user";
    // Their folder, where their recovery copies can be made.
    ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode, bool theirs) {
    TalvenTest::make(name, bytes, mode, theirs ? kNobody : -1);
  }
  ProgramRun talven(const std::vector<std::string>& arguments) {
    RunSettings settings;
    settings.user = kNobody;
    return TalvenTest::talven(arguments, settings);
  }
};

TEST_F(NotTheOwner, RealFailuresOfOpenMakeWritableAndSetDate) {
  make("secret.txt", "a  \n", 0200, true);
  ProgramRun r = talven({"secret.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening secret.txt\n");
  EXPECT_EQ(read_bytes(path("secret.txt")), "a  \n");
  EXPECT_EQ(permission_bits(path("secret.txt")), 0200u);
  EXPECT_TRUE(has_old_date(path("secret.txt")));

  // Not the owner: making it writable fails, so the open for writing does.
  make("ro.txt", "b  \n", 0444, false);
  r = talven({"+f", "ro.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "ro.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "Unable to open for output ro.txt.\n");
  EXPECT_EQ(read_bytes(path("ro.txt")), "b  \n");
  EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
  EXPECT_TRUE(has_old_date(path("ro.txt")));

  // Anyone may write it, but only its owner may set its date: the file is
  // left as it was, before anything is written, and the run goes on; +d
  // converts it with a new date.
  make("shared.txt", "c  \n", 0666, false);
  make("mine.txt", "d  \n", 0644, true);
  r = talven({"shared.txt", "mine.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "mine.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "Unable to put back the date of shared.txt, which only its owner may set; it was left "
            "as it was (+d converts it with a new date).\n");
  EXPECT_EQ(read_bytes(path("shared.txt")), "c  \n");
  EXPECT_TRUE(has_old_date(path("shared.txt")));
  EXPECT_EQ(read_bytes(path("mine.txt")), "d\r\n\x1a");
  r = talven({"+d", "shared.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(path("shared.txt")), "c\r\n\x1a");
  EXPECT_EQ(permission_bits(path("shared.txt")), 0666u);
}

}  // namespace
