// vornik with its applet against whatever it may be handed, run as a user
// runs it in a fresh folder with a test double of vek on PATH: argument
// strings at the 255-character bound and full of quotes and shell
// metacharacters, list files of every shape, and a vek that prints nothing,
// garbage or megabytes, fails, or is missing. Whatever comes, the result is
// the documented one, nothing runs but vek, and no file in the folder changes
// but the two list files: the temporary files are gone afterwards.
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "tests/applet_messages.h"
#include "tests/e2e_support.h"

namespace {

using namespace std::string_literals;

const char kNotFound[] = "vornik: vek: not found on PATH\n";

// What the vek double prints unless told otherwise: WS0001 and WS0002 have
// the object, WS0003 has not.
const char kTable[] =
    "Global name X\n"
    "WS_ID KIND SEQ STATUS\n"
    "WS0001 WS 1 INRU\n"
    "WS0002 WS 2 INRU\n"
    "WS0003 WS 3 PEND\n";
// List file 1 as most cases give it, and what a run against kTable leaves.
const char kList[] = "WS0001\nWS0003\n";
const std::string kOldList2 = "old\0list 2\n"s;

// Programs a command could start by mistake: each records its call like vek.
const char* const kDecoys[] = {"touch", "rm", "sh", "bash", "echo", "ECHO", "erase", "del", "cmd"};

using Call = std::vector<std::string>;  // the program's name, then its arguments
using Calls = std::vector<Call>;
using Listing = std::map<std::string, std::string>;

class Robustness : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    work_ = path("work");
    for (const char* folder : {"work", "work/sub", "bin", "calls"})
      mkdir(path(folder).c_str(), 0755);
    // Files no run may touch, one of them named like a temporary file.
    put("notes.txt", "keep\n");
    put("QXTEMP.000", "not ours\n");
    put("sub/inner.lst", "WS0001\n");
    put("ro.lst", "WS0002\n");
    chmod((work_ + "/ro.lst").c_str(), 0444);
    for (const char* name : kDecoys)
      write_script(name, "");
    vek_printing(kTable);
  }

  // bin/NAME: a script that records its name and arguments in a file of its
  // own under calls/, then runs `body`.
  void write_script(const std::string& name, const std::string& body) {
    std::string script = "#!/bin/sh\n{ printf '%s\\0' " + name +
                         "; for a in \"$@\"; do printf '%s\\0' \"$a\"; done; } >'" + path("calls") +
                         "/'$$\n" + body + "\n";
    write_bytes(path("bin/" + name), script);
    chmod(path("bin/" + name).c_str(), 0755);
  }
  void vek_doing(const std::string& body) { write_script("vek", body); }
  void vek_printing(const std::string& output, const std::string& then = "") {
    write_bytes(path("vek-output"), output);
    vek_doing("/bin/cat '" + path("vek-output") + "'\n" + then);
  }

  // Every program the last run started from bin/, in no particular order.
  Calls calls() {
    Calls result;
    for (const auto& entry : std::filesystem::directory_iterator(path("calls"))) {
      std::string bytes = read_bytes(entry.path());
      Call call;
      for (size_t start = 0, end; (end = bytes.find('\0', start)) != std::string::npos;
           start = end + 1)
        call.push_back(bytes.substr(start, end - start));
      result.push_back(call);
    }
    return result;
  }

  // Name, kind, size, permission bits and modification time of everything in
  // the work folder but the two list files.
  Listing listing(const std::string& file1, const std::string& file2) {
    Listing result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_)) {
      std::string name = entry.path().lexically_relative(work_).string();
      if (name == file1 || name == file2)
        continue;
      struct stat st;
      lstat(entry.path().c_str(), &st);
      char description[128];
      std::snprintf(description, sizeof description, "%s %lld bytes, mode %o, time %lld.%09ld",
                    S_ISDIR(st.st_mode) ? "folder" : "file", static_cast<long long>(st.st_size),
                    static_cast<unsigned>(st.st_mode & 07777),
                    static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
      result[name] = description;
    }
    return result;
  }

  // Runs vornik in the work folder and checks that nothing there changed but
  // the two list files: no file made, none left behind, none touched.
  ProgramRun vornik(std::vector<std::string> operands, const std::string& file1 = "l1.lst",
                    const std::string& file2 = "l2.lst") {
    std::filesystem::remove_all(path("calls"));
    mkdir(path("calls").c_str(), 0755);
    Listing before = listing(file1, file2);
    operands.insert(operands.begin(), "vornik");
    RunSettings settings;
    settings.directory = work_;
    settings.environment = {"PATH=" + path("bin") + ":/usr/bin:/bin"};
    ProgramRun run = run_program(VORNIK_PATH, operands, settings);
    EXPECT_EQ(listing(file1, file2), before) << "a file besides the list files changed";
    return run;
  }

  void put(const std::string& name, const std::string& bytes) {
    write_bytes(work_ + "/" + name, bytes);
  }
  std::string got(const std::string& name) { return read_bytes(work_ + "/" + name); }
  bool exists(const std::string& name) { return file_exists(work_ + "/" + name); }

  std::string work_;
};

// The expected outcome of a run against kTable with kList as list file 1.
void expect_differences(const ProgramRun& r, const std::string& object) {
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, calculating(object) + not_installed("WS0003") + not_listed("WS0002"));
  EXPECT_EQ(r.err, "");
}

TEST_F(Robustness, ArgumentStringsAroundThe255CharacterBound) {
  for (size_t total = 253; total <= 258; ++total) {
    // A long object name in one operand, and a short one padded by empty
    // operands, each of which adds its blank.
    std::string object(total - 15, 'O');
    std::vector<std::string> padded = {"X,l1.lst,l2.lst,YES"};
    padded.resize(total - 19);
    const struct {
      std::string object;
      std::vector<std::string> operands;
    } shapes[] = {{object, {object + ",l1.lst,l2.lst"}}, {"X", padded}};
    for (const auto& shape : shapes) {
      SCOPED_TRACE(std::to_string(total) + " characters, " + std::to_string(shape.operands.size()) +
                   " operands");
      put("l1.lst", kList);
      std::remove((work_ + "/l2.lst").c_str());
      ProgramRun r = vornik(shape.operands);
      if (total <= 255) {
        expect_differences(r, shape.object);
        EXPECT_EQ(calls(), (Calls{{"vek", "list", shape.object, "/ws"}}));
        EXPECT_EQ(got("l1.lst"), "WS0003\n");
        EXPECT_EQ(got("l2.lst"), "WS0002\n");
      } else {
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vornik: the arguments come to " + std::to_string(total) +
                             " characters, more than the 255 allowed\n");
        EXPECT_EQ(calls(), Calls{});
        EXPECT_EQ(got("l1.lst"), kList);
        EXPECT_FALSE(exists("l2.lst"));
      }
    }
  }
}

// The object name goes into the list command as typed; the command processor
// splits it into words at blanks and tabs and removes double quotes, and
// that is all: vek receives the words, nothing else starts, no file appears.
TEST_F(Robustness, ObjectNamesWithQuotesAndMetacharactersReachOnlyVek) {
  const struct {
    std::string object;
    std::vector<std::string> words;
  } cases[] = {
      {"x;touch made1", {"x;touch", "made1"}},
      {"a|touch made2", {"a|touch", "made2"}},
      {"$(touch made3)", {"$(touch", "made3)"}},
      {"`touch made4`", {"`touch", "made4`"}},
      {"a && touch made5 &", {"a", "&&", "touch", "made5", "&"}},
      {"a>made6 <made7 >>made8", {"a>made6", "<made7", ">>made8"}},
      {"a 1>made9 2>made10", {"a", "1>made9", "2>made10"}},  // they do not end the command
      {"a 1> made11 2> made12", {"a", "1>", "made11", "2>", "made12"}},
      {"a\tb", {"a", "b"}},
      {"a\nb;touch made13", {"a\nb;touch", "made13"}},
      {"'single' \"a  b\"", {"'single'", "a  b"}},
      {"\"\"", {""}},
      {"$HOME ~ * ?.lst", {"$HOME", "~", "*", "?.lst"}},
      {"%PATH% ^& -rf /", {"%PATH%", "^&", "-rf", "/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.object);
    put("l1.lst", kList);
    ProgramRun r = vornik({c.object + ",l1.lst,l2.lst"});
    expect_differences(r, c.object);
    Call expected = {"vek", "list"};
    expected.insert(expected.end(), c.words.begin(), c.words.end());
    expected.push_back("/ws");
    EXPECT_EQ(calls(), Calls{expected});
    EXPECT_EQ(got("l2.lst"), "WS0002\n");
  }
}

// A double quote left open runs to the end of the command and takes the
// redirections the applet appended with it, as the host's command processor
// would: vek gets one more word and prints to vornik's standard output, or,
// where "1>" stood before the quote, the output file's name cannot be opened
// and nothing starts. Either way the output file stays empty, the object
// counts as not shown, and the list files stay as they were.
TEST_F(Robustness, AnUnclosedQuoteInTheObjectSwallowsTheRedirections) {
  const std::string temporaries = " /ws 1>QXTEMP\\.[0-9]{3} 2>QXTEMP\\.[0-9]{3}";

  put("l1.lst", kList);
  ProgramRun r = vornik({"a\"b,l1.lst,l2.lst"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, calculating("a\"b") + kTable + kNoObject);
  EXPECT_EQ(r.err, "");
  Calls made = calls();
  ASSERT_EQ(made.size(), 1u);
  ASSERT_EQ(made[0].size(), 3u);
  EXPECT_EQ(made[0][1], "list");
  EXPECT_TRUE(std::regex_match(made[0][2], std::regex("ab" + temporaries))) << made[0][2];

  r = vornik({"x 1>\",l1.lst,l2.lst"});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, calculating("x 1>\"") + kNoObject);
  EXPECT_TRUE(std::regex_match(r.err, std::regex("vornik: cannot open " + temporaries +
                                                 " for writing: No such file or directory\n")))
      << r.err;
  EXPECT_EQ(calls(), Calls{});

  EXPECT_EQ(got("l1.lst"), kList);
  EXPECT_FALSE(exists("l2.lst"));
}

// erase deletes exactly the one file named: no pattern, no option, no shell.
TEST_F(Robustness, ListFileNamesAreTakenAsTyped) {
  const struct {
    std::string file1;
    std::string file2;
  } cases[] = {
      {"*.lst", "?.lst"},
      {"-rf", "l2;touch made1"},
      {"a b.lst", "$(touch made2).lst"},
      {"`touch made3`", "l2 & del *"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file1 + " " + c.file2);
    put(c.file1, kList);
    put(c.file2, kOldList2);
    ProgramRun r = vornik({"X," + c.file1 + "," + c.file2}, c.file1, c.file2);
    expect_differences(r, "X");
    EXPECT_EQ(got(c.file1), "WS0003\n");
    EXPECT_EQ(got(c.file2), "WS0002\n");
    EXPECT_EQ(calls(), (Calls{{"vek", "list", "X", "/ws"}}));
  }
}

TEST_F(Robustness, ListFilesOfAnyShape) {
  const std::string letters(100000, 'a');
  const std::string capitals(100000, 'A');
  const std::string digits(100000, '7');
  const struct {
    const char* what;
    std::string list;
    int result;
    std::string messages;
    std::string list1;
    std::string list2;
  } cases[] = {
      {"a 100 KB word", letters + "\nWS0001\n", 1, not_installed(capitals) + not_listed("WS0002"),
       capitals + "\n", "WS0002\n"},
      {"a 100 KB word without a final line end", "WS0001\nWS0002\n" + letters, 1,
       not_installed(capitals), capitals + "\n", ""},
      {"a 100 KB number", "WS0001\nWS0002\n" + digits + "\n", 1, not_installed(digits),
       digits + "\n", ""},
      {"a 100 KB blank line ends the list", "WS0001\n" + std::string(100000, ' ') + "\nWS0002\n", 1,
       not_listed("WS0002"), "", "WS0002\n"},
      {"a NUL is part of a word", "ws0001\0x\nWS0002\n"s, 1,
       not_installed("WS0001\0X"s) + not_listed("WS0001"), "WS0001\0X\n"s, "WS0001\n"},
      {"a NUL after the first word is not looked at", "ws0001 \0junk\nWS0002\n"s, 0, kMatch, "",
       ""},
      {"a line of NULs names a client", "\0\0\nWS0001\nWS0002\n"s, 1, not_installed("\0\0"s),
       "\0\0\n"s, ""},
      {"no final line end", "WS0001\nWS0002", 0, kMatch, "", ""},
      {"CR LF line ends", "WS0001\r\nWS0002\r\n", 0, kMatch, "", ""},
      {"CR LF: an empty line ends the list", "WS0001\r\n\r\nWS0002\r\n", 1, not_listed("WS0002"),
       "", "WS0002\n"},
      {"a control-Z ends the list, as it ends a PC text file", "WS0001\r\nWS0002\r\n\x1a", 0,
       kMatch, "", ""},
      {"a control-Z straight after the last word", "WS0001\r\nWS0002\x1a", 0, kMatch, "", ""},
      {"nothing after a control-Z is read", "WS0001\n\x1aWS0009\nWS0008\n", 1, not_listed("WS0002"),
       "", "WS0002\n"},
      {"an empty file", "", 1, not_listed("WS0001") + not_listed("WS0002"), "", "WS0001\nWS0002\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    put("l1.lst", c.list);
    put("l2.lst", kOldList2);
    ProgramRun r = vornik({"X,l1.lst,l2.lst"});
    EXPECT_EQ(r.exit_code, c.result);
    EXPECT_TRUE(r.out == calculating("X") + c.messages) << r.out.substr(0, 300);
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(got("l1.lst") == c.list1);
    EXPECT_EQ(got("l2.lst"), c.list2);
  }
}

// Bytes of every value from a fixed sequence, `lines` of them ended by LF.
std::string garbage(size_t size, bool lines) {
  std::string bytes;
  uint32_t state = 2463534242u;
  while (bytes.size() < size) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    char c = static_cast<char>(state & 0xFF);
    bytes.push_back(!lines && c == '\n' ? 'n' : c);
  }
  return bytes;
}

TEST_F(Robustness, WhateverVekDoesTheResultIsTheDocumentedOne) {
  // Megabytes of rows after a valid header: every tenth client installed.
  std::string rows = "GLOBAL NAME X\nWS_ID KIND SEQ STATUS\n";
  std::string unlisted_messages;
  std::string unlisted;
  for (int n = 0; rows.size() < 5 * 1024 * 1024; ++n) {
    char row[80];
    bool installed = n % 10 == 0;
    std::snprintf(row, sizeof row, "WS%06d WS %d %s ......................\n", n, n,
                  installed ? "INRU" : "PEND");
    rows += row;
    std::string client = "WS" + std::string(row + 2, 6);
    if (installed && n != 0 && n != 10) {
      unlisted_messages += not_listed(client);
      unlisted += client + "\n";
    }
  }
  // Long lines, NUL bytes, CR LF line ends and no final line end.
  const std::string long_line(100000, 'y');
  const std::string odd_output = "Global Name X\r\n" + std::string(100000, 'x') +
                                 "\r\nWS_ID A B STATUS\r\nWS0009\0 A B INRU\r\n"s + long_line +
                                 " A B INRU\r\nWS0001 A B INRU";
  const std::string capitals(100000, 'Y');

  enum Presence { Runs, NotExecutable, Missing };
  const std::string shown = not_installed("WS0003") + not_listed("WS0002");
  const struct {
    const char* what;
    Presence presence;
    std::string output;
    std::string then;
    std::string list;
    int result;
    std::string messages;
    std::string err;
    std::string list1;  // after a comparison: results 0 and 1
    std::string list2;
  } cases[] = {
      {"prints nothing", Runs, "", "", kList, 2, kNoObject, "", "", ""},
      {"prints nothing and fails", Runs, "", "exit 1", kList, 2, kNoObject, "", "", ""},
      {"prints garbage", Runs, garbage(65536, true), "", kList, 2, kNoObject, "", "", ""},
      {"prints a megabyte of garbage without a line end", Runs, garbage(1 << 20, false), "", kList,
       2, kNoObject, "", "", ""},
      {"prints the table, then fails", Runs, kTable, "exit 3", kList, 1, shown, "", "WS0003\n",
       "WS0002\n"},
      {"prints the table, then is killed", Runs, kTable, "kill -9 $$", kList, 1, shown, "",
       "WS0003\n", "WS0002\n"},
      {"prints the table and megabytes on standard error", Runs, kTable,
       "/usr/bin/head -c 5000000 /dev/zero >&2", kList, 1, shown, "", "WS0003\n", "WS0002\n"},
      {"prints megabytes of rows", Runs, rows, "", "WS000000\nWS000010\nZZ\n", 1,
       not_installed("ZZ") + unlisted_messages, "", "ZZ\n", unlisted},
      {"prints long lines, NUL bytes and CR LF", Runs, odd_output, "", kList, 1,
       not_installed("WS0003") + not_listed("WS0009\0"s) + not_listed(capitals), "", "WS0003\n",
       "WS0009\0\n"s + capitals + "\n"},
      {"is not executable", NotExecutable, kTable, "", kList, 2, kNoObject, kNotFound, "", ""},
      {"is missing", Missing, "", "", kList, 2, kNoObject, kNotFound, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("vek ") + c.what);
    vek_printing(c.output, c.then);
    if (c.presence == NotExecutable)
      chmod(path("bin/vek").c_str(), 0644);
    if (c.presence == Missing)
      std::remove(path("bin/vek").c_str());
    put("l1.lst", c.list);
    put("l2.lst", kOldList2);
    ProgramRun r = vornik({"X,l1.lst,l2.lst"});
    EXPECT_EQ(r.exit_code, c.result);
    EXPECT_TRUE(r.out == calculating("X") + c.messages) << r.out.substr(0, 300);
    EXPECT_EQ(r.err, c.err);
    if (c.result == 2) {  // the list files stay as they were
      EXPECT_EQ(got("l1.lst"), c.list);
      EXPECT_TRUE(got("l2.lst") == kOldList2);
    } else {
      EXPECT_EQ(got("l1.lst"), c.list1);
      EXPECT_TRUE(got("l2.lst") == c.list2);
    }
    EXPECT_EQ(calls().size(), c.presence == Runs ? 1u : 0u);
  }
}

}  // namespace
