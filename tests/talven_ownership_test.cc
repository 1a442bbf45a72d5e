// talven and whom a file belongs to: set-user-ID and set-group-ID bits kept
// through the rewrite, or the file left as it was where only its owner could
// put them back; another user's files among the user's own; a recovery copy
// root leaves behind, which belongs to the file's owner; and the failures
// that root never meets, met for real by running talven as another user.
#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/talven_kit.h"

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

// A user of the file's group converts it and is killed while its copy is
// there; the copy stays that user's, since only root may give a file away.
// The owner's run must not take it for some stranger's file: it may be the
// only whole version of the file, which may be damaged, and the run stops.
TEST_F(Ownership, ACopyLeftByAnotherUserOfTheGroupIsSaidToBeOnePerhaps) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for two users";
  constexpr int kGroupMate = 1003;
  ASSERT_EQ(chmod(folder_.c_str(), 0777), 0);
  make("x.txt", "x  \n", 0664, kNobody);
  ASSERT_EQ(chown(path("x.txt").c_str(), kNobody, kGroupMate), 0);
  RunSettings settings;
  settings.directory = folder_;
  settings.user = kGroupMate;
  settings.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGKILL),
                          "TALVEN_TEST_STEP=write"};
  ProgramRun r = run_program(program_any_user_can_run(HOOKED_TALVEN_PATH),
                             {"talven", "+d", "x.txt"}, settings);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  EXPECT_EQ(status_of(path(".x.txt.talven-recovery")).st_uid, static_cast<uid_t>(kGroupMate));
  settings = {};
  settings.user = kNobody;
  r = talven({"x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  // The mark on the file says what the file under the copy's name is.
  EXPECT_EQ(r.err,
            "File x.txt may be half-written by an interrupted conversion; its recovery copy "
            ".x.txt.talven-recovery, which only user 1003 can read, holds the old contents.\n");
  EXPECT_EQ(read_bytes(path("x.txt")), "x  \n");
  EXPECT_EQ(read_bytes(path(".x.txt.talven-recovery")), "x  \n");
}

// The owner of a sticky folder may remove any file in it, the recovery copy
// of a run included, while the run is between its rewrite and the copy's
// removal (held there by SIGSTOP). The file is whole all the same; the run
// says what became of the copy, rather than that it could not remove one
// that stays.
TEST_F(Ownership, ACopyTheStickyFoldersOwnerRemovedMidRunIsSaidForWhatHappened) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  struct Case {
    const char* owner_does;
    int exit_code;
    const char* err;
    bool planted_stays;
  };
  const Case cases[] = {
      {"rm .x.txt.talven-recovery", 0,
       "Recovery copy .x.txt.talven-recovery was removed by another user or program while x.txt "
       "was being converted; x.txt was converted all the same.\n",
       false},
      // Made before the copy goes, so that it cannot take the copy's inode.
      {"echo planted > planted && mv -f planted .x.txt.talven-recovery", 8,
       "Recovery copy .x.txt.talven-recovery was replaced by another file while x.txt was being "
       "converted; x.txt was converted, and that file was left there.\n",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.owner_does);
    unlink(path(".x.txt.talven-recovery").c_str());
    make("x.txt", "x  \n", 0644);
    int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(err, 0);
    pid_t run = start_program(
        HOOKED_TALVEN_PATH, {"talven", "x.txt"}, folder_, -1,
        {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP), "TALVEN_TEST_STEP=remove-copy"}, err);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status));
    ProgramRun owner = shell(c.owner_does, folder_, kNobody);
    EXPECT_EQ(owner.exit_code, 0) << owner.err;
    kill(run, SIGCONT);
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), c.exit_code);
    EXPECT_EQ(read_bytes(path("err")), c.err);
    EXPECT_EQ(read_bytes(path("x.txt")), "x\r\n\x1a");
    EXPECT_EQ(file_exists(path(".x.txt.talven-recovery")), c.planted_stays);
    unlink(path("err").c_str());
  }
}

// The name of a file's copy in a private folder, after its identity.
std::string identity_name(const std::string& path) {
  struct stat st = status_of(path);
  char id[64];
  std::snprintf(id, sizeof id, "%016llx-%016llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return id;
}

// Runs the hooked talven on `arguments` in `folder`, as root or as `user`,
// and kills it half-way through the first write of its rewrite; `half` is
// then what that left of the file `name`, which is no longer `before`.
void kill_half_way(const std::string& folder, int user, const std::vector<std::string>& arguments,
                   const std::string& name, const std::string& before, std::string* half) {
  RunSettings settings;
  settings.directory = folder;
  if (user != -1)
    settings.user = user;
  settings.environment = {"TALVEN_TEST_KILL_PART_WAY=write/write_at#1"};
  std::vector<std::string> argv = {"talven"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  ProgramRun r = run_program(
      user == -1 ? std::string(HOOKED_TALVEN_PATH) : program_any_user_can_run(HOOKED_TALVEN_PATH),
      argv, settings);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  *half = read_bytes(folder + "/" + name);
  ASSERT_NE(*half, before);
}

// Root converts a user's file whose copy can go only to root's private
// folder (the name is too long for one beside it) and is killed half-way
// through the rewrite. The user's next run finds the mark on the file: it
// stops and says who alone can read the copy; root's run names the copy.
TEST_F(Ownership, AnotherUsersRunIsToldWhoCanReadTheCopy) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  const std::string name = std::string(240, 'u') + ".txt";
  make(name, "x  \ny  \n", 0644, kNobody);
  std::string half;
  ASSERT_NO_FATAL_FAILURE(kill_half_way(folder_, -1, {name}, name, "x  \ny  \n", &half));
  RunSettings settings;
  ProgramRun r;
  const std::string copy = recovery_folder() + "/" + identity_name(path(name)) + ".talven-recovery";
  EXPECT_EQ(read_bytes(copy), "x  \ny  \n");

  settings = {};
  settings.user = kNobody;
  r = talven({name}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "File " + name + " may be half-written by an interrupted conversion; its " +
                       "recovery copy " + copy + ", which only user 0 can read, holds the old " +
                       "contents.\n");
  EXPECT_EQ(read_bytes(path(name)), half);
  r = talven({name});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Recovery copy " + copy + " holds the contents of " + name +
                       " from an interrupted conversion; compare them and remove it.\n");
  EXPECT_EQ(read_bytes(path(name)), half);
}

// Root's run on its own file is killed mid-rewrite. A user who may only
// read the file, run through setpriv, is told first that it may be
// half-written and who alone can read its copy, not that it is read-only.
TEST_F(Ownership, AReaderIsToldOfAFileKilledMidRewrite) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  make("a.txt", "x  \ny  \n", 0644);
  std::string half;
  ASSERT_NO_FATAL_FAILURE(kill_half_way(folder_, -1, {"a.txt"}, "a.txt", "x  \ny  \n", &half));
  ProgramRun r;

  r = run_program("/usr/bin/setpriv",
                  {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups",
                   program_any_user_can_run(TALVEN_PATH), "a.txt"},
                  in_folder(folder_));
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "File a.txt may be half-written by an interrupted conversion; its recovery copy "
            ".a.txt.talven-recovery, which only user 0 can read, holds the old contents.\n");
  EXPECT_EQ(read_bytes(path("a.txt")), half);
  EXPECT_EQ(read_bytes(path(".a.txt.talven-recovery")), "x  \ny  \n");
}

// Root run with a user's HOME (sudo -E, su keeping it), with the user's
// XDG_STATE_HOME or none, keeps its copies in its own home, as the password
// database names it, and makes nothing in the user's. Run in a mount
// namespace of its own, where root's home is an empty tmpfs, so that the
// machine's is never touched.
TEST_F(Ownership, RootWithAUsersHomeMakesNothingThere) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  const std::string home = path("home");
  ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
  ASSERT_EQ(chown(home.c_str(), kNobody, kNobody), 0);
  const std::string name = std::string(240, 'r') + ".txt";
  struct passwd* root = getpwuid(0);
  ASSERT_NE(root, nullptr);
  const std::string root_home = root->pw_dir;
  for (const std::string& state : {std::string("-u XDG_STATE_HOME"), "XDG_STATE_HOME=" + home}) {
    SCOPED_TRACE(state);
    make(name, "x  \n");
    ProgramRun r = shell("unshare -m sh -c 'mount -t tmpfs none " + root_home + " && env " + state +
                             " HOME=" + home + " TALVEN_TEST_KILL_PART_WAY=write/write_at#1 " +
                             HOOKED_TALVEN_PATH + " " + name + " >/dev/null; ls -A " + root_home +
                             "/.local/state/talven/recovery'",
                         folder_);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, identity_name(path(name)) + ".name\n" + identity_name(path(name)) +
                         ".talven-recovery\n");
    EXPECT_EQ(names_in(home), "");
    std::filesystem::remove(path(name));
  }
}

// A state folder in which another user owns talven/ (a shared 1777 folder
// named by XDG_STATE_HOME): that user could rename what root made there and
// put their own in its place. Nothing is made in it, and no copy goes there.
TEST_F(Ownership, AStateFolderAnotherUserHoldsIsNeverUsed) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  const std::string theirs = state_ + "/talven";
  ASSERT_EQ(mkdir(theirs.c_str(), 0777), 0);
  ASSERT_EQ(chown(theirs.c_str(), kNobody, kNobody), 0);
  const std::string name = std::string(240, 'h') + ".txt";
  make(name, "x  \n");
  ProgramRun r = talven({name});
  EXPECT_EQ(r.err.find(state_), std::string::npos) << r.err;
  EXPECT_EQ(names_in(theirs), "");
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

// +f on a read-only file of the user's own: it is made writable to be
// opened and read-only again at once. A process killed between the two finds
// the old bits in the file's mark: the next run puts them back (and without
// +f then leaves the file alone); with +f it converts it and keeps them.
TEST_F(NotTheOwner, AForcedReadOnlyFileKilledWhileWritableGetsItsModeBack) {
  make("text.txt", "x  \n", 0444, true);
  RunSettings settings;
  settings.directory = folder_;
  settings.user = kNobody;
  settings.environment = {"TALVEN_TEST_SIGNAL=9", "TALVEN_TEST_STEP=lock/open_for_rewrite#2"};
  ProgramRun r = run_program(program_any_user_can_run(HOOKED_TALVEN_PATH),
                             {"talven", "+f", "text.txt"}, settings);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  ASSERT_EQ(permission_bits(path("text.txt")), 0644u) << "not killed while writable";

  r = talven({"text.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(
      r.err,
      "The permission bits of text.txt, left changed by an interrupted conversion, were put "
      "back.\nError: file \"text.txt\" is readonly and force (-f) option is not specified.\n");
  EXPECT_EQ(permission_bits(path("text.txt")), 0444u);
  EXPECT_EQ(read_bytes(path("text.txt")), "x  \n");
  r = talven({"+f", "text.txt"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(permission_bits(path("text.txt")), 0444u);
  EXPECT_EQ(read_bytes(path("text.txt")), "x\r\n\x1a");
}

// The same file killed half-way through its rewrite (it stays read-only
// meanwhile: only the descriptor writes), then run without +f: its owner is
// told that it may be half-written, not that it is read-only.
TEST_F(NotTheOwner, AReadOnlyFileKilledMidRewriteIsSaidWithoutForce) {
  make("text.txt", "x  \ny  \n", 0444, true);
  std::string half;
  ASSERT_NO_FATAL_FAILURE(
      kill_half_way(folder_, kNobody, {"+f", "text.txt"}, "text.txt", "x  \ny  \n", &half));
  ProgramRun r;
  ASSERT_EQ(permission_bits(path("text.txt")), 0444u);
  r = talven({"text.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Recovery copy .text.txt.talven-recovery holds the contents of text.txt from an "
            "interrupted conversion; compare them and remove it.\n");
  EXPECT_EQ(read_bytes(path("text.txt")), half);
  EXPECT_EQ(permission_bits(path("text.txt")), 0444u);
}

// The same file killed half-way through its rewrite, then run with +f
// through another name: making it writable to be opened again never writes
// over the mark of the ended run, which stops this one, and root's run too,
// which is told whose the copy is.
TEST_F(NotTheOwner, AForcedReadOnlyFileKilledMidRewriteStopsARunThroughAnotherName) {
  make("text.txt", "x  \ny  \n", 0444, true);
  ASSERT_EQ(link(path("text.txt").c_str(), path("other.txt").c_str()), 0);
  std::string half;
  ASSERT_NO_FATAL_FAILURE(
      kill_half_way(folder_, kNobody, {"+f", "text.txt"}, "text.txt", "x  \ny  \n", &half));
  ProgramRun r;
  r = talven({"+f", "other.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Recovery copy " + path(".text.txt.talven-recovery") +
                       " holds the contents of other.txt from an interrupted conversion; compare "
                       "them and remove it.\n");
  EXPECT_EQ(read_bytes(path("text.txt")), half);
  EXPECT_EQ(permission_bits(path("text.txt")), 0444u);
  // Root's run is told whose the copy is.
  r = TalvenTest::talven({"+f", "other.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Recovery copy " + path(".text.txt.talven-recovery") +
                       " of user 65534 holds the contents of other.txt from an interrupted "
                       "conversion; compare them and remove it.\n");
  EXPECT_EQ(read_bytes(path("text.txt")), half);
}

// ---------------------------------------------------------------------------
// Marks written by someone else. Anyone who may write a file may write its
// mark: written here by another user, through setpriv and setfattr as a
// user would, on a file of root's that root then converts. A mark that asks
// for more than talven itself could have done grants nothing: the run stops
// (the file may be half-written), says the mark is not talven's, and
// nothing it names is touched or named.

class ForgedMark : public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to act for another user";
    ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  }
  // The mark another user writes on `name`, naming the file's own identity
  // (no birth time: the device decides), asking for `mode` and naming `copy`.
  void forge(const std::string& name, mode_t mode, const std::string& copy) {
    struct stat st = status_of(path(name));
    char head[160];
    std::snprintf(head, sizeof head,
                  "talven recovery 1\nfile %" PRIx64 " %" PRIx64
                  " 0 0\nmode %o\nowner 65534\ncopy ",
                  static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino),
                  static_cast<unsigned>(mode));
    std::string text = head + copy;
    std::string hex = "0x";
    for (unsigned char c : text) {
      char pair[3];
      std::snprintf(pair, sizeof pair, "%02x", c);
      hex += pair;
    }
    ProgramRun written = shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups setfattr -n user.talven.recovery -v " +
            hex + " " + name,
        folder_);
    ASSERT_EQ(written.exit_code, 0) << written.err;
  }
  std::string mark_on(const std::string& name) const {
    ProgramRun read = shell("getfattr --only-values -n user.talven.recovery " + name, folder_);
    return read.exit_code == 0 ? read.out : std::string();
  }
  static std::string not_talvens(const std::string& name) {
    return "File " + name +
           " carries a recovery mark that is not talven's (it asks for more than talven could "
           "have done, or cannot be read); nothing it asks was done, and the file, which may be "
           "half-written, was left as it was: check it, then remove the mark.\n";
  }
};

// A member of the file's group asks for bits the file never had: a set-ID
// bit, or write bits for others. The file keeps its own, and its contents.
TEST_F(ForgedMark, AMarkAskingForBitsTheFileLacksGrantsNone) {
  for (mode_t asked : {04755u, 02775u, 06777u, 0777u}) {
    SCOPED_TRACE(testing::Message() << std::oct << asked);
    const std::string text = "#!/bin/sh\necho hello   \n";
    write_bytes(path("tool"), text);
    ASSERT_EQ(chown(path("tool").c_str(), 0, kNobody), 0);  // root's, the group nobody's
    ASSERT_EQ(chmod(path("tool").c_str(), 0775), 0);
    forge("tool", asked, "");
    const std::string mark = mark_on("tool");
    ASSERT_NE(mark, "");

    ProgramRun r = talven({"-r", "-z", "tool"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, not_talvens("tool"));
    EXPECT_EQ(permission_bits(path("tool")), 0775u);
    EXPECT_EQ(read_bytes(path("tool")), text);
    EXPECT_EQ(mark_on("tool"), mark);
    ASSERT_EQ(unlink(path("tool").c_str()), 0);
  }
}

// A writer of notes.txt names another file as its recovery copy: one
// outside any folder of copies (a stand-in for /etc/shadow), or a symbolic
// link to it under a copy's name in a folder that holds no name of the file.
// It is never named as a copy, never offered for removal, never removed.
TEST_F(ForgedMark, AMarkNamingAnotherFileAsItsCopyNamesNothing) {
  const std::string full = std::filesystem::canonical(folder_).string() + "/";
  ProgramRun made = shell(
      "mkdir etc elsewhere && printf 'root:secret\\n' >etc/shadow && chmod 640 etc/shadow && "
      "chown 65534:65534 elsewhere && "
      "setpriv --reuid=65534 --regid=65534 --clear-groups "
      "ln -s ../etc/shadow elsewhere/.notes.txt.talven-recovery",
      folder_);
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::string kCopies[] = {full + "etc/shadow",
                                 full + "elsewhere/.notes.txt.talven-recovery"};
  for (const std::string& copy : kCopies) {
    SCOPED_TRACE(copy);
    make("notes.txt", "one  \ntwo\n", 0666);
    forge("notes.txt", 0666, copy);
    for (int run = 0; run < 2; ++run) {
      ProgramRun r = talven({"-r", "notes.txt"});
      EXPECT_EQ(r.exit_code, 8);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, not_talvens("notes.txt"));
    }
    EXPECT_EQ(read_bytes(path("notes.txt")), "one  \ntwo\n");
    EXPECT_EQ(read_bytes(path("etc/shadow")), "root:secret\n");
    EXPECT_EQ(permission_bits(path("etc/shadow")), 0640u);
    EXPECT_EQ(status_of(path("elsewhere/.notes.txt.talven-recovery")).st_mode & S_IFMT,
              static_cast<mode_t>(S_IFLNK));
    EXPECT_NE(mark_on("notes.txt"), "");
  }
}

}  // namespace
