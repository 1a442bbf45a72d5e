// talven in a world that does not hold still: names that lead to pipes,
// devices and sockets, other talven runs on the same file, signals in the
// middle of a rewrite, a standard output that is closed, full or blocked,
// another user's files among the user's own, and file names that look like
// options. In every case talven converts the one file it was asked to, or
// leaves it exactly as it was.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

constexpr int kNobody = 65534;

class Hostile : public TempFolderTest {
 protected:
  ProgramRun talven(const std::vector<std::string>& arguments, RunSettings settings = {}) {
    std::vector<std::string> all = {"talven"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    settings.directory = folder_;
    return run_program(TALVEN_PATH, all, settings);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode) {
    write_bytes(path(name), bytes);
    chmod(path(name).c_str(), mode);
    set_old_date(path(name));
  }
};

// ---------------------------------------------------------------------------
// Only regular files: whatever else a name leads to is never read, written or
// waited on.

struct SpecialFile {
  const char* name;
  bool needs_root;
  bool (*make)(const std::string& path);  // false: cannot be made here
};

bool make_fifo(const std::string& path) {
  return mkfifo(path.c_str(), 0666) == 0;
}

bool make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

bool make_null_device(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool make_read_only_folder(const std::string& path) {
  return mkdir(path.c_str(), 0555) == 0;
}

bool make_link_to_dev_null(const std::string& path) {
  return symlink("/dev/null", path.c_str()) == 0;
}

const SpecialFile kSpecialFiles[] = {
    {"fifo", false, make_fifo},
    {"socket", false, make_socket},
    {"mynull", true, make_null_device},
    {"folder", false, make_read_only_folder},
    {"null.txt", false, make_link_to_dev_null},
};

// A case that needs root is left out only where the test does not run as
// root, and the test then ends as skipped, not passed; as root, a name that
// cannot be made fails it.
TEST_F(Hostile, NamesOfAnythingButARegularFileAreNeverOpened) {
  std::string left_out;
  for (const SpecialFile& special : kSpecialFiles) {
    SCOPED_TRACE(special.name);
    if (special.needs_root && geteuid() != 0) {
      left_out += std::string(" ") + special.name;
      continue;
    }
    ASSERT_TRUE(special.make(path(special.name)))
        << "cannot make " << special.name << ": " << std::strerror(errno);
    struct stat before;
    lstat(path(special.name).c_str(), &before);
    // A run that waits on the name would be ended by timeout with 124.
    std::vector<std::string> arguments = {"timeout", "10", TALVEN_PATH, "+f", special.name};
    RunSettings settings;
    settings.directory = folder_;
    ProgramRun r = run_program("/usr/bin/timeout", arguments, settings);
    // A folder is skipped and the run goes on; nothing else is opened.
    bool folder = S_ISDIR(before.st_mode);
    EXPECT_EQ(r.exit_code, folder ? 4 : 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, folder ? std::string(special.name) + " is a folder; it was skipped.\n"
                            : std::string("Error opening ") + special.name + "\n");
    struct stat after;
    lstat(path(special.name).c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  // /dev/null itself, named directly, as root would.
  ProgramRun r = talven({"+f", "/dev/null"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Error opening /dev/null\n");
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(null_device.st_mode));
  if (!left_out.empty())
    GTEST_SKIP() << "needs root for" << left_out;
}

// A block device holding data: not one byte of it may change. Root that
// cannot attach a loop device fails the test: it would test nothing.
TEST_F(Hostile, ABlockDeviceKeepsItsData) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to attach a loop device";
  std::string image = path("disk.img");
  std::string data = "IMPORTANT DATA\n" + std::string(64 * 1024 - 15, 'x');
  write_bytes(image, data);
  std::string device_file = path("device");
  std::string why_file = path("losetup-errors");
  std::string command = "losetup -f --show " + image + " >" + device_file + " 2>" + why_file;
  if (std::system(command.c_str()) != 0)
    FAIL() << "no loop device can be attached here: " << command << ": " << read_bytes(why_file);
  std::string device = read_bytes(device_file);
  device.erase(device.find_last_not_of('\n') + 1);
  ProgramRun r = talven({"+f", device});
  std::system(("losetup -d " + device).c_str());
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening " + device + "\n");
  EXPECT_EQ(read_bytes(image), data);
}

// ---------------------------------------------------------------------------
// Two talven runs on one file, as xargs -P or two CI jobs would start them:
// the lock makes them convert it one after the other.

// Made deterministic: the first run stops itself with the file read and
// locked, just before its first byte is written. The second must wait on the
// lock rather than read the file meanwhile.
TEST_F(Hostile, ASecondRunWaitsForTheFirstOnesLock) {
  make("text.txt", "a  \r\nb\t\r\n\x1a", 0644);
  RunSettings stop_before_writing;
  stop_before_writing.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP)};
  pid_t first = start_program(HOOKED_TALVEN_PATH, {"talven", "-r", "-z", "text.txt"}, folder_, -1,
                              stop_before_writing.environment);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  pid_t second = start_program(TALVEN_PATH, {"talven", "-r", "-z", "text.txt"}, folder_);
  // Bounded: the second run either comes to wait on the lock or ends.
  std::string wchan_path = "/proc/" + std::to_string(second) + "/wchan";
  bool waits_on_lock = false;
  bool ended = false;
  for (int i = 0; i < 1000 && !waits_on_lock && !ended; ++i) {
    std::string wchan = read_bytes(wchan_path);  // fcntl_setlk, or a locks_* wait
    waits_on_lock =
        wchan.find("setlk") != std::string::npos || wchan.find("lock") != std::string::npos;
    ended = waitpid(second, &status, WNOHANG) == second;
    if (!waits_on_lock && !ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waits_on_lock) << (ended ? "the second run did not wait" : "no lock wait seen");
  kill(first, SIGCONT);
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!ended) {
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_bytes(path("text.txt")), "a\nb\n");
  EXPECT_TRUE(has_old_date(path("text.txt")));
}

TEST_F(Hostile, TwoRunsOnOneFileConvertItOneAfterTheOther) {
  std::string old_contents;
  const std::string line = "\tsome text, then blanks   \r\n";
  while (old_contents.size() + line.size() <= (64u << 20))
    old_contents += line;
  old_contents += "\x1a";
  std::string expected;
  const std::string converted_line = "        some text, then blanks\n";  // -t by default
  for (size_t i = 0; i + line.size() <= old_contents.size(); i += line.size())
    expected += converted_line;
  // One run alone tells how far apart the two starts may fall: the second
  // starts anywhere from together with the first to the end of its run, so
  // that its read meets every part of the first one's rewrite.
  make("big.txt", old_contents, 0644);
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_), &status, 0);
  long long span = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
  unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  const int kTries = 20;
  int wrong = 0;
  for (int i = 0; i < kTries; ++i) {
    long long delay = std::uniform_int_distribution<long long>(0, span)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ", " +
                 std::to_string(delay) + " us apart");
    make("big.txt", old_contents, 0644);
    pid_t first = start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_);
    std::this_thread::sleep_for(std::chrono::microseconds(i == 0 ? 0 : delay));
    pid_t second = start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_);
    int first_status = 0, second_status = 0;
    waitpid(first, &first_status, 0);
    waitpid(second, &second_status, 0);
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    std::string now = read_bytes(path("big.txt"));
    if (now != expected) {
      ++wrong;
      ADD_FAILURE() << "converted file is " << now.size() << " bytes, " << expected.size()
                    << " expected";
    }
    EXPECT_TRUE(has_old_date(path("big.txt")));
  }
  std::printf("concurrent pairs: %d, files wrong: %d\n", kTries, wrong);
}

// ---------------------------------------------------------------------------
// Signals: every one that would end the process waits until the file is
// whole, with its date and read-only state back, and then takes effect.

struct HeldSignal {
  const char* name;
  int number;
  int exit_code;  // what the run ends with once the signal has taken effect
};

const HeldSignal kHeldSignals[] = {
    {"INT", SIGINT, 128 + SIGINT},
    {"HUP", SIGHUP, 128 + SIGHUP},
    {"TERM", SIGTERM, 128 + SIGTERM},
    {"QUIT", SIGQUIT, 128 + SIGQUIT},
    {"USR1", SIGUSR1, 128 + SIGUSR1},
    {"USR2", SIGUSR2, 128 + SIGUSR2},
    {"ALRM", SIGALRM, 128 + SIGALRM},
    {"VTALRM", SIGVTALRM, 128 + SIGVTALRM},
    {"PROF", SIGPROF, 128 + SIGPROF},
    {"XCPU", SIGXCPU, 128 + SIGXCPU},
    {"PIPE", SIGPIPE, 0},  // ignored: a closed pipe is reported, not fatal
};

TEST_F(Hostile, EverySignalDuringARewriteWaitsForTheWholeFile) {
  const std::string old_contents = "one   \r\ntwo\t\r\nthree\r\n\x1a";
  const std::string new_contents = "one\ntwo\nthree\n";
  for (const HeldSignal& held : kHeldSignals) {
    SCOPED_TRACE(held.name);
    make("ro.txt", old_contents, 0444);
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(held.number)};
    ProgramRun r =
        run_program(HOOKED_TALVEN_PATH, {"talven", "+f", "-r", "-z", "ro.txt"}, settings);
    EXPECT_EQ(r.exit_code, held.exit_code);
    EXPECT_EQ(r.out, "ro.txt: size=22 cr=3 lf=3 tab=1 eof=1\n");
    EXPECT_EQ(read_bytes(path("ro.txt")), new_contents);
    EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
    EXPECT_TRUE(has_old_date(path("ro.txt")));
  }
}

// ---------------------------------------------------------------------------
// Standard output: a lost statistics line is said once and ends the run with
// 8; the files are converted all the same, and a read-only one is read-only
// again.

TEST_F(Hostile, AClosedOrFullStandardOutputIsReportedOnce) {
  struct Case {
    const char* name;
    std::string message;
  };
  const Case kCases[] = {
      {"closed pipe", "talven: error writing standard output: Broken pipe\n"},
      {"/dev/full", "talven: error writing standard output: No space left on device\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"ro1.txt", "ro2.txt", "ro3.txt"})
      make(name, "x  \n", 0444);
    int output = -1;
    if (std::string(c.name) == "/dev/full") {
      output = open("/dev/full", O_WRONLY);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);  // as `| head -1` does once it has its line
      output = ends[1];
    }
    ASSERT_GE(output, 0);
    RunSettings settings;
    settings.output = output;
    ProgramRun r = talven({"+f", "ro*.txt"}, settings);
    close(output);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, c.message);
    for (const char* name : {"ro1.txt", "ro2.txt", "ro3.txt"}) {
      EXPECT_EQ(read_bytes(path(name)), "x\r\n\x1a") << name;
      EXPECT_EQ(permission_bits(path(name)), 0444u) << name;
      EXPECT_TRUE(has_old_date(path(name))) << name;
    }
  }
}

// A reader that does not read: talven waits on its statistics line before the
// file is touched, and a terminate request ends it there at once.
TEST_F(Hostile, BlockedStandardOutputThenTerminateLeavesTheFileUntouched) {
  make("ro.txt", "x  \n", 0444);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'f');
  while (write(ends[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  pid_t child = start_program(TALVEN_PATH, {"talven", "+f", "ro.txt"}, folder_, ends[1]);
  close(ends[1]);
  // Wait (bounded) until it sits in the write to the full pipe.
  std::string wchan_path = "/proc/" + std::to_string(child) + "/wchan";
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    blocked = read_bytes(wchan_path).find("pipe_write") != std::string::npos;
    if (!blocked)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(blocked) << "talven never blocked on its standard output";
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(read_bytes(path("ro.txt")), "x  \n");
  EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
  EXPECT_TRUE(has_old_date(path("ro.txt")));
}

// Both streams into one file: each file's statistics line comes before its
// messages.
TEST_F(Hostile, StatisticsLineComesBeforeTheMessageAboutTheSameFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  // A read-only file of root's, forced: it is read, but only its owner may
  // make it writable, so the open for writing fails after the statistics.
  make("shared.txt", "c  \n", 0444);
  int output = open(path("both").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  RunSettings settings;
  settings.user = kNobody;
  settings.output = output;
  settings.errors_to_output = true;
  ProgramRun r = talven({"+f", "shared.txt"}, settings);
  close(output);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(read_bytes(path("both")),
            "shared.txt: size=4 cr=0 lf=1 tab=0 eof=0\nUnable to open for output shared.txt.\n");
}

// ---------------------------------------------------------------------------
// Permissions.

TEST_F(Hostile, SetIdBitsSurviveTheRewrite) {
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

// Another user's file among the user's own is read-only to this user: it is
// skipped with the read-only message and the run goes on.
TEST_F(Hostile, AnotherUsersFileIsSkippedAsReadOnly) {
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

// ---------------------------------------------------------------------------
// Names that the expansion found are file names, whatever they begin with.

TEST_F(Hostile, ExpandedNamesAreNeverOptions) {
  make("+f", "plus  \n", 0644);
  make("-r.txt", "minus  \n", 0644);
  make("?x.txt", "question  \n", 0644);
  make("ro.txt", "read only  \n", 0444);
  ProgramRun r = talven({"*"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out,
            "+f: size=7 cr=0 lf=1 tab=0 eof=0\n"
            "-r.txt: size=8 cr=0 lf=1 tab=0 eof=0\n"
            "?x.txt: size=11 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "Error: file \"ro.txt\" is readonly and force (-f) option is not specified.\n");
  // Default settings throughout: CR LF line ends, a control-Z.
  EXPECT_EQ(read_bytes(path("+f")), "plus\r\n\x1a");
  EXPECT_EQ(read_bytes(path("-r.txt")), "minus\r\n\x1a");
  EXPECT_EQ(read_bytes(path("?x.txt")), "question\r\n\x1a");
  EXPECT_EQ(read_bytes(path("ro.txt")), "read only  \n");

  // The first name found is no usage request either.
  std::remove(path("+f").c_str());
  std::remove(path("-r.txt").c_str());
  chmod(path("ro.txt").c_str(), 0644);
  std::remove(path("ro.txt").c_str());
  make("?x.txt", "question  \n", 0644);
  r = talven({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "?x.txt: size=11 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "");

  // Typed, the same texts keep their meaning: an option, the usage request.
  r = talven({"-r.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \".\" ignored.Unsupported option \"x\" ignored.");
  r = talven({"?"});  // matches no name, so it stays as typed
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err.rfind("Syntax:\n", 0), 0u);
}

}  // namespace
