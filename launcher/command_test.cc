/*
 * Checks the launcher's command handling on a POSIX host: parse_command against a table of texts
 * and the fields each must yield, find_program against a temporary folder tree, and run_command
 * for commands holding a NUL byte, for erase and for redirections. The FindProgram fixture builds
 * the tree under /tmp in SetUp and removes it whole in TearDown. RunCommand reuses the fixture, so
 * every run test starts from the same files. Where the launcher reports on standard error, that
 * output is captured and compared word for word.
 */
#include "launcher/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// One row of the table: the text parsed and every Command field it must yield. Fields the kind
// does not use stay empty, so a stray redirection or erase name makes the row fail.
struct ParseCase {
  const char* text;
  CommandKind kind;
  std::vector<std::string> words;
  std::string output_file;
  std::string error_file;
  std::string erase_name;
};

TEST(ParseCommand, TakesEachFormApart) {
  const ParseCase cases[] = {
      {"", CommandKind::Empty, {}, "", "", ""},
      {"  \t ", CommandKind::Empty, {}, "", "", ""},
      {"ECHO OFF", CommandKind::EchoOff, {}, "", "", ""},
      {"  echo \t Off ", CommandKind::EchoOff, {}, "", "", ""},
      {"echo hello", CommandKind::Program, {"echo", "hello"}, "", "", ""},
      {"echo off now", CommandKind::Program, {"echo", "off", "now"}, "", "", ""},
      {"echo \"off\"", CommandKind::Program, {"echo", "off"}, "", "", ""},
      // erase: the rest of the command, stripped of blanks, is the one name;
      // a tab belongs to it, as the stored program strips only blanks.
      {"erase  foo.txt", CommandKind::Erase, {}, "", "", "foo.txt"},
      {"ERASE a  b.txt ", CommandKind::Erase, {}, "", "", "a  b.txt"},
      {"erase other\t", CommandKind::Erase, {}, "", "", "other\t"},
      {" \terase \tother \t ", CommandKind::Erase, {}, "", "", "\tother \t"},
      {"erase\t*.txt", CommandKind::Erase, {}, "", "", "\t*.txt"},
      {"erase \"q.txt\"", CommandKind::Erase, {}, "", "", "\"q.txt\""},
      {"erase x 1> y", CommandKind::Erase, {}, "", "", "x 1> y"},
      {"erase", CommandKind::Erase, {}, "", "", ""},
      {"eraser x", CommandKind::Program, {"eraser", "x"}, "", "", ""},
      // The list command as the applet's concatenation sends it.
      {"vek list  OBJ  /ws 1> QXTEMP.123  2> QXTEMP.456",
       CommandKind::Program,
       {"vek", "list", "OBJ", "/ws"},
       "QXTEMP.123",
       "QXTEMP.456",
       ""},
      {"vek list OBJ /ws 1>Q1 2>Q2",
       CommandKind::Program,
       {"vek", "list", "OBJ", "/ws"},
       "Q1",
       "Q2",
       ""},
      {"p 2> e 1>o", CommandKind::Program, {"p"}, "o", "e", ""},
      {"p 1>\"a b\"", CommandKind::Program, {"p"}, "a b", "", ""},
      // Redirection-like words count only where they end the command.
      {"vek list a 1> b /ws 1> Q 2> E",
       CommandKind::Program,
       {"vek", "list", "a", "1>", "b", "/ws"},
       "Q",
       "E",
       ""},
      {"p 1> o 1> o2", CommandKind::Program, {"p", "1>", "o"}, "o2", "", ""},
      {"p 1>", CommandKind::Program, {"p", "1>"}, "", "", ""},
      {"p \"1>\" x", CommandKind::Program, {"p", "1>", "x"}, "", "", ""},
      {"p \"1>x\"", CommandKind::Program, {"p", "1>x"}, "", "", ""},
      {"p 3> x", CommandKind::Program, {"p", "3>", "x"}, "", "", ""},
      {"p > x", CommandKind::Program, {"p", ">", "x"}, "", "", ""},
      {"1> o", CommandKind::Program, {"1>", "o"}, "", "", ""},
      // Quotes group a word and go; blanks and tabs in runs separate words.
      {"p \"a  b\"\tc", CommandKind::Program, {"p", "a  b", "c"}, "", "", ""},
      {"p a\"b c\"d", CommandKind::Program, {"p", "ab cd"}, "", "", ""},
      {"p \"\" x", CommandKind::Program, {"p", "", "x"}, "", "", ""},
      {"p \"open to the end", CommandKind::Program, {"p", "open to the end"}, "", "", ""},
      // Shell metacharacters are plain text.
      {"echo a;b|c $(x) `y` && z > w",
       CommandKind::Program,
       {"echo", "a;b|c", "$(x)", "`y`", "&&", "z", ">", "w"},
       "",
       "",
       ""},
  };
  // Each row checks all five fields, not only those its kind uses.
  for (const ParseCase& c : cases) {
    // Failures name the text of the row that produced them.
    SCOPED_TRACE(c.text);
    Command command = parse_command(c.text);
    EXPECT_EQ(command.kind, c.kind);
    EXPECT_EQ(command.words, c.words);
    EXPECT_EQ(command.output_file, c.output_file);
    EXPECT_EQ(command.error_file, c.error_file);
    EXPECT_EQ(command.erase_name, c.erase_name);
  }
}

class FindProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so afterwards pattern holds the created folder's name;
    // ASSERT_NE stops SetUp when it returns null.
    char pattern[] = "/tmp/find_program.XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    root_ = pattern;
    std::filesystem::create_directories(root_ + "/one");
    std::filesystem::create_directories(root_ + "/two");
    // A folder named like a program: find_program must pass over it, since stat does not show a
    // regular file.
    std::filesystem::create_directories(root_ + "/one/tool.d");
    // Not executable, so access(X_OK) fails here and the search goes on to two, where plain is
    // executable.
    make(root_ + "/one/plain", 0644);  // not executable
    make(root_ + "/two/plain", 0755);
    make(root_ + "/one/tool", 0755);
    make(root_ + "/two/tool", 0755);
  }
  // remove_all also takes the links, FIFO and files the run tests add.
  void TearDown() override { std::filesystem::remove_all(root_); }
  static void make(const std::string& path, mode_t mode) {
    // The temporary ofstream is closed at the end of this statement, before chmod sets the mode.
    std::ofstream(path) << "#!/bin/sh\n";
    chmod(path.c_str(), mode);
  }
  std::string root_;
};

TEST_F(FindProgram, TakesTheFirstExecutableFileOnPath) {
  // "one::two" holds an empty entry between the two folders, which the search skips.
  std::string path = root_ + "/one::" + root_ + "/two";
  EXPECT_EQ(find_program("tool", path.c_str()), root_ + "/one/tool");
  EXPECT_EQ(find_program("plain", path.c_str()), root_ + "/two/plain");
  EXPECT_EQ(find_program("tool.d", path.c_str()), "");
  EXPECT_EQ(find_program("missing", path.c_str()), "");
  EXPECT_EQ(find_program("", path.c_str()), "");
  // A name holding '/' is returned as it stands, without checking that it exists.
  EXPECT_EQ(find_program("./x/y", path.c_str()), "./x/y");
  // An empty entry does not stand for the current folder.
  ASSERT_EQ(chdir((root_ + "/one").c_str()), 0);
  // The current folder holds tool, but the only entries are an empty one, which is skipped, and a
  // folder that does not exist, so nothing is found.
  EXPECT_EQ(find_program("tool", (":" + root_ + "/nothing").c_str()), "");
  ASSERT_EQ(chdir("/"), 0);
}

// The same folder of files, for commands carried out.
using RunCommand = FindProgram;

// The system takes names as C strings: at a NUL byte they would be cut short.
TEST_F(RunCommand, ACommandHoldingANulByteIsNotCarriedOut) {
  using namespace std::string_literals;
  std::string keep = root_ + "/one/plain";
  // The s suffix keeps the NUL inside the std::string; a plain literal would end at it. On POSIX,
  // EINVAL is kEraseRefusesNul.
  EXPECT_EQ(run_command(parse_command("erase " + keep + "\0.bak"s)), EINVAL);
  EXPECT_TRUE(std::filesystem::exists(keep));

  std::string made = root_ + "/made";
  testing::internal::CaptureStderr();
  // The NUL stands in the program name, then in an argument, then in the redirection's file name;
  // each time rc is 126, nothing runs, and made is never created.
  EXPECT_EQ(run_command(parse_command("/usr/bin/touch\0x "s + made)), 126);
  EXPECT_EQ(run_command(parse_command("/usr/bin/touch " + made + "\0x"s)), 126);
  EXPECT_EQ(run_command(parse_command("/bin/true 1> " + made + "\0x"s)), 126);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vornik: a command holding a NUL byte is not run\n"
            "vornik: a command holding a NUL byte is not run\n"
            "vornik: a command holding a NUL byte is not run\n");
  EXPECT_FALSE(std::filesystem::exists(made));
}

// erase removes the file or the link it names, never what a link leads to;
// a read-only file and everything that is neither stay, and rc says why.
TEST_F(RunCommand, EraseRemovesAWritableFileOrALinkAndRefusesTheRest) {
  const std::string target = root_ + "/two/plain";
  // The link leads to two/plain; erasing the link must leave that target in place.
  ASSERT_EQ(symlink(target.c_str(), (root_ + "/link").c_str()), 0);
  ASSERT_EQ(symlink("/nowhere", (root_ + "/dangling").c_str()), 0);
  make(root_ + "/read-only", 0444);
  make(root_ + "/private", 0600);
  // Both "tab\t" and "tab" exist: erasing the first must leave the second, which shows that the
  // tab stays part of the name.
  make(root_ + "/tab\t", 0644);
  make(root_ + "/tab", 0644);
  ASSERT_EQ(mkfifo((root_ + "/fifo").c_str(), 0644), 0);
  const struct {
    const char* name;
    int rc;
    bool gone;
  } cases[] = {
      {"link", 0, true},      {"dangling", 0, true},        {"private", 0, true},
      {"tab\t", 0, true},     {"read-only", EACCES, false}, {"fifo", EPERM, false},
      {"one", EISDIR, false}, {"absent", ENOENT, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = root_ + "/" + c.name;
    // The trailing blank is stripped by parse_command; a tab at the end of the name is not.
    EXPECT_EQ(run_command(parse_command("erase " + name + " ")), c.rc);
    struct stat status;
    // For absent, lstat fails even though gone is false, hence the rc == ENOENT term.
    EXPECT_EQ(lstat(name.c_str(), &status) != 0, c.gone || c.rc == ENOENT);
  }
  EXPECT_TRUE(std::filesystem::exists(target));
  EXPECT_TRUE(std::filesystem::exists(root_ + "/tab"));
}

// A link planted at a redirection's name is not written through.
TEST_F(RunCommand, ARedirectionNeverFollowsALinkAtItsName) {
  const std::string target = root_ + "/chosen";
  const std::string link = root_ + "/planted";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  testing::internal::CaptureStderr();
  // Opening with O_NOFOLLOW fails at the link with ELOOP, whose strerror text is compared below;
  // rc is 1 and echo never starts.
  EXPECT_EQ(run_command(parse_command("/bin/echo x 1> " + link)), 1);
  EXPECT_EQ(run_command(parse_command("/bin/echo x 2> " + link)), 1);
  const std::string refusal =
      "vornik: cannot open " + link + " for writing: Too many levels of symbolic links\n";
  EXPECT_EQ(testing::internal::GetCapturedStderr(), refusal + refusal);
  // Neither the stdout nor the stderr redirection created the link's target.
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
