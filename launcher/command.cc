#include "launcher/command.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

extern char** environ;

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

char lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool same_letters(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

std::string_view strip(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && is_blank(text[begin]))
    ++begin;
  while (end > begin && is_blank(text[end - 1]))
    --end;
  return text.substr(begin, end - begin);
}

struct Word {
  std::string text;
  // How many characters at the front stood outside double quotes: "1>" opens
  // a redirection only when both of its characters did.
  size_t literal_prefix = 0;
  bool quoted = false;
};

std::vector<Word> split_words(std::string_view text) {
  std::vector<Word> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_blank(text[i]))
      ++i;
    if (i == text.size())
      break;
    Word word;
    bool in_quotes = false;
    while (i < text.size() && (in_quotes || !is_blank(text[i]))) {
      if (text[i] == '"') {
        in_quotes = !in_quotes;
        word.quoted = true;
      } else {
        word.text.push_back(text[i]);
        if (!word.quoted)
          ++word.literal_prefix;
      }
      ++i;
    }
    words.push_back(std::move(word));
  }
  return words;
}

// "1>" or "2>" written outside quotes at the front of the word.
char redirection_stream(const Word& word) {
  if (word.literal_prefix < 2 || word.text[1] != '>')
    return 0;
  return (word.text[0] == '1' || word.text[0] == '2') ? word.text[0] : 0;
}

// Takes "1> FILE", "1>FILE", "2> FILE", "2>FILE" off the end of `words`, each
// stream at most once; the first word that is not part of one ends the scan.
// The first word always stays: it names the program.
void take_redirections(std::vector<Word>* words, Command* command) {
  while (words->size() >= 2) {
    const Word& last = words->back();
    std::string name;
    size_t taken = 0;
    char stream = redirection_stream(last);
    if (stream != 0 && last.text.size() > 2) {
      name = last.text.substr(2);
      taken = 1;
    } else if (words->size() >= 3) {
      const Word& before = (*words)[words->size() - 2];
      stream = redirection_stream(before);
      if (stream != 0 && before.text.size() == 2 && !last.text.empty()) {
        name = last.text;
        taken = 2;
      }
    }
    if (taken == 0)
      return;
    std::string* target = stream == '1' ? &command->output_file : &command->error_file;
    if (!target->empty())
      return;
    *target = name;
    words->resize(words->size() - taken);
  }
}

int open_for_output(const std::string& name, int* descriptor) {
  *descriptor = -1;
  if (name.empty())
    return 0;
  *descriptor = open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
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

bool holds_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

// The system takes names as C strings: a NUL byte would cut one short, and
// the command would delete another file, or start another program with other
// arguments, than the one it names.
bool holds_nul(const Command& command) {
  if (holds_nul(command.erase_name) || holds_nul(command.output_file) ||
      holds_nul(command.error_file))
    return true;
  for (const std::string& word : command.words) {
    if (holds_nul(word))
      return true;
  }
  return false;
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
  if (output >= 0)
    posix_spawn_file_actions_adddup2(&actions, output, STDOUT_FILENO);
  if (error >= 0)
    posix_spawn_file_actions_adddup2(&actions, error, STDERR_FILENO);

  // What the stored program said so far must come before what the command says.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t child = 0;
  int spawn_error = posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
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

}  // namespace

Command parse_command(std::string_view text) {
  Command command;
  std::string_view stripped = strip(text);
  if (stripped.empty())
    return command;

  // erase takes the rest of the line as it stands: a name may hold blanks.
  size_t keyword_end = 0;
  while (keyword_end < stripped.size() && !is_blank(stripped[keyword_end]))
    ++keyword_end;
  if (same_letters(stripped.substr(0, keyword_end), "erase")) {
    command.kind = CommandKind::Erase;
    command.erase_name = std::string(strip(stripped.substr(keyword_end)));
    return command;
  }

  std::vector<Word> words = split_words(stripped);
  if (words.size() == 2 && !words[0].quoted && !words[1].quoted &&
      same_letters(words[0].text, "echo") && same_letters(words[1].text, "off")) {
    command.kind = CommandKind::EchoOff;
    return command;
  }
  take_redirections(&words, &command);
  command.kind = CommandKind::Program;
  for (Word& word : words)
    command.words.push_back(std::move(word.text));
  return command;
}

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
      // unlink removes a file or a symbolic link itself, never a folder and
      // never what a link points to.
      if (holds_nul(command))
        return EINVAL;
      return unlink(command.erase_name.c_str()) == 0 ? 0 : errno;
    case CommandKind::Program:
      return run_program(command);
  }
  return 0;
}
