// The test kit every program's tests share, and which knows no program:
// fresh folders, files and their dates, users, and running a built program as
// a user would, with exact standard output, standard error and exit code
// captured. Each program's own kit builds on it (tests/talven_kit.h,
// tests/vornik_kit.h).
#ifndef TESTS_E2E_SUPPORT_H_
#define TESTS_E2E_SUPPORT_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

struct ProgramRun {
  int exit_code = -1;  // 128 + signal number when a signal ended it
  std::string out;
  std::string err;
};

struct RunSettings {
  std::string directory;                 // working folder; empty: the current one
  std::vector<std::string> environment;  // NAME=value entries added to the inherited ones
  std::string input;                     // standard input
  long long file_size_limit = -1;        // RLIMIT_FSIZE for the program, SIGXFSZ as default
  int user = -1;                         // user (and group) id to run as, from root; -1: ours
  int output = -1;                       // standard output instead of the capture; -1: captured
  bool errors_to_output = false;         // standard error goes where standard output goes
  unsigned time_limit = 0;               // seconds until SIGALRM ends the program; 0: none
  bool streams_closed = false;           // standard input, output and error closed (<&- >&- 2>&-)
};

// Runs `program` with `arguments` (argv[0] included) as `settings` say and
// waits for it.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const RunSettings& settings);

// Starts `program` in `directory` as from a shell (default signal actions,
// nothing blocked), with standard output on `output` and standard error on
// `errors` (-1: /dev/null) and `environment` (NAME=value) added; the caller
// waits for it.
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, int output = -1,
                    const std::vector<std::string>& environment = {}, int errors = -1);

// A copy of `program` that any user may run, made once per program: the build
// folder may lie where another user cannot reach it.
std::string program_any_user_can_run(const std::string& program);

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& bytes);
bool file_exists(const std::string& path);
mode_t permission_bits(const std::string& path);
struct timespec modification_time(const std::string& path);
void set_modification_time(const std::string& path, time_t seconds, long nanoseconds);

// An old date with nanoseconds, so that a date "kept" cannot be confused with
// one the rewrite gave or one rounded to seconds.
constexpr time_t kOldSeconds = 1000000000;
constexpr long kOldNanoseconds = 123456789;
void set_old_date(const std::string& path);
bool has_old_date(const std::string& path);

// A fresh folder for each test, removed with everything in it. The programs
// the test runs keep their private state in a second fresh folder, named by
// XDG_STATE_HOME, so that no test touches the user's own.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  std::string folder_;
  std::string state_;
};

// ---------------------------------------------------------------------------
// Setting a test's world up and looking at it.

// The other user (nobody) that tests run as root run a program as or give files to.
constexpr int kNobody = 65534;

// Settings that run a program in `directory`.
RunSettings in_folder(const std::string& directory);

// One shell command that sets a test's world up, run as `user` (-1: ours);
// where it fails, its standard error is the reason the test gives.
ProgramRun shell(const std::string& command, const std::string& directory, int user = -1);

// What lstat says of `path`; all zero where it says nothing.
struct stat status_of(const std::string& path);
// The inode `path` leads to; 0 where there is none.
ino_t inode_of(const std::string& path);
// The whole file in one read, for the large ones.
std::string read_whole(const std::string& path);
// The environment entry for a program run under strace: a sanitized build's
// leak check traces the process itself, which cannot be done twice; the
// other sanitizer options stay.
std::string leak_check_off();
// The names in `folder`, sorted, one a line.
std::string names_in(const std::string& folder);
// `text` split at its line ends, which are dropped.
std::vector<std::string> lines_of(const std::string& text);

// A memory cgroup of the test's own, on cgroup v1 (its memory hierarchy) or
// v2 (where the memory controller is on); removed when it goes. `why` tells
// why none could be made.
struct MemoryCgroup {
  std::string folder;
  std::string limit_file;  // memory.limit_in_bytes or memory.max
  std::string setting;     // a setting that takes a number, for a test to name
  std::string why;
  bool made = false;

  MemoryCgroup();
  ~MemoryCgroup();
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;
};

#endif  // TESTS_E2E_SUPPORT_H_
