// Fuzzes the parser of vornik's command processor over arbitrary command text.
// Beyond no crash and no leak (the sanitizers' part), the command must be
// taken apart exactly as the word rules say, with nothing but the first word
// ever becoming a program: the words are checked against a reference written
// another way (a blank separates words where an even number of double quotes
// stands before it), every word is accounted for in order, and redirection
// targets come only from the words that end the command.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "launcher/command.h"

namespace {

[[noreturn]] void fail(const char* what, std::string_view text) {
  std::fprintf(stderr, "command: %s [%.*s]\n", what, static_cast<int>(text.size()), text.data());
  std::abort();
}

void check(bool ok, const char* what, std::string_view text) {
  if (!ok)
    fail(what, text);
}

bool is_blank(char c) {
  return c == ' ' || c == '\t';
}

std::string lower(std::string_view text) {
  std::string result(text);
  for (char& c : result) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return result;
}

std::string_view strip(std::string_view text) {
  while (!text.empty() && is_blank(text.front()))
    text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back()))
    text.remove_suffix(1);
  return text;
}

struct Token {
  std::string raw;   // as typed, quotes included
  std::string text;  // the word: the quotes removed
};

// A blank separates words exactly where the double quotes before it pair up.
std::vector<Token> reference_tokens(std::string_view text) {
  std::vector<Token> tokens;
  size_t quotes = 0;
  bool open = false;
  for (char c : text) {
    bool separator = is_blank(c) && quotes % 2 == 0;
    if (c == '"')
      ++quotes;
    if (separator) {
      open = false;
      continue;
    }
    if (!open)
      tokens.emplace_back();
    open = true;
    tokens.back().raw.push_back(c);
    if (c != '"')
      tokens.back().text.push_back(c);
  }
  return tokens;
}

// "1>" or "2>" typed outside quotes at the front of a token; 0 otherwise.
char redirection_stream(const Token& token) {
  const std::string& raw = token.raw;
  if (raw.size() < 2 || raw[1] != '>' || (raw[0] != '1' && raw[0] != '2'))
    return 0;
  return raw[0];
}

// Whether tokens[i...] are redirections, each stream at most once, that give
// exactly `output` and `error` (empty: that stream is not redirected).
bool redirections_match(const std::vector<Token>& tokens, size_t i, std::string output,
                        std::string error, bool output_taken, bool error_taken) {
  if (i == tokens.size())
    return (output_taken || output.empty()) && (error_taken || error.empty());
  char stream = redirection_stream(tokens[i]);
  if (stream == 0)
    return false;
  bool is_output = stream == '1';
  if (is_output ? output_taken : error_taken)
    return false;
  const std::string& expected = is_output ? output : error;
  const std::string& text = tokens[i].text;
  size_t next = 0;
  std::string name;
  if (text.size() > 2) {
    name = text.substr(2);  // "1>NAME"
    next = i + 1;
  } else if (text.size() == 2 && i + 1 < tokens.size() && !tokens[i + 1].text.empty()) {
    name = tokens[i + 1].text;  // "1>" NAME
    next = i + 2;
  } else {
    return false;
  }
  if (name != expected)
    return false;
  return redirections_match(tokens, next, output, error, output_taken || is_output,
                            error_taken || !is_output);
}

void check_command(std::string_view text, const Command& command) {
  std::string_view stripped = strip(text);
  if (stripped.empty()) {
    check(command.kind == CommandKind::Empty, "blank text is not the empty command", text);
    check(command.words.empty() && command.erase_name.empty() && command.output_file.empty() &&
              command.error_file.empty(),
          "the empty command carries something", text);
    return;
  }

  size_t keyword_end = 0;
  while (keyword_end < stripped.size() && !is_blank(stripped[keyword_end]))
    ++keyword_end;
  if (lower(stripped.substr(0, keyword_end)) == "erase") {
    check(command.kind == CommandKind::Erase, "erase not taken as erase", text);
    // The rest of the command as typed, only blanks stripped: a tab, even at
    // its end, belongs to the name, as in the stored program's own names.
    std::string_view rest =
        text.substr(static_cast<size_t>(stripped.data() - text.data()) + keyword_end);
    while (!rest.empty() && rest.front() == ' ')
      rest.remove_prefix(1);
    while (!rest.empty() && rest.back() == ' ')
      rest.remove_suffix(1);
    check(command.erase_name == rest, "erase names another file than the rest of the command",
          text);
    check(command.words.empty() && command.output_file.empty() && command.error_file.empty(),
          "erase carries a program or a redirection", text);
    return;
  }
  check(command.kind != CommandKind::Erase, "erase taken from another word", text);
  check(command.erase_name.empty(), "a name to erase outside erase", text);

  std::vector<Token> tokens = reference_tokens(stripped);
  check(!tokens.empty(), "the reference found no word in non-blank text", text);
  bool echo_off =
      tokens.size() == 2 && lower(tokens[0].raw) == "echo" && lower(tokens[1].raw) == "off";
  if (echo_off) {
    check(command.kind == CommandKind::EchoOff, "ECHO OFF not taken as such", text);
    check(command.words.empty() && command.output_file.empty() && command.error_file.empty(),
          "ECHO OFF carries a program or a redirection", text);
    return;
  }
  check(command.kind == CommandKind::Program, "a command that is none of the forms", text);

  // The program is the first word, the arguments the words after it in order,
  // and whatever follows the arguments is redirections and nothing else.
  const std::vector<std::string>& words = command.words;
  check(!words.empty(), "a program command without a program", text);
  check(words.size() <= tokens.size(), "more words than the text holds", text);
  check(words[0] == tokens[0].text, "the program is not the first word", text);
  for (size_t i = 1; i < words.size(); ++i)
    check(words[i] == tokens[i].text, "an argument lost, changed or out of order", text);
  check(redirections_match(tokens, words.size(), command.output_file, command.error_file, false,
                           false),
        "redirections do not account for the words after the arguments", text);

  // A command that ends in a whole redirection has it taken.
  if (command.output_file.empty() && command.error_file.empty() && tokens.size() >= 2) {
    const Token& last = tokens.back();
    check(redirection_stream(last) == 0 || last.text.size() <= 2,
          "a redirection ending the command was left as an argument", text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  check_command(text, parse_command(text));
  return 0;
}
