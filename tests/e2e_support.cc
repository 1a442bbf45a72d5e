/*
 * Helpers for end-to-end tests that run a program in a forked child and then inspect what it left
 * on disk. run_program writes the input to a fresh temporary folder and forks. The child wires its
 * standard streams to capture files there and applies the requested limits, user, working folder
 * and time limit before exec; the parent waits and reads the captures back before removing the
 * folder. start_program instead returns the child at once and leaves the waiting to the caller.
 * TempFolderTest gives each test a scratch folder and an XDG_STATE_HOME folder, and MemoryCgroup
 * prepares a memory cgroup under either the v1 or the v2 layout.
 */
#include "tests/e2e_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

extern char** environ;

namespace {

// Makes a fresh folder under TMPDIR, or under /tmp when TMPDIR is unset or empty, and returns its
// path, or an empty string when mkdtemp fails; mkdtemp fills in the XXXXXX in place, hence the
// writable buffer with its terminating null.
std::string make_temp_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/e2e.XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (mkdtemp(buffer.data()) == nullptr)
    return {};
  return buffer.data();
}

// A copy of `program` that any user can run: the build folder may lie where
// another user cannot reach it (under /root, in a private temporary folder).
std::string reachable_copy(const std::string& program) {
  // The cache lives for the whole process, so each program is copied at most once and every later
  // call returns the same path; the copies are not removed here.
  static std::map<std::string, std::string> copies;
  std::string& copy = copies[program];
  if (copy.empty()) {
    std::string folder = make_temp_folder();
    // mkdtemp makes the folder 0700; 0755 lets another user pass through it.
    chmod(folder.c_str(), 0755);
    copy = folder + "/" + std::filesystem::path(program).filename().string();
    std::filesystem::copy_file(program, copy);
    chmod(copy.c_str(), 0755);
  }
  return copy;
}

// Ends a child that could not be set up as asked, saying why on its standard
// error, so that a test that needed the setting fails with the reason.
[[noreturn]] void give_up(const char* what) {
  // Written with write on descriptor 2, which at this point is the err capture file or standard
  // output.
  std::string line = std::string("run_program: ") + what + ": " + std::strerror(errno) + "\n";
  ssize_t written = write(2, line.data(), line.size());
  (void)written;
  // 126 marks a setup failure, apart from 127 for a failed exec.
  _exit(126);
}

}  // namespace

// Starts program without waiting: its standard output and error go to the given descriptors, or to
// /dev/null when negative, and standard input stays inherited. Each environment entry is added
// with putenv on top of the inherited environment. The caller must reap the returned child.
pid_t start_program(const std::string& program, const std::vector<std::string>& arguments,
                    const std::string& directory, int output,
                    const std::vector<std::string>& environment, int errors) {
  // Built before fork, so the child only points into strings the parent owns; arguments[0] becomes
  // the program's argv[0].
  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  pid_t child = fork();
  if (child == 0) {
    int null = open("/dev/null", O_RDWR);
    dup2(output >= 0 ? output : null, 1);
    dup2(errors >= 0 ? errors : null, 2);
    // Drops every descriptor above the standard three, the /dev/null one included, so the program
    // inherits nothing else from the test.
    close_range(3, ~0u, 0);
    // exec keeps ignored signals ignored and keeps the signal mask, so both are reset here.
    for (int sig = 1; sig < NSIG; ++sig)
      signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // putenv keeps the pointer; it stays valid because the child's copy of memory holds the
    // strings until exec.
    for (const std::string& entry : environment)
      putenv(const_cast<char*>(entry.c_str()));
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  return child;
}

// Runs program to its end and returns its exit code together with what it wrote to standard output
// and error. A program ended by a signal gets 128 plus the signal number, e.g. 137 for SIGKILL.
ProgramRun run_program(const std::string& program, const std::vector<std::string>& arguments,
                       const RunSettings& settings) {
  ProgramRun result;
  std::string capture = make_temp_folder();
  std::string out_path = capture + "/out";
  std::string err_path = capture + "/err";
  std::string in_path = capture + "/in";
  // The input always goes through a file, so an empty input gives the program an empty standard
  // input rather than the test's own.
  write_bytes(in_path, settings.input);

  std::vector<char*> argv;
  for (const std::string& argument : arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // An added NAME=value replaces an inherited NAME: getenv finds the first.
  auto is_replaced = [&settings](const std::string& inherited) {
    // name keeps the '=' so that PATH does not match PATHS; an inherited entry with no '=' gives
    // npos + 1, which is 0, so its empty name matches whenever settings.environment is not empty.
    std::string name = inherited.substr(0, inherited.find('=') + 1);
    for (const std::string& entry : settings.environment) {
      if (entry.compare(0, name.size(), name) == 0)
        return true;
    }
    return false;
  };
  // Inherited entries that are not replaced come first, then the added ones in their given order.
  std::vector<std::string> environment_strings;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    if (!is_replaced(*entry))
      environment_strings.push_back(*entry);
  }
  for (const std::string& entry : settings.environment)
    environment_strings.push_back(entry);
  // envp points into environment_strings, which must outlive the execve below.
  std::vector<char*> envp;
  for (std::string& entry : environment_strings)
    envp.push_back(entry.data());
  envp.push_back(nullptr);

  // Copied before fork, so the cache in reachable_copy is filled in the parent and reused by the
  // next run.
  std::string path = settings.user >= 0 ? reachable_copy(program) : program;
  pid_t child = fork();
  if (child == 0) {
    // The capture files are opened before the user switch, while the child still has the test's
    // own rights to them.
    int in = open(in_path.c_str(), O_RDONLY);
    int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || out < 0 || err < 0)
      give_up("cannot open the capture files");
    dup2(in, 0);
    // A caller's output descriptor takes the place of the out file, which then stays empty;
    // errors_to_output sends errors wherever standard output went.
    dup2(settings.output >= 0 ? settings.output : out, 1);
    dup2(settings.errors_to_output ? 1 : err, 2);
    // The program gets its three streams and no other descriptor: a test of
    // a descriptor limit counts on it.
    close_range(3, ~0u, 0);
    if (settings.streams_closed) {
      for (int stream = 0; stream <= 2; ++stream)
        close(stream);
    }
    if (settings.file_size_limit >= 0) {
      // As under a shell's ulimit -f: SIGXFSZ keeps its default action, which
      // ends a program that does not deal with it.
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit limit;
      limit.rlim_cur = static_cast<rlim_t>(settings.file_size_limit);
      limit.rlim_max = static_cast<rlim_t>(settings.file_size_limit);
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0)
        give_up("cannot limit the file size");
    }
    if (settings.user >= 0) {
      // The group id is taken to equal the user id, and setgroups drops the test's supplementary
      // groups; every group change comes before setuid, which would take away the right to make
      // it.
      gid_t group = static_cast<gid_t>(settings.user);
      if (setgroups(1, &group) != 0 || setgid(group) != 0 ||
          setuid(static_cast<uid_t>(settings.user)) != 0)
        give_up("cannot run as another user");
    }
    // An empty directory keeps the test's working folder.
    if (!settings.directory.empty() && chdir(settings.directory.c_str()) != 0)
      give_up("cannot enter the working folder");
    // The alarm outlives execve; a program that hangs ends with 128 + SIGALRM.
    if (settings.time_limit > 0) {
      signal(SIGALRM, SIG_DFL);
      alarm(settings.time_limit);
    }
    execve(path.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  int status = 0;
  // Retried until waitpid succeeds, e.g. after an interrupting signal.
  while (waitpid(child, &status, 0) < 0) {
  }
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  result.out = read_bytes(out_path);
  result.err = read_bytes(err_path);
  // The capture folder goes even when the program left other files in it.
  std::filesystem::remove_all(capture);
  return result;
}

// Returns the same path that runs with a user set execute, so a test can name that copy, for
// example inside a shell command.
std::string program_any_user_can_run(const std::string& program) {
  return reachable_copy(program);
}

// A missing file gives an empty string.
std::string read_bytes(const std::string& path) {
  std::ifstream stream(path, std::ios::binary);
  std::ostringstream contents;
  contents << stream.rdbuf();
  return contents.str();
}

void write_bytes(const std::string& path, const std::string& bytes) {
  std::ofstream stream(path, std::ios::binary | std::ios::trunc);
  stream.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// lstat, so a dangling symbolic link still counts as existing.
bool file_exists(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// Follows links and keeps the setuid, setgid and sticky bits but not the file type; 0 when stat
// fails, the same as a file with no permissions.
mode_t permission_bits(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return 0;
  return st.st_mode & 07777;
}

// A zero timespec when stat fails.
struct timespec modification_time(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0)
    return {};
  return st.st_mtim;
}

// Sets access and modification time alike and follows a link (flags 0); a failure is silent.
void set_modification_time(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1].tv_sec = seconds;
  times[1].tv_nsec = nanoseconds;
  utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void set_old_date(const std::string& path) {
  set_modification_time(path, kOldSeconds, kOldNanoseconds);
}

// True only for the exact seconds and nanoseconds set_old_date wrote, so a later change that
// touches the time makes it false.
bool has_old_date(const std::string& path) {
  struct timespec t = modification_time(path);
  return t.tv_sec == kOldSeconds && t.tv_nsec == kOldNanoseconds;
}

// Both folders are made per test; setenv changes XDG_STATE_HOME in the test process, so every
// program it runs inherits it.
void TempFolderTest::SetUp() {
  folder_ = make_temp_folder();
  ASSERT_FALSE(folder_.empty());
  state_ = make_temp_folder();
  ASSERT_FALSE(state_.empty());
  // Another user the test runs a program as may make its own there too.
  chmod(state_.c_str(), 01777);
  setenv("XDG_STATE_HOME", state_.c_str(), 1);
}

void TempFolderTest::TearDown() {
  // Files a test left read-only must still go. chmod follows a link: a
  // test's link to /dev/null or to a file outside its folder must never
  // change what it leads to, so links are passed over.
  std::error_code ignored;
  // Errors go into ignored, so the cleanup never throws.
  for (const std::string& top : {folder_, state_}) {
    for (auto& entry : std::filesystem::recursive_directory_iterator(top, ignored)) {
      if (!entry.is_symlink(ignored))
        chmod(entry.path().c_str(), 0700);
    }
    std::filesystem::remove_all(top, ignored);
  }
}

RunSettings in_folder(const std::string& directory) {
  RunSettings settings;
  settings.directory = directory;
  return settings;
}

// Runs command through /bin/sh -c in directory, as user when user is not negative.
ProgramRun shell(const std::string& command, const std::string& directory, int user) {
  RunSettings settings = in_folder(directory);
  settings.user = user;
  return run_program("/bin/sh", {"sh", "-c", command}, settings);
}

// Zeroed first, so a failed lstat gives a stat whose fields are all zero; links are not followed.
struct stat status_of(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

// 0 when stat fails.
ino_t inode_of(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Reads the size fstat reports in a loop of reads and keeps whatever was read before end of file
// or an error; a file that grows meanwhile is cut at its first size, and one of size 0 reads
// nothing.
std::string read_whole(const std::string& path) {
  std::string bytes;
  int fd = open(path.c_str(), O_RDONLY);
  struct stat st;
  if (fd < 0)
    return bytes;
  if (fstat(fd, &st) != 0) {
    close(fd);
    return bytes;
  }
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

// One name per line, sorted, each ending in a newline; an empty folder gives an empty string, and
// a folder that cannot be opened makes directory_iterator throw.
std::string names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names)
    all += name + "\n";
  return all;
}

// A NAME=value entry for an environment list: with ASAN_OPTIONS set to abort=1 it gives
// ASAN_OPTIONS=abort=1:detect_leaks=0, and with none set the value starts with ':'.
std::string leak_check_off() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string("ASAN_OPTIONS=") + (options ? options : "") + ":detect_leaks=0";
}

// A final newline adds no empty line, but empty lines inside the text are kept.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// Picks the v1 layout when memory.limit_in_bytes exists at its root, otherwise v2 when the root
// lists the memory controller, which is first enabled for child groups. The name carries the
// process id, so test processes running at once get separate groups. made and why tell a test
// whether it can go on.
MemoryCgroup::MemoryCgroup() {
  std::string name = "e2e-test-" + std::to_string(getpid());
  if (access("/sys/fs/cgroup/memory/memory.limit_in_bytes", F_OK) == 0) {
    folder = "/sys/fs/cgroup/memory/" + name;
    limit_file = folder + "/memory.limit_in_bytes";
    setting = folder + "/memory.soft_limit_in_bytes";
  } else if (read_bytes("/sys/fs/cgroup/cgroup.controllers").find("memory") != std::string::npos) {
    write_bytes("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
    folder = "/sys/fs/cgroup/" + name;
    limit_file = folder + "/memory.max";
    setting = folder + "/memory.high";
  } else {
    why = "this kernel offers no memory cgroup";
    return;
  }
  // mkdir fails when a folder of that name already exists, and why then carries the reason.
  made = mkdir(folder.c_str(), 0755) == 0;
  if (!made)
    why = "cannot make the memory cgroup " + folder + ": " + std::strerror(errno);
}

MemoryCgroup::~MemoryCgroup() {
  // rmdir only succeeds once no process is left in the group.
  if (made)
    rmdir(folder.c_str());
}
