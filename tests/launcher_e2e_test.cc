// vornik's launcher run as a user runs it, with a test program stored in place
// of the applet (tests/data/vornik/probe.rex) or with none at all: the argument
// string the program receives, exit codes, and the command processor behind
// the "CMD" environment.
#include <sys/stat.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

class Launcher : public TempFolderTest {
 protected:
  ProgramRun probe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "vornik");
    RunSettings settings;
    settings.directory = folder_;
    return run_program(PROBE_PATH, arguments, settings);
  }
  // The probe sends `text` as a command and shows its rc.
  ProgramRun command(const std::string& text) { return probe({"command", text}); }
  std::string shown(const std::string& argument) {
    return "[" + argument + "] " + std::to_string(argument.size()) + "\n";
  }
};

TEST_F(Launcher, JoinsTheOperandsEachFollowedByOneBlank) {
  write_bytes(path("a.lst"), "");
  const struct {
    std::vector<std::string> operands;
    std::string argument;
  } cases[] = {
      {{}, ""},
      {{"a"}, "a "},
      {{"obj1,f1,f2"}, "obj1,f1,f2 "},
      {{"obj1,", "f1,", "f2"}, "obj1, f1, f2 "},
      {{"a  b", "c"}, "a  b c "},
      {{"a", "", "b"}, "a  b "},
      {{"*.lst"}, "*.lst "},  // a matching file is there: still as typed
      {{"Mixed Case", "\t"}, "Mixed Case \t "},
      {{std::string(254, 'x')}, std::string(254, 'x') + " "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.argument);
    ProgramRun r = probe(c.operands);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, shown(c.argument));
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Launcher, RefusesAnArgumentStringOver255CharactersBeforeRunningAnything) {
  ProgramRun r = probe({std::string(200, 'x'), std::string(54, 'y')});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: the arguments come to 256 characters, more than the 255 allowed\n");
}

TEST_F(Launcher, EndsWithTheProgramsResult) {
  const struct {
    std::vector<std::string> operands;
    int exit_status;
  } cases[] = {
      {{"return", "2"}, 2},
      {{"return", "-2"}, 254},             // -2 as POSIX shows it
      {{"return", "70000"}, 4464 & 0xFF},  // 70000 cut to 16 bits is 4464; the status keeps 8
      {{"return", "abc"}, 0},
      {{"long"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operands[0] + " " + (c.operands.size() > 1 ? c.operands[1] : ""));
    ProgramRun r = probe(c.operands);
    EXPECT_EQ(r.exit_code, c.exit_status);
    std::string argument;
    for (const std::string& operand : c.operands)
      argument += operand + " ";
    EXPECT_EQ(r.out, shown(argument));  // the result itself is never printed
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Launcher, AnInterpreterErrorBecomesANegativeExitCode) {
  ProgramRun r = probe({"unknown"});
  EXPECT_EQ(r.exit_code, 256 - 43);  // RexxStart returns -43: routine not found
  EXPECT_EQ(r.out, shown("unknown "));
  EXPECT_NE(r.err.find("Error 43"), std::string::npos) << r.err;
}

TEST_F(Launcher, WithoutAStoredProgramPrintsTheFailureLineAndEndsWith8) {
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r = run_program(EMPTY_PATH, {"vornik", "a,b,c"}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "Pelmoran return code:2\n");  // ENOENT
  EXPECT_EQ(r.err, "");
}

TEST_F(Launcher, EchoOffDoesNothing) {
  for (const char* text : {"ECHO OFF", "echo off"}) {
    ProgramRun r = command(text);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, shown(std::string("command ") + text + " ") + "rc=0\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Launcher, EraseDeletesExactlyTheOneNamedFile) {
  for (const char* name : {"a b.txt", "a", "b.txt", "x1", "x2", "x*"}) {
    write_bytes(path(name), "keep");
  }
  mkdir(path("folder").c_str(), 0755);

  ProgramRun r = command("erase  a b.txt");
  EXPECT_EQ(r.out, shown("command erase  a b.txt ") + "rc=0\n");
  EXPECT_FALSE(file_exists(path("a b.txt")));
  EXPECT_TRUE(file_exists(path("a")));
  EXPECT_TRUE(file_exists(path("b.txt")));

  // No wildcard is expanded: "x*" names the file called x*.
  r = command("ERASE x*");
  EXPECT_EQ(r.out, shown("command ERASE x* ") + "rc=0\n");
  EXPECT_FALSE(file_exists(path("x*")));
  EXPECT_TRUE(file_exists(path("x1")));
  EXPECT_TRUE(file_exists(path("x2")));

  r = command("erase x?");  // no such file: a nonzero rc and nothing else
  EXPECT_EQ(r.out, shown("command erase x? ") + "rc=2\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);

  r = command("erase folder");  // a folder is not a file
  EXPECT_NE(r.out, shown("command erase folder ") + "rc=0\n");
  EXPECT_TRUE(file_exists(path("folder")));
}

TEST_F(Launcher, RunsAProgramWithItsOutputRedirectedWhereTheRedirectionsEndTheCommand) {
  const std::string script = "sh -c \"echo out; echo err >&2; exit 3\"";
  const struct {
    std::string redirections;
    std::string out_file;
    std::string err_file;
  } cases[] = {
      {" 1> o.txt  2> e.txt", "o.txt", "e.txt"},
      {" 1>o.txt 2>e.txt", "o.txt", "e.txt"},
      {" 2> e.txt 1>o.txt", "o.txt", "e.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.redirections);
    // The program failed: what it said on its standard error is passed on
    // to vornik's as well.
    ProgramRun r = command(script + c.redirections);
    EXPECT_EQ(r.out, shown("command " + script + c.redirections + " ") + "rc=3\n");
    EXPECT_EQ(r.err, "err\n");
    EXPECT_EQ(read_bytes(path(c.out_file)), "out\n");
    EXPECT_EQ(read_bytes(path(c.err_file)), "err\n");

    // It succeeded: its standard error stays in the file alone.
    const std::string quiet = "sh -c \"echo out; echo err >&2\"";
    r = command(quiet + c.redirections);
    EXPECT_EQ(r.out, shown("command " + quiet + c.redirections + " ") + "rc=0\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(path(c.err_file)), "err\n");
  }

  // Not redirected: the program writes to vornik's own streams, after what
  // the stored program said before it.
  ProgramRun r = command(script);
  EXPECT_EQ(r.out, shown("command " + script + " ") + "out\nrc=3\n");
  EXPECT_EQ(r.err, "err\n");

  // A redirection that does not end the command is an ordinary argument.
  r = command("echo 1> x.txt done 2> e2.txt");
  EXPECT_EQ(r.out, shown("command echo 1> x.txt done 2> e2.txt ") + "1> x.txt done\nrc=0\n");
  EXPECT_FALSE(file_exists(path("x.txt")));
  EXPECT_EQ(read_bytes(path("e2.txt")), "");
}

TEST_F(Launcher, AProgramNotFoundGivesRc127AndAMessage) {
  ProgramRun r = command("no-such-program-here a b 1> o.txt");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, shown("command no-such-program-here a b 1> o.txt ") + "rc=127\n");
  EXPECT_EQ(r.err, "vornik: no-such-program-here: not found on PATH\n");
  EXPECT_FALSE(file_exists(path("o.txt")));
}

TEST_F(Launcher, ShellMetacharactersReachTheProgramAsPlainText) {
  const std::string text =
      "echo a;touch made1|touch made2 $(touch made3) `touch made4` && touch made5 > made6";
  ProgramRun r = command(text);
  EXPECT_EQ(r.out, shown("command " + text + " ") +
                       "a;touch made1|touch made2 $(touch made3) `touch made4` && touch made5 > "
                       "made6\nrc=0\n");
  EXPECT_EQ(r.err, "");
  for (const char* name : {"made1", "made2", "made3", "made4", "made5", "made6"}) {
    EXPECT_FALSE(file_exists(path(name))) << name;
  }
}

}  // namespace
