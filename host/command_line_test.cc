#include "host/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CutProgramName, FirstWordByTheCRuntimeRule) {
  struct Case {
    std::string text;
    std::string program_name;
    std::string argument_text;
  };
  const Case cases[] = {
      {"talven.exe *.txt", "talven.exe", "*.txt"},
      {"talven.exe", "talven.exe", ""},
      {"", "", ""},
      {"\"C:\\Program Files\\talven.exe\" -r a.txt", "C:\\Program Files\\talven.exe", "-r a.txt"},
      // Quotes only switch quoting: a partly quoted path is one word.
      {"\"C:\\Program Files\"\\tools\\talven.exe *.txt", "C:\\Program Files\\tools\\talven.exe",
       "*.txt"},
      {"\"Z:\\x\\sp ace\\\"talven.exe -r a.txt", "Z:\\x\\sp ace\\talven.exe", "-r a.txt"},
      {"C:\\a\" b\"\\talven.exe  \t x", "C:\\a b\\talven.exe", "x"},
      // A backslash is a plain character in the first word, even before a quote.
      {"a\\\"b c\" d", "a\\b c", "d"},
      {"\"unclosed name", "unclosed name", ""},
      {"prog\targ", "prog", "arg"},
      {"prog   \"a b\"  c", "prog", "\"a b\"  c"},
  };
  for (const Case& c : cases) {
    host::CommandLine line;
    host::cut_program_name(c.text, &line);
    EXPECT_EQ(line.program_name, c.program_name) << c.text;
    EXPECT_EQ(line.argument_text, c.argument_text) << c.text;
  }
}

}  // namespace
