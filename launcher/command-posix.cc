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

#include "launcher/command.h"

extern char** environ;

namespace {

int open_for_output(const std::string& name, int* descriptor) {
  *descriptor = -1;
  if (name.empty())
    return 0;
  // A link planted at the name is not followed: what is written goes into
  // the file named, never into one the link's maker chose.
  *descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (*descriptor < 0) {
    int error = errno;
    std::fprintf(stderr, "vornik: cannot open %s for writing: %s\n", name.c_str(),
                 std::strerror(error));
    return error;
  }
  return 0;
}

int wait_for(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      return 1;
  }
  if (WIFEXITED(status))
    return WEXITSTATUS(status);
  if (WIFSIGNALED(status))
    return 128 + WTERMSIG(status);
  return 1;
}

int run_program(const Command& command) {
  if (holds_nul(command)) {
    std::fputs("vornik: a command holding a NUL byte is not run\n", stderr);
    return 126;
  }
  const char* path = std::getenv("PATH");
  std::string program = find_program(command.words[0], path != nullptr ? path : "/usr/bin:/bin");
  if (program.empty()) {
    std::fprintf(stderr, "vornik: %s: not found on PATH\n", command.words[0].c_str());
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
  // vornik ignores a broken pipe; the program it starts gets the usual action.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t usual;
  sigemptyset(&usual);
  sigaddset(&usual, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &usual);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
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
  if (error >= 0)
    close(error);
  if (spawn_error != 0) {
    std::fprintf(stderr, "vornik: cannot start %s: %s\n", program.c_str(),
                 std::strerror(spawn_error));
    return 126;
  }
  return wait_for(child);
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

int run_command(const Command& command) {
  switch (command.kind) {
    case CommandKind::Empty:
    case CommandKind::EchoOff:
      return 0;
    case CommandKind::Erase:
      if (holds_nul(command))
        return EINVAL;
      return erase(command.erase_name);
    case CommandKind::Program:
      return run_program(command);
  }
  return 0;
}
