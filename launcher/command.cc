// Taking a command's text apart: pure, the same on every host.
#include "launcher/command.h"

#include "host/ascii.h"

namespace {

bool is_blank(char c) {
  return c == ' ' || c == '\t';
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

bool holds_nul(const std::string& text) {
  return text.find('\0') != std::string::npos;
}

}  // namespace

Command parse_command(std::string_view text) {
  Command command;
  std::string_view stripped = strip(text);
  if (stripped.empty())
    return command;

  // erase takes the rest of the line as it stands: a name may hold blanks.
  // Only blanks are stripped from it, as the stored program strips its file
  // names: a tab belongs to the name, and stripping it here would erase
  // another file than the one the program names.
  size_t keyword_end = 0;
  while (keyword_end < stripped.size() && !is_blank(stripped[keyword_end]))
    ++keyword_end;
  if (host::same_ascii_letters(stripped.substr(0, keyword_end), "erase")) {
    command.kind = CommandKind::Erase;
    std::string_view rest = text.substr(text.find_first_not_of(" \t") + keyword_end);
    size_t first = rest.find_first_not_of(' ');
    if (first != std::string_view::npos)
      command.erase_name = std::string(rest.substr(first, rest.find_last_not_of(' ') + 1 - first));
    return command;
  }

  std::vector<Word> words = split_words(stripped);
  if (words.size() == 2 && !words[0].quoted && !words[1].quoted &&
      host::same_ascii_letters(words[0].text, "echo") &&
      host::same_ascii_letters(words[1].text, "off")) {
    command.kind = CommandKind::EchoOff;
    return command;
  }
  take_redirections(&words, &command);
  command.kind = CommandKind::Program;
  for (Word& word : words)
    command.words.push_back(std::move(word.text));
  return command;
}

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
