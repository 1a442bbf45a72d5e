// talven run as a user runs it, in a fresh folder: exact file bytes, standard
// output, standard error, exit code, permission bits and dates.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

const char kUsage[] =
    "Syntax:\n"
    "  talven [-r|+r] [-t|+t] [-z|+z] [-d|+d] [-f|+f] [-q] file...\n"
    "\n"
    "Description:\n"
    "  +r - Adds carriage control characters before every line feed\n"
    "  -r - Removes all carriage control characters\n"
    "  +t - Converts spaces to tabs where it will conserve space\n"
    "  -t - Converts tabs to spaces\n"
    "  +z - Ensures that there is a trailing EOF (control Z) character.\n"
    "  -z - Removes trailing EOF (control Z) characters.\n"
    "  -d - Preserves file changed date.\n"
    "  +d - Updates file changed date.\n"
    "  -f - no force (i.e., convert only writable files)\n"
    "  +f - Force (i.e., convert readonly files too)\n"
    "  -q - Quiet (e.g., no warnings on file not found)\n"
    "\n"
    "Defaults:\n"
    "  Lumo: +r -t +z -d -f\n"
    "  Pex:  -r +t -z -d -f\n"
    "\n"
    "Notes:\n"
    "  - do not run on binary files!\n"
    "  - carriage returns which do not preceed line feeds are discarded.\n"
    "  - trailing blanks are removed from lines.\n"
    "\n"
    "More options (defaults -b -k -l -e):\n"
    "  +b - Converts binary files too (a NUL byte, a UTF-16 or UTF-32 mark).\n"
    "  -b - Skips binary files.\n"
    "  +k - Keeps tabs and runs of blanks as they are (for Makefiles).\n"
    "  -k - Converts tabs as +t or -t says.\n"
    "  +l - Lists the files that would change and changes none (exit 1 if any).\n"
    "  -l - Converts the files.\n"
    "  +e - Follows each file's .editorconfig (line ends, trailing blanks,\n"
    "       final newline, indentation); no control-Z unless +z follows.\n"
    "  -e - Applies the options above to every file.\n"
    "  --help, --version (alone) - This text, or the version.\n";

class Talven : public TempFolderTest {
 protected:
  ProgramRun talven(std::vector<std::string> arguments, long long file_size_limit = -1,
                    bool streams_closed = false) {
    arguments.insert(arguments.begin(), "talven");
    RunSettings settings;
    settings.directory = folder_;
    settings.file_size_limit = file_size_limit;
    settings.streams_closed = streams_closed;
    return run_program(TALVEN_PATH, arguments, settings);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    write_bytes(path(name), bytes);
    chmod(path(name).c_str(), mode);
    set_old_date(path(name));
  }
  std::string bytes(const std::string& name) { return read_bytes(path(name)); }
  bool has_old_date(const std::string& name) { return ::has_old_date(path(name)); }
};

TEST_F(Talven, UsageWhenNoArgumentsOrFirstBeginsWithQuestionMark) {
  make("a.txt", "x  \n");
  // "/?" asks for it too, and is never searched for one-character names in /.
  for (auto arguments : {std::vector<std::string>{}, {"?"}, {"?x", "a.txt"}, {"/?", "a.txt"}}) {
    ProgramRun r = talven(arguments);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
  EXPECT_EQ(bytes("a.txt"), "x  \n");
}

// --help and --version alone answer on standard output; with anything else
// beside them they are option letters like any other.
TEST_F(Talven, LongOptionsAloneAnswerOnStandardOutput) {
  struct LongOption {
    std::vector<std::string> arguments;
    std::string out, err;
    int exit_code;
  };
  const std::string unsupported_letters =
      "Unsupported option \"-\" ignored."
      "Unsupported option \"v\" ignored."
      "Unsupported option \"s\" ignored."
      "Unsupported option \"i\" ignored."
      "Unsupported option \"o\" ignored."
      "Unsupported option \"n\" ignored.";
  const LongOption kCases[] = {
      {{"--help"}, kUsage, "", 0},
      {{"--version"}, "talven " PROJECT_VERSION_TEXT " (MIT licence)\n", "", 0},
      // Its 'r' switches CR LF off for a.txt, its 'e' .editorconfig off.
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

TEST_F(Talven, ConvertsWithDefaultsKeepsDateAndPrintsStatistics) {
  make("a.txt", "int main()\t \n{\r\n\treturn 0;   \n}");
  ProgramRun r = talven({"a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "a.txt: size=31 cr=1 lf=3 tab=2 eof=0\n");
  EXPECT_EQ(bytes("a.txt"), "int main()\r\n{\r\n        return 0;\r\n}\x1a");
  EXPECT_TRUE(has_old_date("a.txt"));
  EXPECT_EQ(permission_bits(path("a.txt")), 0644u);
}

TEST_F(Talven, OptionsApplyToTheOperandsAfterThem) {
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

TEST_F(Talven, PlusDLeavesTheRewriteDate) {
  make("a.txt", "a\n");
  ProgramRun r = talven({"+d", "a.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GT(modification_time(path("a.txt")).tv_sec, kOldSeconds);
}

TEST_F(Talven, OnlyOptionsOrUnsupportedLettersChangeNothing) {
  ProgramRun r = talven({"-?"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \"?\" ignored.");
  r = talven({"-r", "+Rq"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \"R\" ignored.");
}

TEST_F(Talven, OperandsThatNameNoFileAreSkipped) {
  make("b.txt", "b\n");
  ProgramRun r = talven({"missing.txt", "*.none", "?.x", "b.txt", ""});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "Error extracting directory info for missing.txt\n"
            "No files match pattern \"*.none\"\n"
            "Error extracting directory info for ?.x\n"
            "Error extracting directory info for \n");
  EXPECT_EQ(r.out, "b.txt: size=2 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(bytes("b.txt"), "b\r\n\x1a");

  r = talven({"-q", "missing.txt", "*.none"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "");
}

TEST_F(Talven, ReadOnlyFilesAreSkippedUnlessForced) {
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
  EXPECT_TRUE(has_old_date("ro.txt"));
}

TEST_F(Talven, ForcedFileGetsItsExactPermissionBitsBack) {
  make("ro.txt", "x\n", 0550);
  ProgramRun r = talven({"+f", "ro.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(permission_bits(path("ro.txt")), 0550u);
}

// Started with its standard streams closed (<&- >&- 2>&-), talven puts the
// null device in their place: no file it converts takes one's number and
// with it statistics lines or messages.
TEST_F(Talven, ClosedStandardStreamsNeverLeadIntoAFile) {
  std::vector<std::string> arguments;
  for (int n = 0; n < 300; ++n) {
    arguments.push_back("f" + std::to_string(n) + ".txt");
    make(arguments.back(), "line  \r\nx\n");
  }
  arguments.push_back("missing.txt");  // a message on standard error
  ProgramRun r = talven(arguments, -1, true);
  EXPECT_EQ(r.exit_code, 4);
  for (int n = 0; n < 300; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(bytes("f" + std::to_string(n) + ".txt"), "line\r\nx\r\n\x1a");
  }
}

// A shell's * hands folders over among the files: each is skipped with one
// line, and the run goes on.
TEST_F(Talven, DirectoryOperandIsSkippedAndTheRunGoesOn) {
  mkdir(path("d").c_str(), 0755);
  make("after.txt", "a\n");
  make("before.txt", "b\n");
  ProgramRun r = talven({"missing", "before.txt", "d", "after.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Error extracting directory info for missing\nd is a folder; it was skipped.\n");
  EXPECT_EQ(bytes("before.txt"), "b\r\n\x1a");
  EXPECT_EQ(bytes("after.txt"), "a\r\n\x1a");
}

// +k keeps tabs and the blank runs inside lines exactly, while line ends,
// trailing blanks and control-Z are treated as set: a Makefile's recipe tabs
// and a C string's aligned blanks survive, and make still reads the file.
TEST_F(Talven, KeptTabsLeaveAMakefileWorking) {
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

TEST_F(Talven, EmptyFileIsConverted) {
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
  EXPECT_TRUE(has_old_date("e2.txt"));
}

TEST_F(Talven, OutputOfZeroBytesEmptiesTheFileAndKeepsItsState) {
  make("blank.txt", " \t\r \r", 0444);
  ProgramRun r = talven({"-z", "+f", "blank.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, "blank.txt: size=5 cr=2 lf=0 tab=1 eof=0\n");
  EXPECT_EQ(bytes("blank.txt"), "");
  EXPECT_EQ(permission_bits(path("blank.txt")), 0444u);
  EXPECT_TRUE(has_old_date("blank.txt"));
}

TEST_F(Talven, StatisticsLineCountsTheInput) {
  make("s.txt", std::string("a\r\nb\x1a"));
  make("t.txt", std::string("a\x1a"
                            "b\t"));
  ProgramRun r = talven({"-q", "s.txt", "t.txt"});
  EXPECT_EQ(r.out,
            "s.txt: size=5 cr=1 lf=1 tab=0 eof=1\n"
            "t.txt: size=4 cr=0 lf=0 tab=1 eof=0\n");
}

TEST_F(Talven, SymbolicLinkConvertsItsTargetAndStaysALink) {
  make("target.txt", "x  \n");
  ASSERT_EQ(symlink("target.txt", path("link.txt").c_str()), 0);
  ProgramRun r = talven({"link.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bytes("target.txt"), "x\r\n\x1a");
  struct stat st;
  ASSERT_EQ(lstat(path("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(has_old_date("target.txt"));
}

// A file-size limit (ulimit -f) that the old or the new contents would pass
// is met before anything is written, never half-way: one line, the file as it
// was (contents, identity, permission bits, date, no copy left), and the run
// goes on. A small file, and one of some MiB that two threads would convert.
TEST_F(Talven, AFileSizeLimitIsMetBeforeAnythingIsWritten) {
  for (int lines : {200, 1000000}) {
    std::string old_contents;
    for (int i = 0; i < lines; ++i)
      old_contents += "\tline\n";  // grows to 18 bytes a line
    // Between the old and the new size, and below the old size.
    for (long long limit : {10LL * lines, 3LL * lines}) {
      for (const char* dates : {"-d", "+d"}) {
        SCOPED_TRACE(std::to_string(lines) + " lines, limit " + std::to_string(limit) + ", " +
                     dates);
        make("big.txt", old_contents, 0444);
        make("after.txt", "a\n");
        struct stat before;
        stat(path("big.txt").c_str(), &before);
        ProgramRun r = talven({"+f", dates, "big.txt", "after.txt"}, limit);
        EXPECT_EQ(r.exit_code, 4);
        std::string count = std::to_string(lines);
        EXPECT_EQ(r.out, "big.txt: size=" + std::to_string(6 * lines) + " cr=0 lf=" + count +
                             " tab=" + count + " eof=0\nafter.txt: size=2 cr=0 lf=1 tab=0 eof=0\n");
        EXPECT_EQ(r.err, "File big.txt or its new contents pass the file-size limit of " +
                             std::to_string(limit) + " bytes; it was left as it was.\n");
        EXPECT_TRUE(bytes("big.txt") == old_contents);
        EXPECT_EQ(permission_bits(path("big.txt")), 0444u);
        EXPECT_TRUE(has_old_date("big.txt"));
        EXPECT_FALSE(file_exists(path(".big.txt.talven-recovery")));
        struct stat after;
        stat(path("big.txt").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(bytes("after.txt"), "a\r\n\x1a");
      }
    }
  }
}

TEST_F(Talven, SkipThenConvertGivesFourAndSkipThenStopGivesEight) {
  make("ok.txt", "x\n");
  EXPECT_EQ(talven({"nope", "ok.txt"}).exit_code, 4);
  ASSERT_EQ(mkfifo(path("pipe").c_str(), 0600), 0);
  EXPECT_EQ(talven({"nope", "pipe"}).exit_code, 8);
}

// Wildcard expansion as the driver sees it. Each case runs in a folder of its
// own where every file holds "x\n"; the statistics lines show which operands
// arrived and in what order, and every other file must be left as it was.
struct ExpansionCase {
  std::vector<std::string> files;  // a name ending in '/' is a folder
  std::vector<std::string> typed;
  std::vector<std::string> converted;
  std::string err;
  int exit_code;
};

const ExpansionCase kExpansionCases[] = {
    // Ascending unsigned bytes: upper case first, non-ASCII last.
    {{"c.txt", "B.TXT", "a.txt", "\xc3\xa9.txt"},
     {"*.txt"},
     {"B.TXT", "a.txt", "c.txt", "\xc3\xa9.txt"},
     "",
     0},
    {{"ab", "a", "a.b", "b"}, {"a*"}, {"a", "a.b", "ab"}, "", 0},
    // Each argument's names are sorted among themselves only.
    {{"z.txt", "a.txt", "b.c", "a.c"},
     {"*.txt", "-t", "*.c"},
     {"a.txt", "z.txt", "a.c", "b.c"},
     "",
     0},
    {{"src/", "src/y.c", "src/x.c", "w.c"}, {"src/*.c"}, {"src/x.c", "src/y.c"}, "", 0},
    {{"a.txt", ".h.txt", "d/", "d/t.txt"}, {"*"}, {"a.txt"}, "", 0},
    {{"a", "b", "ab"}, {"-r", "?"}, {"a", "b"}, "", 0},
    {{"ab"}, {"-r", "?"}, {}, "Error extracting directory info for ?\n", 4},
    // A colon other than a drive letter's is never searched; no drive exists here.
    {{"x.txt", "abc:x.txt"}, {"abc:*.txt"}, {}, "No files match pattern \"abc:*.txt\"\n", 4},
    {{"x.txt", "c:x.txt"}, {"c:*.txt"}, {}, "No files match pattern \"c:*.txt\"\n", 4},
    {{"d/", "d/x.c"}, {"*/x.c"}, {}, "No files match pattern \"*/x.c\"\n", 4},
    // A backslash is no folder separator here, and x.c could not follow "src\".
    {{"src/", "src/x.c", "src\\x.c"}, {"src\\*.c"}, {}, "No files match pattern \"src\\*.c\"\n", 4},
    // The usage test sees the first argument after expansion.
    {{"a.txt", "b.txt", "ab.txt"}, {"?.txt"}, {"a.txt", "b.txt"}, "", 0},
    {{"ab.txt"}, {"?.txt", "ab.txt"}, {}, kUsage, 4},
};

class Expansion : public TempFolderTest {
 protected:
  ProgramRun talven_in(const std::string& folder, std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "talven");
    RunSettings settings;
    settings.directory = folder;
    return run_program(TALVEN_PATH, arguments, settings);
  }
};

TEST_F(Expansion, DriverReceivesSortedMatchesOrThePatternAsTyped) {
  int number = 0;
  for (const ExpansionCase& c : kExpansionCases) {
    std::string folder = path("case" + std::to_string(++number));
    mkdir(folder.c_str(), 0755);
    for (const std::string& name : c.files) {
      if (name.back() == '/') {
        mkdir((folder + "/" + name).c_str(), 0755);
      } else {
        write_bytes(folder + "/" + name, "x\n");
      }
    }
    ProgramRun r = talven_in(folder, c.typed);
    std::string out;
    for (const std::string& name : c.converted)
      out += name + ": size=2 cr=0 lf=1 tab=0 eof=0\n";
    SCOPED_TRACE("case " + std::to_string(number) + ": " + c.typed[0]);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    for (const std::string& name : c.files) {
      if (name.back() == '/')
        continue;
      bool converted = std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
      EXPECT_EQ(read_bytes(folder + "/" + name) == "x\n", !converted) << name;
    }
  }
}

// The program name goes through expansion like every argument: with no
// argument typed, "?" becomes the names a and b, and b is then the first one.
TEST_F(Expansion, ProgramNameIsExpandedToo) {
  write_bytes(path("a"), "x\n");
  write_bytes(path("b"), "x\n");
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r = run_program(TALVEN_PATH, {"?"}, settings);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "b: size=2 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(read_bytes(path("a")), "x\n");
}

}  // namespace
