/*
 * Checks child_command_line against exact expected lines, and against split_command_line taken as
 * the child's own splitting rules.
 */
#include "launcher/child_command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/startup.h"

namespace {

struct QuoteCase {
  std::vector<std::string> words;
  const char* line;
};

TEST(ChildCommandLine, QuotesOnlyWhatTheChildWouldSplitOrDrop) {
  // Backslashes not before a quote stay single in bare words. The characters &, |, ^, %, < and >
  // stay unquoted, because only a blank, tab or quote, or an empty word, makes a word quoted.
  const QuoteCase cases[] = {
      {{"vek.exe", "list", "OBJ", "/ws"}, "vek.exe list OBJ /ws"},
      {{"C:\\Program Files\\vek.exe", "x"}, "\"C:\\Program Files\\vek.exe\" x"},
      {{"", "x"}, "\"\" x"},
      {{"p", ""}, "p \"\""},
      {{"p", "a b", "c\td"}, "p \"a b\" \"c\td\""},
      {{"p", "a\"b"}, "p \"a\\\"b\""},
      {{"p", "a\\\"b"}, "p \"a\\\\\\\"b\""},
      {{"p", "a b\\"}, "p \"a b\\\\\""},
      {{"p", "a\\b", "c\\\\"}, "p a\\b c\\\\"},
      {{"p", "&|^%PATH%><"}, "p &|^%PATH%><"},
  };
  for (const QuoteCase& c : cases) {
    std::string line;
    ASSERT_TRUE(child_command_line(c.words, &line)) << c.line;
    EXPECT_EQ(line, c.line);
  }
}

// The child's C runtime splits by the rules split_command_line follows: every
// argument comes back as it was, whatever it holds.
TEST(ChildCommandLine, ArgumentsComeBackUnchangedThroughTheSplit) {
  const std::vector<std::string> arguments = {
      "",
      " ",
      "a b",
      "\t",
      "\"",
      "\"\"",
      "\\",
      "\\\\",
      "\\\"",
      "a\\",
      "a b\\",
      "a b\\\\",
      "\\\\\"x\"\\",
      "\"quoted\"",
      "x\"y z\"w",
      "1>",
      "2>err",
      "&&",
      "%VAR%",
      "^",
      "|",
      ">",
      "caf\xc3\xa9",
      "ends in a quote\"",
  };
  std::vector<std::string> words = {"child.exe"};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::string line;
  ASSERT_TRUE(child_command_line(words, &line));
  // The program name and the one blank after it are cut off, because split_command_line takes the
  // program name separately. Its result is compared with all the words, program first.
  std::string argument_text = line.substr(std::string("child.exe ").size());
  EXPECT_EQ(split_command_line("child.exe", argument_text, QuoteMarking::DoNotMark), words);
}

TEST(ChildCommandLine, RefusesAProgramNameHoldingAQuote) {
  // The line is preset so the test can see it cleared even when false is returned.
  std::string line = "left over";
  EXPECT_FALSE(child_command_line({"a\"b.exe", "x"}, &line));
  EXPECT_EQ(line, "");
}

}  // namespace
