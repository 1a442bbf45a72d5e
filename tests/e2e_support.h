// Running the built programs as a user would: in a fresh folder, with exact
// standard output, standard error and exit code captured.
#ifndef TESTS_E2E_SUPPORT_H_
#define TESTS_E2E_SUPPORT_H_

#include <gtest/gtest.h>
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

// argv[0] is `arguments[0]`, the program is `program`.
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

// A fresh temporary folder for each test, removed with everything in it.
// A fresh folder for each test. The programs the test runs keep their
// private state (talven's recovery folder) in a second fresh folder, named
// by XDG_STATE_HOME, so that no test touches the user's own.
class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  std::string path(const std::string& name) const { return folder_ + "/" + name; }
  // The private recovery folder talven would use.
  std::string recovery_folder() const { return state_ + "/talven/recovery"; }
  std::string folder_;
  std::string state_;
};

#endif  // TESTS_E2E_SUPPORT_H_
