// Carrying out commands on POSIX hosts: posix_spawn, never a shell.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/console.h"
#include "launcher/command.h"
#include "launcher/report.h"

extern char** environ;

namespace {

int open_for_output(const std::string& name, int* descriptor) {
  *descriptor = -1;
  if (name.empty())
    return 0;
  // A link planted at the name is not followed: what is written goes into
  // the file named, never into one the link's maker chose. Open for reading
  // too: what a failed program said is read back through this descriptor.
  *descriptor = open(name.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (*descriptor < 0) {
    int error = errno;
    report_line("vornik: cannot open %s for writing: %s", name.c_str(), std::strerror(error));
    return error;
  }
  return 0;
}

int wait_for(const std::string& program, pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return 1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) {
    // Nothing else would tell why a program that printed nothing failed.
    report_line("vornik: %s was ended by signal %d (%s)", program.c_str(), WTERMSIG(status),
                strsignal(WTERMSIG(status)));
    return 128 + WTERMSIG(status);
  }
  return 1;
}

// What a program that failed wrote into its "2>" file goes on to vornik's
// standard error as it stands: the file is a temporary one, erased unread,
// and the program's own words are the best account of its failure. Where it
// wrote nothing there (or could not: a full disk), its exit code is said.
void pass_on(const std::string& program, int code, int descriptor) {
  char buffer[65536];
  off_t offset = 0;
  while (true) {
    ssize_t n = pread(descriptor, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR)
      continue;
    if (n <= 0)
      break;
    std::fflush(stderr);
    host::write_error_raw(buffer, static_cast<size_t>(n));
    offset += n;
  }
  if (offset == 0 && code < 128)
    report_line("vornik: %s ended with exit code %d", program.c_str(), code);
}

int run_program(const Command& command) {
  const char* path = std::getenv("PATH");
  std::string program = find_program(command.words[0], path != nullptr ? path : "/usr/bin:/bin");
  if (program.empty()) {
    report_line("vornik: %s: not found on PATH", command.words[0].c_str());
    return 127;
  }
  int output = -1;
  int error = -1;
  if (open_for_output(command.output_file, &output) != 0)
    return 1;
  if (open_for_output(command.error_file, &error) != 0) {
    if (output >= 0)
      close(output);
    return 1;
  }

  std::vector<char*> argv;
  for (const std::string& word : command.words)
    argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The program starts as from a shell: nothing blocked, every action the
  // default. vornik holds interrupts back while it runs and ignores a broken
  // pipe and the file-size limit's signal; none of that may reach it, or an
  // interrupt from the terminal or `timeout` could not stop a program that
  // hangs.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  sigset_t every;
  sigfillset(&every);
  sigdelset(&every, SIGKILL);
  sigdelset(&every, SIGSTOP);
  posix_spawnattr_setsigdefault(&attributes, &every);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (error >= 0)
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);

  // What the stored program said so far must come before what the command says.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = 0;
  int spawn_error =
      posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (output >= 0)
    close(output);
  int code = 126;
  if (spawn_error != 0)
    report_line("vornik: cannot start %s: %s", program.c_str(), std::strerror(spawn_error));
  else
    code = wait_for(command.words[0], child);
  if (error >= 0) {
    if (spawn_error == 0 && code != 0)
      pass_on(command.words[0], code, error);
    close(error);
  }
  return code;
}

// Removes a file or a symbolic link itself, never what a link points to.
// A read-only file is refused, as the PC's erase refuses one, and so is
// anything else: a folder, a device, a FIFO, a socket.
int erase(const std::string& name) {
  struct stat status;
  if (lstat(name.c_str(), &status) != 0)
    return errno;
  if (S_ISDIR(status.st_mode))
    return EISDIR;
  if (!S_ISREG(status.st_mode) && !S_ISLNK(status.st_mode))
    return EPERM;
  if (S_ISREG(status.st_mode) && (status.st_mode & S_IWUSR) == 0)
    return EACCES;
  return unlink(name.c_str()) == 0 ? 0 : errno;
}

}  // namespace

std::string find_program(const std::string& name, const char* path) {
  if (name.empty())
    return {};
  if (name.find('/') != std::string::npos)
    return name;
  std::string_view folders(path);
  while (true) {
    size_t end = folders.find(':');
    std::string_view folder = folders.substr(0, end);
    if (!folder.empty()) {
      std::string candidate = std::string(folder) + "/" + name;
      struct stat status;
      if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
          access(candidate.c_str(), X_OK) == 0) {
        return candidate;
      }
    }
    if (end == std::string_view::npos)
      return {};
    folders.remove_prefix(end + 1);
  }
}

const int kEraseRefusesNul = EINVAL;

int carry_out_erase(const std::string& name) {
  return erase(name);
}

int carry_out_program(const Command& command) {
  return run_program(command);
}
