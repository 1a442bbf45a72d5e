// talven's conversion run as a user runs it, in a fresh folder: the usage
// text, options and where they apply, the defaults, read-only files, empty
// files, the statistics line and the exit code; exact file bytes, standard
// output, standard error, permission bits and dates. Then its standard
// streams: closed, full, blocked, or one file for both.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/talven_kit.h"

namespace {

class Conversion : public TalvenTest {};

TEST_F(Conversion, UsageWhenNoArgumentsOrFirstBeginsWithQuestionMark) {
  make("a.txt", "x  \n");
  // "/?" asks for it too, and is never searched for one-character names in /.
  for (auto arguments : {std::vector<std::string>{}, {"?"}, {"?x", "a.txt"}, {"/?", "a.txt"}}) {
    ProgramRun r = talven(arguments);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kTalvenUsage);
  }
  EXPECT_EQ(bytes("a.txt"), "x  \n");
}

// --help and --version alone answer on standard output; with anything else
// beside them they are option letters like any other.
TEST_F(Conversion, LongOptionsAloneAnswerOnStandardOutput) {
  struct LongOption {
    std::vector<std::string> arguments;
    std::string out, err;
    int exit_code;
  };
  const std::string unsupported_letters =
      "Unsupported option \"-\" ignored."
      "Unsupported option \"v\" ignored."
      "Unsupported option \"i\" ignored."
      "Unsupported option \"o\" ignored.";
  const LongOption kCases[] = {
      {{"--help"}, kTalvenUsage, "", 0},
      {{"--version"}, "talven " PROJECT_VERSION_TEXT " (MIT licence)\n", "", 0},
      // Its 'r' switches CR LF off for a.txt, its 'e' .editorconfig off, its
      // 's' and 'n' are letters too.
      {{"--version", "a.txt"}, "a.txt: size=4 cr=0 lf=1 tab=0 eof=0\n", unsupported_letters, 0},
  };
  for (const LongOption& c : kCases) {
    SCOPED_TRACE(c.arguments.size() == 1 ? c.arguments[0] : c.arguments[0] + " a.txt");
    make("a.txt", "a  \n");
    ProgramRun r = talven(c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_EQ(bytes("a.txt"), "a\n\x1a");
}

TEST_F(Conversion, ConvertsWithDefaultsKeepsDateAndPrintsStatistics) {
  make("a.txt", "int main()\t \n{\r\n\treturn 0;   \n}");
  ProgramRun r = talven({"a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a.txt: size=31 cr=1 lf=3 tab=2 eof=0\n");
  EXPECT_EQ(bytes("a.txt"), "int main()\r\n{\r\n        return 0;\r\n}\x1a");
  EXPECT_TRUE(has_old_date(path("a.txt")));
  EXPECT_EQ(permission_bits(path("a.txt")), 0644u);
}

TEST_F(Conversion, OptionsApplyToTheOperandsAfterThem) {
  make("a.txt", "a\r\nb\n");
  make("b.txt", "a\r\nb\n");
  make("c.txt", "        x\n");
  ProgramRun r = talven({"a.txt", "-r", "b.txt", "+t", "-z", "c.txt", "-d"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bytes("a.txt"), "a\r\nb\r\n\x1a");
  EXPECT_EQ(bytes("b.txt"), "a\nb\n\x1a");
  EXPECT_EQ(bytes("c.txt"), "\tx\n");
  EXPECT_EQ(r.out,
            "a.txt: size=5 cr=1 lf=2 tab=0 eof=0\n"
            "b.txt: size=5 cr=1 lf=2 tab=0 eof=0\n"
            "c.txt: size=10 cr=0 lf=1 tab=0 eof=0\n");
}

TEST_F(Conversion, PlusDLeavesTheRewriteDate) {
  make("a.txt", "a\n");
  ProgramRun r = talven({"+d", "a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(modification_time(path("a.txt")).tv_sec, kOldSeconds);
}

TEST_F(Conversion, OnlyOptionsOrUnsupportedLettersChangeNothing) {
  ProgramRun r = talven({"-?"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \"?\" ignored.");
  r = talven({"-r", "+Rq"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \"R\" ignored.");
  // No line end follows the message: two letters of one argument stand on
  // one line, and what is said next goes on after them.
  make("f.txt", "f  \n");
  r = talven({"-xy", "f.txt", "-W", "missing.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "Unsupported option \"x\" ignored.Unsupported option \"y\" ignored."
            "Unsupported option \"W\" ignored."
            "Error extracting directory info for missing.txt\n");
  EXPECT_EQ(r.out, "f.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(bytes("f.txt"), "f\r\n\x1a");
}

TEST_F(Conversion, ReadOnlyFilesAreSkippedUnlessForced) {
  make("ro.txt", "x \n", 0444);
  make("w.txt", "w\n");
  ProgramRun r = talven({"ro.txt", "w.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Error: file \"ro.txt\" is readonly and force (-f) option is not specified.\n");
  EXPECT_EQ(bytes("ro.txt"), "x \n");
  EXPECT_EQ(bytes("w.txt"), "w\r\n\x1a");

  r = talven({"+f", "ro.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(bytes("ro.txt"), "x\r\n\x1a");
  EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
  EXPECT_TRUE(has_old_date(path("ro.txt")));
}

TEST_F(Conversion, ForcedFileGetsItsExactPermissionBitsBack) {
  make("ro.txt", "x\n", 0550);
  ProgramRun r = talven({"+f", "ro.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(permission_bits(path("ro.txt")), 0550u);
}

// +k keeps tabs and the blank runs inside lines exactly, while line ends,
// trailing blanks and control-Z are treated as set: a Makefile's recipe tabs
// and a C string's aligned blanks survive, and make still reads the file.
TEST_F(Conversion, KeptTabsLeaveAMakefileWorking) {
  const std::string makefile =
      "all: greet  \r\n"
      "\r\n"
      "greet:\t\r\n"
      "\t@echo \"a    b\"\t\r\n"
      "\t@echo 'x\ty'  \r\n";
  const std::string kept =
      "all: greet\n"
      "\n"
      "greet:\n"
      "\t@echo \"a    b\"\n"
      "\t@echo 'x\ty'\n";
  struct Case {
    std::vector<std::string> options;
    std::string expected;
    bool make_reads_it;
  };
  const Case kCases[] = {
      {{"-r", "-z", "+k"}, kept, true},
      // +t before +k changes nothing: +k wins while it is on.
      {{"-r", "-z", "+t", "+k"}, kept, true},
      // -k gives the tabs back to +t or -t: -t expands the recipe's tab.
      {{"-r", "-z", "+k", "-k"},
       "all: greet\n\ngreet:\n        @echo \"a    b\"\n        @echo 'x        y'\n",
       false},
  };
  for (const Case& c : kCases) {
    std::string typed;
    for (const std::string& option : c.options)
      typed += option + " ";
    SCOPED_TRACE(typed);
    make("Makefile", makefile);
    std::vector<std::string> arguments = c.options;
    arguments.push_back("Makefile");
    ProgramRun r = talven(arguments);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes("Makefile"), c.expected);
    RunSettings settings;
    settings.directory = folder_;
    ProgramRun made = run_program("/usr/bin/make", {"make", "-s"}, settings);
    if (c.make_reads_it) {
      EXPECT_EQ(made.exit_code, 0) << made.err;
      EXPECT_EQ(made.out, "a    b\nx\ty\n");
    } else {
      EXPECT_NE(made.exit_code, 0);
      EXPECT_NE(made.err.find("missing separator"), std::string::npos) << made.err;
    }
  }
}

TEST_F(Conversion, EmptyFileIsConverted) {
  make("e1.txt", "");
  make("e2.txt", "");
  ProgramRun r = talven({"e1.txt", "-z", "e2.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "e1.txt: size=0 cr=0 lf=0 tab=0 eof=0\n"
            "e2.txt: size=0 cr=0 lf=0 tab=0 eof=0\n");
  EXPECT_EQ(bytes("e1.txt"), "\x1a");
  EXPECT_EQ(bytes("e2.txt"), "");
  EXPECT_TRUE(has_old_date(path("e2.txt")));
}

TEST_F(Conversion, OutputOfZeroBytesEmptiesTheFileAndKeepsItsState) {
  make("blank.txt", " \t\r \r", 0444);
  ProgramRun r = talven({"-z", "+f", "blank.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "blank.txt: size=5 cr=2 lf=0 tab=1 eof=0\n");
  EXPECT_EQ(bytes("blank.txt"), "");
  EXPECT_EQ(permission_bits(path("blank.txt")), 0444u);
  EXPECT_TRUE(has_old_date(path("blank.txt")));
}

TEST_F(Conversion, StatisticsLineCountsTheInput) {
  make("s.txt", std::string("a\r\nb\x1a"));
  make("t.txt", std::string("a\x1a"
                            "b\t"));
  ProgramRun r = talven({"-q", "s.txt", "t.txt"});
  EXPECT_EQ(r.out,
            "s.txt: size=5 cr=1 lf=1 tab=0 eof=1\n"
            "t.txt: size=4 cr=0 lf=0 tab=1 eof=0\n");
}

TEST_F(Conversion, SkipThenConvertGivesFourAndSkipThenStopGivesEight) {
  make("ok.txt", "x\n");
  EXPECT_EQ(talven({"nope", "ok.txt"}).exit_code, 4);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(talven({"nope", "pipe"}).exit_code, 8);
}

// ---------------------------------------------------------------------------
// Standard streams. A lost statistics line is said once and ends the run with
// 8; the files are converted all the same, and a read-only one is read-only
// again.

class StandardStreams : public TalvenTest {};

// Started with its standard streams closed (<&- >&- 2>&-), talven puts the
// null device in their place: no file it converts takes one's number and
// with it statistics lines or messages.
TEST_F(StandardStreams, ClosedStandardStreamsNeverLeadIntoAFile) {
  // Named by appending: GCC 12 takes "f" + std::string for an overlapping
  // copy (-Wrestrict).
  auto name = [](int n) {
    std::string numbered = "f";
    numbered += std::to_string(n);
    numbered += ".txt";
    return numbered;
  };
  std::vector<std::string> arguments;
  for (int n = 0; n < 300; ++n) {
    arguments.push_back(name(n));
    make(arguments.back(), "line  \r\nx\n");
  }
  arguments.push_back("missing.txt");  // a message on standard error
  RunSettings closed;
  closed.streams_closed = true;
  ProgramRun r = talven(arguments, closed);
  EXPECT_EQ(r.exit_code, 4);
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bytes(name(n)), "line\r\nx\r\n\x1a");
  }
}

TEST_F(StandardStreams, AClosedOrFullStandardOutputIsReportedOnce) {
  struct Case {
    const char* name;
    std::string message;
  };
  const Case kCases[] = {
      {"closed pipe", "talven: error writing standard output: Broken pipe\n"},
      {"/dev/full", "talven: error writing standard output: No space left on device\n"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    for (const char* name : {"ro1.txt", "ro2.txt", "ro3.txt"})
      make(name, "x  \n", 0444);
    int output = -1;
    if (std::string(c.name) == "/dev/full") {
      output = open("/dev/full", O_WRONLY);
    } else {
      int ends[2];
      ASSERT_EQ(pipe(ends), 0);
      close(ends[0]);  // as `| head -1` does once it has its line
      output = ends[1];
    }
    ASSERT_GE(output, 0);
    RunSettings settings;
    settings.output = output;
    ProgramRun r = talven({"+f", "ro*.txt"}, settings);
    close(output);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.err, c.message);
    for (const char* name : {"ro1.txt", "ro2.txt", "ro3.txt"}) {
      EXPECT_EQ(read_bytes(path(name)), "x\r\n\x1a") << name;
      EXPECT_EQ(permission_bits(path(name)), 0444u) << name;
      EXPECT_TRUE(has_old_date(path(name))) << name;
    }
  }
}

// A reader that does not read: talven waits on its statistics line before the
// file is touched, and a terminate request ends it there at once.
TEST_F(StandardStreams, BlockedStandardOutputThenTerminateLeavesTheFileUntouched) {
  make("ro.txt", "x  \n", 0444);
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  fcntl(ends[1], F_SETFL, O_NONBLOCK);
  std::string filler(4096, 'f');
  while (write(ends[1], filler.data(), filler.size()) > 0) {
  }
  fcntl(ends[1], F_SETFL, 0);
  pid_t child = start_program(TALVEN_PATH, {"talven", "+f", "ro.txt"}, folder_, ends[1]);
  close(ends[1]);
  // Wait (bounded) until it sits in the write to the full pipe.
  std::string wchan_path = "/proc/" + std::to_string(child) + "/wchan";
  bool blocked = false;
  for (int i = 0; i < 1000 && !blocked; ++i) {
    blocked = read_bytes(wchan_path).find("pipe_write") != std::string::npos;
    if (!blocked)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(blocked) << "talven never blocked on its standard output";
  kill(child, SIGTERM);
  int status = 0;
  waitpid(child, &status, 0);
  close(ends[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(read_bytes(path("ro.txt")), "x  \n");
  EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
  EXPECT_TRUE(has_old_date(path("ro.txt")));
}

// Both streams into one file: each file's statistics line comes before its
// messages.
TEST_F(StandardStreams, StatisticsLineComesBeforeTheMessageAboutTheSameFile) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  // A read-only file of root's, forced: it is read, but only its owner may
  // make it writable, so the open for writing fails after the statistics.
  make("shared.txt", "c  \n", 0444);
  int output = open(path("both").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  RunSettings settings;
  settings.user = kNobody;
  settings.output = output;
  settings.errors_to_output = true;
  ProgramRun r = talven({"+f", "shared.txt"}, settings);
  close(output);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(read_bytes(path("both")),
            "shared.txt: size=4 cr=0 lf=1 tab=0 eof=0\nUnable to open for output shared.txt.\n");
}

}  // namespace
