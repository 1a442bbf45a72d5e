// talven run as a user runs it, in a fresh folder: exact file bytes, standard
// output, standard error, exit code, permission bits and dates.
#include <sys/stat.h>
#include <unistd.h>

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
    "  - trailing blanks are removed from lines.\n";

// An old, exact date, so that "kept" and "updated" cannot be confused.
constexpr time_t kOldSeconds = 1000000000;
constexpr long kOldNanoseconds = 123456789;

class Talven : public TempFolderTest {
 protected:
  ProgramRun talven(std::vector<std::string> arguments, long long file_size_limit = -1) {
    arguments.insert(arguments.begin(), "talven");
    RunSettings settings;
    settings.directory = folder_;
    settings.file_size_limit = file_size_limit;
    return run_program(TALVEN_PATH, arguments, settings);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode = 0644) {
    write_bytes(path(name), bytes);
    chmod(path(name).c_str(), mode);
    set_modification_time(path(name), kOldSeconds, kOldNanoseconds);
  }
  std::string bytes(const std::string& name) { return read_bytes(path(name)); }
  bool has_old_date(const std::string& name) {
    struct timespec t = modification_time(path(name));
    return t.tv_sec == kOldSeconds && t.tv_nsec == kOldNanoseconds;
  }
};

TEST_F(Talven, UsageWhenNoArgumentsOrFirstBeginsWithQuestionMark) {
  make("a.txt", "x  \n");
  for (auto arguments : {std::vector<std::string>{}, {"?"}, {"?x", "a.txt"}}) {
    ProgramRun r = talven(arguments);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, kUsage);
  }
  EXPECT_EQ(bytes("a.txt"), "x  \n");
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

TEST_F(Talven, DirectoryOperandStopsTheRun) {
  mkdir(path("d").c_str(), 0755);
  make("after.txt", "a\n");
  make("before.txt", "b\n");
  ProgramRun r = talven({"missing", "before.txt", "d", "after.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Error extracting directory info for missing\nError opening d\n");
  EXPECT_EQ(bytes("before.txt"), "b\r\n\x1a");
  EXPECT_EQ(bytes("after.txt"), "a\n");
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

// A write that cannot be completed (here: the size limit lies between the old
// and the new size) must leave the file with its old contents, identity,
// permission bits and date.
TEST_F(Talven, FailedWriteKeepsTheOldContents) {
  std::string old_contents;
  for (int i = 0; i < 200; ++i)
    old_contents += "\tline\n";  // grows to 18 bytes a line
  make("big.txt", old_contents, 0444);
  make("after.txt", "a\n");
  struct stat before;
  stat(path("big.txt").c_str(), &before);
  ProgramRun r = talven({"+f", "big.txt", "after.txt"}, 2000);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "big.txt: size=1200 cr=0 lf=200 tab=200 eof=0\n");
  EXPECT_EQ(r.err, "Error writing to file big.txt.\n");
  EXPECT_EQ(bytes("big.txt"), old_contents);
  EXPECT_EQ(permission_bits(path("big.txt")), 0444u);
  EXPECT_TRUE(has_old_date("big.txt"));
  struct stat after;
  stat(path("big.txt").c_str(), &after);
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(bytes("after.txt"), "a\n");
}

// Under +d too: the file holds its old contents again, so nothing about it
// has changed, its date included.
TEST_F(Talven, FailedWriteUnderPlusDKeepsTheOldDate) {
  make("big.txt", std::string(100, '\t') + "x\n");
  ProgramRun r = talven({"+d", "big.txt"}, 512);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Error writing to file big.txt.\n");
  EXPECT_EQ(bytes("big.txt"), std::string(100, '\t') + "x\n");
  EXPECT_TRUE(has_old_date("big.txt"));
}

TEST_F(Talven, SkipThenConvertGivesFourAndSkipThenStopGivesEight) {
  make("ok.txt", "x\n");
  EXPECT_EQ(talven({"nope", "ok.txt"}).exit_code, 4);
  mkdir(path("dir").c_str(), 0755);
  EXPECT_EQ(talven({"nope", "dir"}).exit_code, 8);
}

}  // namespace
