// talven against real trouble: a file system that fills up during the
// rewrite, other users' files and links, and signals that arrive at random
// moments while a large file is converted. Whatever happens, the file is
// whole afterwards: exactly its old or exactly its new contents, with its
// inode, permission bits and date.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

// The whole file in one read, for the large ones.
std::string read_whole(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0 || fstat(fd, &st) != 0)
    return bytes;
  bytes.resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = read(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0)
      break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  close(fd);
  return bytes;
}

ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A tiny tmpfs that the test fills up. Only root may mount one; root that
// cannot fails the test rather than let it pass untested.
class FullFileSystem : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to mount a tmpfs";
    mount_point_ = path("fs");
    ASSERT_EQ(mkdir(mount_point_.c_str(), 0755), 0) << std::strerror(errno);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
      FAIL() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_)
      umount2(mount_point_.c_str(), MNT_DETACH);
    TempFolderTest::TearDown();
  }
  // Takes every free block, so that any growth of another file fails.
  void fill_up() {
    int fd = open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  std::string mount_point_;
  bool mounted_ = false;
};

TEST_F(FullFileSystem, RewriteThatDoesNotFitKeepsTheOldContents) {
  std::string old_contents;
  for (int i = 0; i < 500; ++i)
    old_contents += "\t\tx\n";  // 4 bytes a line now, 20 after expansion
  struct Case {
    const char* name;
    mode_t mode;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"w.txt", 0644, {}}, {"ro.txt", 0444, {"+f"}}, {"d.txt", 0600, {"+d"}}};
  for (const Case& c : cases) {
    std::string file = mount_point_ + "/" + c.name;
    write_bytes(file, old_contents);
    chmod(file.c_str(), c.mode);
    set_old_date(file);
  }
  fill_up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = mount_point_ + "/" + c.name;
    ino_t inode = inode_of(file);
    std::vector<std::string> arguments = {"talven"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(c.name);
    RunSettings settings;
    settings.directory = mount_point_;
    ProgramRun r = run_program(TALVEN_PATH, arguments, settings);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, std::string(c.name) + ": size=2000 cr=0 lf=500 tab=1000 eof=0\n");
    // The recovery copy does not fit beside the file: it goes to the
    // private folder, on another file system, and is gone again once the
    // old contents are back.
    EXPECT_EQ(r.err, "Error writing to file " + std::string(c.name) + ".\n");
    EXPECT_TRUE(std::filesystem::is_empty(recovery_folder()));
    EXPECT_EQ(read_bytes(file), old_contents);
    EXPECT_FALSE(file_exists(mount_point_ + "/." + c.name + ".talven-recovery"));
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(permission_bits(file), c.mode);
    EXPECT_TRUE(has_old_date(file));
  }
}

// A file of some MiB, which two threads convert and write piece by piece,
// meets the full file system at whichever block: the old contents go back
// over the blocks the file had. A file large enough to be streamed from its
// copy is streamed from the private folder, on another file system, and put
// back from there.
TEST_F(FullFileSystem, ALargeRewriteThatDoesNotFitKeepsTheOldContents) {
  ASSERT_EQ(mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT, "size=40m"), 0)
      << std::strerror(errno);
  for (int lines : {1000000, 3000000}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string old_contents;
    for (int i = 0; i < lines; ++i)
      old_contents += "\tline\n";  // grows to 18 bytes a line
    std::string file = mount_point_ + "/big.txt";
    write_bytes(file, old_contents);
    set_old_date(file);
    ino_t inode = inode_of(file);
    fill_up();
    RunSettings settings;
    settings.directory = mount_point_;
    ProgramRun r = run_program(TALVEN_PATH, {"talven", "big.txt"}, settings);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "big.txt: size=" + std::to_string(6 * lines) + " cr=0 lf=" +
                         std::to_string(lines) + " tab=" + std::to_string(lines) + " eof=0\n");
    EXPECT_EQ(r.err, "Error writing to file big.txt.\n");
    EXPECT_TRUE(std::filesystem::is_empty(recovery_folder()));
    EXPECT_TRUE(read_whole(file) == old_contents);
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_TRUE(has_old_date(file));
    std::filesystem::remove(mount_point_ + "/filler");
  }
}

constexpr int kNobody = 65534;

// Failures that root never meets, met for real by running talven as another
// user: a file it may not read, a read-only file it may not make writable, and
// a file it may write but whose date only its owner may set.
class NotTheOwner : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to run talven as another user";
    // Their folder, where their recovery copies can be made.
    ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode, bool theirs) {
    write_bytes(path(name), bytes);
    chmod(path(name).c_str(), mode);
    if (theirs) {
      EXPECT_EQ(chown(path(name).c_str(), kNobody, kNobody), 0);
    }
    set_old_date(path(name));
  }
  ProgramRun talven(const std::vector<std::string>& arguments) {
    std::vector<std::string> all = {"talven"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunSettings settings;
    settings.directory = folder_;
    settings.user = kNobody;
    return run_program(TALVEN_PATH, all, settings);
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

// talven's own expansion in a folder that another user (nobody) owns and may
// fill with links. The expansion delivers a link only when the link's owner
// is the user running talven or owns the file it leads to, so a planted link
// never sends talven to a file its planter does not own. A link named on the
// command line is followed: naming it is the user's choice.
class OtherUsersLinks : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to give files and links to another user";
    chmod(folder_.c_str(), 0755);
    ASSERT_EQ(mkdir(path("shared").c_str(), 0755), 0);
    ASSERT_EQ(chown(path("shared").c_str(), kNobody, kNobody), 0);
  }
  // NAME (under the test's folder) holding "x  \n", owned by `owner`.
  void make(const std::string& name, int owner, mode_t mode = 0644) {
    write_bytes(path(name), kBefore);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    set_old_date(path(name));
  }
  // shared/NAME -> TARGET (under the test's folder), the link owned by `owner`.
  void link(const std::string& name, const std::string& target, int owner) {
    std::string at = path("shared/" + name);
    ASSERT_EQ(symlink(path(target).c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
  }
  // talven in the shared folder, run by root or by `user`.
  ProgramRun talven(const std::vector<std::string>& arguments, int user = -1) {
    std::vector<std::string> all = {"talven"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    RunSettings settings;
    settings.directory = path("shared");
    settings.user = user;
    return run_program(TALVEN_PATH, all, settings);
  }
  static std::string line(const std::string& name) {
    return name + ": size=4 cr=0 lf=1 tab=0 eof=0\n";
  }
  static constexpr const char* kBefore = "x  \n";
  static constexpr const char* kAfter = "x\r\n\x1a";
};

TEST_F(OtherUsersLinks, RootsExpansionLeavesOutALinkToAFileItsOwnerDoesNotOwn) {
  make("decoy.txt", 0);  // stands for /etc/shadow
  make("theirs.txt", kNobody);
  make("roots.txt", 0);
  make("shared/a.txt", kNobody);
  link("trap.txt", "decoy.txt", kNobody);
  link("their-link.txt", "theirs.txt", kNobody);
  link("root-link.txt", "roots.txt", 0);

  ProgramRun r = talven({"*.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("a.txt") + line("root-link.txt") + line("their-link.txt"));
  EXPECT_EQ(read_bytes(path("decoy.txt")), kBefore);
  EXPECT_TRUE(has_old_date(path("decoy.txt")));
  for (const char* name : {"shared/a.txt", "theirs.txt", "roots.txt"}) {
    EXPECT_EQ(read_bytes(path(name)), kAfter) << name;
  }

  // Named directly, the same link is followed.
  r = talven({"trap.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("trap.txt"));
  EXPECT_EQ(read_bytes(path("decoy.txt")), kAfter);
  struct stat st;
  ASSERT_EQ(lstat(path("shared/trap.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The rule speaks of the user running talven, whoever that is: run as nobody,
// nobody's own link counts, and a third user's link to nobody's file does not.
TEST_F(OtherUsersLinks, TheRunnersOwnLinksAreExpandedAndAThirdUsersAreNot) {
  const int third_user = 4242;
  make("roots-shared.txt", 0, 0666);
  make("theirs.txt", kNobody);
  link("mine.txt", "roots-shared.txt", kNobody);
  link("planted.txt", "theirs.txt", third_user);

  ProgramRun r = talven({"+d", "*.txt"}, kNobody);  // +d: only the owner may set the date
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("mine.txt"));
  EXPECT_EQ(read_bytes(path("roots-shared.txt")), kAfter);
  EXPECT_EQ(read_bytes(path("theirs.txt")), kBefore);
  EXPECT_TRUE(has_old_date(path("theirs.txt")));
}

// Starts talven on `arguments` in `directory` with its output thrown away.
pid_t start_talven(const std::vector<std::string>& arguments, const std::string& directory) {
  return start_program(TALVEN_PATH, arguments, directory);
}

class Interruption : public TempFolderTest {};

// Interrupt, quit, hang-up and terminate sent to talven while it converts a
// 32 MiB file, after a random delay that spans its whole run. Each try starts
// from the old contents again; every try must find the file whole.
TEST_F(Interruption, SignalsAtRandomMomentsNeverLeaveAHalfWrittenFile) {
  const std::string line = "\tint value = 42;   \t\n";
  std::string old_contents;
  old_contents.reserve(32 << 20);
  while (old_contents.size() + line.size() <= (32u << 20))
    old_contents += line;
  const std::string file = path("big.txt");
  bool holds_old = false;
  auto prepare = [&](mode_t mode) {
    if (!holds_old)
      write_bytes(file, old_contents);
    holds_old = true;
    chmod(file.c_str(), mode);
    set_old_date(file);
  };

  // One undisturbed run gives the new contents and how long a run takes.
  prepare(0444);
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_talven({"talven", "+f", "big.txt"}, folder_), &status, 0);
  holds_old = false;
  auto run_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string new_contents = read_whole(file);
  ASSERT_NE(new_contents, old_contents);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 11 / 10;

  // INTERRUPTION_SEED repeats the moments of an earlier run.
  const char* given_seed = std::getenv("INTERRUPTION_SEED");
  unsigned seed = given_seed != nullptr
                      ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                      : std::random_device()();
  std::mt19937 random(seed);
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  const mode_t kModes[] = {0444, 0640};
  const int kTries = 50;
  int left_old = 0, left_new = 0, ended_by_signal = 0, lost = 0;
  for (int i = 0; i < kTries; ++i) {
    int sig = kSignals[random() % 4];
    mode_t mode = kModes[random() % 2];
    long long delay = std::uniform_int_distribution<long long>(0, span)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ": signal " +
                 std::to_string(sig) + " after " + std::to_string(delay) + " us");
    prepare(mode);
    ino_t inode = inode_of(file);
    pid_t child = start_talven({"talven", "+f", "big.txt"}, folder_);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, sig);
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
      ++ended_by_signal;
      EXPECT_EQ(WTERMSIG(status), sig);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string now = read_whole(file);
    holds_old = now == old_contents;
    if (holds_old) {
      ++left_old;
    } else if (now == new_contents) {
      ++left_new;
    } else {
      ++lost;
      ADD_FAILURE() << "half-written file: " << now.size() << " bytes";
    }
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(permission_bits(file), mode);
    EXPECT_TRUE(has_old_date(file));
  }
  std::printf(
      "interruptions tried: %d (seed %u), ended by the signal: %d, old contents: %d, new "
      "contents: %d, files lost: %d\n",
      kTries, seed, ended_by_signal, left_old, left_new, lost);
  EXPECT_EQ(lost, 0);
}

}  // namespace
