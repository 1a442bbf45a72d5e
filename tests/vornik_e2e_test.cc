// vornik with its applet KALDERUM, run as a user runs it: in a fresh folder,
// with the vek stand-in on PATH reading a fixture catalog (or, for output
// shapes the stand-in never prints, a test double printing a fixture).
// Exact standard output, list files and exit codes.
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "tests/applet_messages.h"
#include "tests/e2e_support.h"

namespace {

const char kCatalog[] =
    "# fixture\n"
    "object OFFICE\n"
    "  WS0001  INRU\n"
    "  WS0002  INRU\n"
    "  WS0003  PEND\n"
    "  WS0005  inru\n"
    "object EMPTY\n"
    "object PRINTERS\n"
    "  WS0001  INRU\n"
    "  WS0002  INRU\n";

// The environment variables a test sets for the programs it runs (through the
// test's own environment, which they inherit: an inherited variable would win
// over one added after it), put back afterwards.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const std::string& value) : name_(name) {
    const char* old = std::getenv(name);
    had_value_ = old != nullptr;
    if (had_value_)
      old_value_ = old;
    setenv(name, value.c_str(), 1);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;
  ~ScopedVariable() {
    if (had_value_)
      setenv(name_, old_value_.c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  bool had_value_ = false;
  std::string old_value_;
};

class Vornik : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    work_ = path("work");
    mkdir(work_.c_str(), 0755);
    mkdir(path("bin").c_str(), 0755);
    write_bytes(path("catalog.txt"), kCatalog);
    // A test double in bin/ comes before the built vek.
    variables_.push_back(std::make_unique<ScopedVariable>(
        "PATH", path("bin") + ":" + VEK_FOLDER + ":/usr/bin:/bin"));
    variables_.push_back(std::make_unique<ScopedVariable>("VEK_CATALOG", path("catalog.txt")));
  }

  ProgramRun vornik(std::vector<std::string> operands) {
    operands.insert(operands.begin(), "vornik");
    RunSettings settings;
    settings.directory = work_;
    return run_program(VORNIK_PATH, operands, settings);
  }
  void catalog(const std::string& text) { write_bytes(path("catalog.txt"), text); }
  // vek on PATH becomes a script that prints `output` whatever it is asked.
  void fake_vek(const std::string& output) {
    write_bytes(path("vek-output.txt"), output);
    write_bytes(path("bin/vek"), "#!/bin/sh\nexec cat '" + path("vek-output.txt") + "'\n");
    chmod(path("bin/vek").c_str(), 0755);
  }
  void put(const std::string& name, const std::string& bytes) {
    write_bytes(work_ + "/" + name, bytes);
  }
  std::string got(const std::string& name) { return read_bytes(work_ + "/" + name); }
  std::vector<std::string> work_files() {
    std::vector<std::string> names;
    DIR* folder = opendir(work_.c_str());
    while (dirent* entry = readdir(folder)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..")
        names.push_back(name);
    }
    closedir(folder);
    std::sort(names.begin(), names.end());
    return names;
  }
  using Names = std::vector<std::string>;

  std::string work_;
  std::vector<std::unique_ptr<ScopedVariable>> variables_;
};

// ---------------------------------------------------------------------------
// One run over the list files, case by case: the catalog vek reads, the list
// files before the run, the operands, and what must come of them: result,
// standard output and error, and every file in the work folder afterwards
// with its contents (so no QXTEMP file is left either).

using Files = std::vector<std::pair<std::string, std::string>>;

struct RunCase {
  const char* name;
  std::string catalog;                                         // empty: kCatalog
  std::vector<std::pair<const char*, std::string>> variables;  // set for the run
  Files before;
  std::vector<std::string> operands;
  int exit_code;
  std::string out;
  std::string err;  // "{catalog}" stands for the catalog's path
  Files after;
};

const std::string kMetacharacters =
    "x;touch made1|touch made2 $(touch made3) `touch made4` &&touch made5";

const RunCase kRunCases[] = {
    {"DifferencesGiveResult1AndRewriteBothListFiles",
     "",
     {},
     {{"l1.lst", "ws0001 reception\nWS0003\nWS0004 gone\n"}, {"l2.lst", "OLD CONTENTS\n"}},
     {"OFFICE,l1.lst,l2.lst"},
     1,
     calculating("OFFICE") + not_installed("WS0003") + not_installed("WS0004") +
         not_listed("WS0002") + not_listed("WS0005"),
     "",
     {{"l1.lst", "WS0003\nWS0004\n"}, {"l2.lst", "WS0002\nWS0005\n"}}},
    // Display off: nothing printed, the same files.
    {"DifferencesWithDisplayOffPrintNothing",
     "",
     {},
     {{"l1.lst", "ws0001 reception\nWS0003\nWS0004 gone\n"}, {"l2.lst", "OLD CONTENTS\n"}},
     {"OFFICE,", "l1.lst,", "l2.lst,", "no"},
     1,
     "",
     "",
     {{"l1.lst", "WS0003\nWS0004\n"}, {"l2.lst", "WS0002\nWS0005\n"}}},
    {"MatchingSetsGiveResult0AndEmptyListFiles",
     "",
     {},
     {{"l1.lst", "WS0002\r\nws0001\r\n"}, {"l2.lst", "OLD\n"}},
     {" PRINTERS , l1.lst , l2.lst , YES "},
     0,
     calculating("PRINTERS") + kMatch,
     "",
     {{"l1.lst", ""}, {"l2.lst", ""}}},
    // vek failed (exit 1) and said why; that is passed on.
    {"AnObjectVekDoesNotShowGivesResult2AndLeavesTheListFiles",
     "",
     {},
     {{"l1.lst", "ws0001\n"}, {"l2.lst", "OLD\n"}},
     {"NOSUCH,l1.lst,l2.lst"},
     2,
     calculating("NOSUCH") + kNoObject,
     "vek: object NOSUCH is not in the catalog {catalog}\n",
     {{"l1.lst", "ws0001\n"}, {"l2.lst", "OLD\n"}}},
    {"ObjectNamesAreMatchedAsTyped",
     "",
     {},
     {{"l1.lst", "ws0001\n"}, {"l2.lst", "OLD\n"}},
     {"office,l1.lst,l2.lst,no"},
     2,
     "",
     "vek: object office is not in the catalog {catalog}\n",
     {{"l1.lst", "ws0001\n"}, {"l2.lst", "OLD\n"}}},
    {"AMissingListFile1IsAnEmptyList",
     "",
     {},
     {},
     {"OFFICE,absent.lst,l2.lst"},
     1,
     calculating("OFFICE") + not_listed("WS0001") + not_listed("WS0002") + not_listed("WS0005"),
     "",
     {{"absent.lst", ""}, {"l2.lst", "WS0001\nWS0002\nWS0005\n"}}},
    // No installed client either: the sets match.
    {"AMissingListFile1AndNoInstalledClientMatch",
     "",
     {},
     {},
     {"EMPTY,absent.lst,l3.lst"},
     0,
     calculating("EMPTY") + kMatch,
     "",
     {{"absent.lst", ""}, {"l3.lst", ""}}},
    {"DuplicatesAreLookedUpReportedAndWrittenEachTime",
     "",
     {},
     {{"l1.lst", "WS0009\nws0001\nws0009\nWS0001\n"}},
     {"PRINTERS,l1.lst,l2.lst"},
     1,
     calculating("PRINTERS") + not_installed("WS0009") + not_installed("WS0009") +
         not_listed("WS0002"),
     "",
     {{"l1.lst", "WS0009\nWS0009\n"}, {"l2.lst", "WS0002\n"}}},
    {"NumericIdentifiersCompareByValueAndExactly",
     "object NUMBERS\n"
     "  7 INRU\n"
     "  1234567891 INRU\n"
     "  123456789012345678901234567890123456789012345678901 INRU\n"
     "  100 INRU\n",
     {},
     {{"l1.lst",
       "007\n"
       "1234567890\n"
       "123456789012345678901234567890123456789012345678900\n"
       "1E2\n"}},
     {"NUMBERS,l1.lst,l2.lst"},
     1,
     calculating("NUMBERS") + not_installed("1234567890") +
         not_installed("123456789012345678901234567890123456789012345678900") +
         not_listed("1234567891") +
         not_listed("123456789012345678901234567890123456789012345678901"),
     "",
     {{"l1.lst", "1234567890\n123456789012345678901234567890123456789012345678900\n"},
      {"l2.lst", "1234567891\n123456789012345678901234567890123456789012345678901\n"}}},
    // Numbers match whatever way they are written; a word that only looks
    // like a number matches as a name, letter for letter.
    {"NumbersMatchInEveryNotationAndOtherWordsAsNames",
     "object MIXED\n"
     "  7 INRU\n"
     "  1E2 INRU\n"
     "  10E60 INRU\n"
     "  0 INRU\n"
     "  07A INRU\n"
     "  16 INRU\n"
     "  1E INRU\n"
     "  1234567890.0 INRU\n"
     "  7 INRU\n",
     {},
     {{"l1.lst", "+7\n7.0E0\n100.00\n1E61\n-0\n7a\n0x10\n1e\n1234567890\n"}},
     {"MIXED,l1.lst,l2.lst"},
     1,
     calculating("MIXED") + not_installed("7A") + not_installed("0X10") + not_listed("07A") +
         not_listed("16"),
     "",
     {{"l1.lst", "7A\n0X10\n"}, {"l2.lst", "07A\n16\n"}}},
    {"TheOutputScanDoesNotDependOnReginaOptions",
     "",
     {{"REGINA_OPTIONS", "NOFAST_LINES_BIF_DEFAULT"}},
     {{"l1.lst", "WS0001\nWS0004\n"}},
     {"PRINTERS,l1.lst,l2.lst"},
     1,
     calculating("PRINTERS") + not_installed("WS0004") + not_listed("WS0002"),
     "",
     {{"l1.lst", "WS0004\n"}, {"l2.lst", "WS0002\n"}}},
    // vek received the name as plain words and found it.
    {"AnObjectNameFullOfShellMetacharactersStartsNothing",
     "object " + kMetacharacters + "\n  WS0001 INRU\n",
     {},
     {{"l1.lst", "WS0001\n"}},
     {kMetacharacters + ",l1.lst,l2.lst"},
     0,
     calculating(kMetacharacters) + kMatch,
     "",
     {{"l1.lst", ""}, {"l2.lst", ""}}},
    {"WithoutVekOnPathTheObjectIsNotShown",
     "",
     {{"PATH", "/usr/bin:/bin"}},
     {{"l1.lst", "WS0001\n"}},
     {"OFFICE,l1.lst,l2.lst"},
     2,
     calculating("OFFICE"),
     "vornik: vek: not found on PATH\n",
     {{"l1.lst", "WS0001\n"}}},
};

class VornikRun : public Vornik, public ::testing::WithParamInterface<RunCase> {};

TEST_P(VornikRun, GivesItsResultOutputAndFiles) {
  const RunCase& c = GetParam();
  if (!c.catalog.empty())
    catalog(c.catalog);
  std::vector<std::unique_ptr<ScopedVariable>> variables;
  for (const auto& [name, value] : c.variables)
    variables.push_back(std::make_unique<ScopedVariable>(name, value));
  for (const auto& [name, bytes] : c.before)
    put(name, bytes);
  ProgramRun r = vornik(c.operands);
  std::string err = c.err;
  const std::string placeholder = "{catalog}";
  if (size_t at = err.find(placeholder); at != std::string::npos)
    err.replace(at, placeholder.size(), path("catalog.txt"));
  EXPECT_EQ(r.exit_code, c.exit_code);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, err);
  Names names;
  for (const auto& [name, bytes] : c.after) {
    names.push_back(name);
    EXPECT_EQ(got(name), bytes) << name;
  }
  EXPECT_EQ(work_files(), names);
}

// Each case's test is named after it, and a failure names it too.
std::string case_name(const ::testing::TestParamInfo<RunCase>& tested) {
  return tested.param.name;
}
void PrintTo(const RunCase& c, std::ostream* stream) {
  *stream << c.name;
}

INSTANTIATE_TEST_SUITE_P(Cases, VornikRun, ::testing::ValuesIn(kRunCases), case_name);

TEST_F(Vornik, ArgumentErrorsInTheirOrderAndSilentWithDisplayOff) {
  const struct {
    std::vector<std::string> operands;
    std::string out;
  } cases[] = {
      {{}, kFile1Missing},
      {{"OFFICE"}, kFile1Missing},
      {{",,"}, kFile1Missing},
      {{"OFFICE,l1.lst"}, kFile2Missing},
      {{"OFFICE,l1.lst,,YES"}, kFile2Missing},
      {{",l1.lst,l2.lst"}, kObjectMissing},
      {{" ", ",", "l1.lst", ",", "l2.lst", ",", "YES"}, kObjectMissing},
      {{"?"}, kUsage},
      {{"?,l1.lst,l2.lst,no"}, kUsage},  // the usage text even with display off
      {{"?", ",,,no"}, kUsage},
      {{",,,no"}, ""},
      {{"OFFICE,l1.lst,,no"}, ""},
      {{"OFFICE,l1.lst,,yes"}, ""},          // only YES in capitals keeps messages on
      {{"OFFICE,l1.lst,,display=YES"}, ""},  // the usage text's form switches them off
      {{"OFFICE,l1.lst,,YES,more"}, ""},     // a further comma stays in the fourth field
      {{",l1.lst,l2.lst,NO"}, ""},
  };
  for (const auto& c : cases) {
    std::string joined;
    for (const std::string& operand : c.operands)
      joined += operand + " ";
    SCOPED_TRACE("[" + joined + "]");
    ProgramRun r = vornik(c.operands);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(work_files(), Names{});  // nothing made, no command run
  }
}

// --help and --version alone answer on standard output and run nothing;
// with anything beside them they are the applet's argument string.
TEST_F(Vornik, LongOptionsAloneAnswerOnStandardOutput) {
  const struct {
    std::vector<std::string> operands;
    std::string out;
    int exit_code;
  } cases[] = {
      {{"--help"},
       "Usage: vornik <object>,<file1>,<file2>,{display=YES|no}\n"
       "Asks vek which clients have <object> installed and compares them with\n"
       "the clients listed in <file1>: listed clients that lack the object are\n"
       "written back to <file1>, installed clients that are not listed to <file2>.\n"
       "Result: 0 the sets match, 1 they differ, 2 vek does not show the object,\n"
       "8 usage or a failure. See vornik(1).\n",
       0},
      {{"--version"},
       "vornik " PROJECT_VERSION_TEXT " (MIT licence; runs its applet on Regina REXX)\n",
       0},
      {{"--version", "l1.lst"}, kFile1Missing, 8},
      {{"--help,l1.lst"}, kFile2Missing, 8},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operands[0]);
    ProgramRun r = vornik(c.operands);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(work_files(), Names{});  // nothing made, no command run
  }
}

TEST_F(Vornik, OnlyTheFirstWordCountsAndTheFirstEmptyLineEndsTheList) {
  const struct {
    std::string list;
    std::string rewritten;
  } cases[] = {
      {"  ws0001   first word only\nWs0002\twith a tab\n\nWS0003 after the end\n", ""},
      {"ws0001\nws0002\n   \nWS0003\n", ""},   // a blank-only line ends the list
      {"ws0001\nws0002\n\t\nWS0003\n", ""},    // so does a tab-only line
      {"ws0001\nws0002\nWS0003", "WS0003\n"},  // no final line end
      {"\nws0001\n", ""},                      // an empty first line: an empty list
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    put("l1.lst", c.list);
    ProgramRun r = vornik({"PRINTERS,l1.lst,l2.lst,no"});
    bool empty_list = c.list[0] == '\n';
    EXPECT_EQ(r.exit_code, c.rewritten.empty() && !empty_list ? 0 : 1);
    EXPECT_EQ(got("l1.lst"), c.rewritten);
    EXPECT_EQ(got("l2.lst"), empty_list ? "WS0001\nWS0002\n" : "");
  }
}

TEST_F(Vornik, ReadsOnlyWhatTheOutputPromises) {
  const std::string header = "ws_id  kind  seq  STATUS\n";
  const struct {
    const char* what;
    std::string output;
    int result;
    std::string out;
    std::string l2;
  } cases[] = {
      {"the object line only after the table header is not seen",
       header + "WS0001 WS 1 INRU\nGlobal name OFFICE\n", 2, calculating("X") + kNoObject, "OLD\n"},
      {"no client table: no installed clients", "Global name X\nWS0001 WS 1 INRU\n", 1,
       calculating("X") + not_installed("WS0001") + not_installed("WS0003"), ""},
      {"INRU in any case is installed, any other status is not",
       "GLOBAL NAME X\n" + header + "WS0001 WS 1 INRUN\nWS0002 WS 2 inRu\nWS0003 WS 3\n", 1,
       calculating("X") + not_installed("WS0001") + not_installed("WS0003") + not_listed("WS0002"),
       "WS0002\n"},
      {"CR LF line ends and no final line end",
       "Global Name X\r\n" + std::string("WS_ID a b Status\r\nWS0001 a b INRU"), 1,
       calculating("X") + not_installed("WS0003"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fake_vek(c.output);
    put("l1.lst", "WS0001\nWS0003\n");
    put("l2.lst", "OLD\n");
    ProgramRun r = vornik({"X,l1.lst,l2.lst"});
    EXPECT_EQ(r.exit_code, c.result);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(got("l2.lst"), c.l2);
    EXPECT_EQ(work_files(), (Names{"l1.lst", "l2.lst"}));
  }
}

}  // namespace
