// vornik with its applet against whatever it may be handed, run as a user
// runs it in a fresh folder with a test double of vek on PATH: argument
// strings at the 255-character bound and full of quotes and shell
// metacharacters, list files of every shape, and a vek that prints nothing,
// garbage or megabytes, fails, or is missing. Whatever comes, the result is
// the documented one, nothing runs but vek, and no file in the folder changes
// but the two list files: the temporary files are gone afterwards.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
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
  // the work folder but the files `skipped` names (the list files).
  Listing listing(const std::set<std::string>& skipped) {
    Listing result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(work_)) {
      std::string name = entry.path().lexically_relative(work_).string();
      if (skipped.count(name) != 0)
        continue;
      struct stat st;
      lstat(entry.path().c_str(), &st);
      std::string kind = S_ISDIR(st.st_mode)    ? "folder"
                         : S_ISLNK(st.st_mode)  ? "link to " + read_link(entry.path())
                         : S_ISFIFO(st.st_mode) ? "fifo"
                         : S_ISSOCK(st.st_mode) ? "socket"
                         : S_ISREG(st.st_mode)  ? "file"
                                                : "device " + std::to_string(st.st_rdev);
      char description[128];
      std::snprintf(description, sizeof description, " %lld bytes, mode %o, time %lld.%09ld",
                    static_cast<long long>(st.st_size), static_cast<unsigned>(st.st_mode & 07777),
                    static_cast<long long>(st.st_mtim.tv_sec), st.st_mtim.tv_nsec);
      result[name] = kind + description;
    }
    return result;
  }
  static std::string read_link(const std::filesystem::path& link) {
    std::error_code ignored;
    return std::filesystem::read_symlink(link, ignored).string();
  }

  // Runs vornik in the work folder and checks that nothing there changed but
  // the two list files: no file made, none left behind, none touched.
  ProgramRun vornik(std::vector<std::string> operands, const std::string& file1 = "l1.lst",
                    const std::string& file2 = "l2.lst", RunSettings settings = {}) {
    std::filesystem::remove_all(path("calls"));
    mkdir(path("calls").c_str(), 0755);
    chmod(path("calls").c_str(), 0777);  // a vek started as another user records too
    Listing before = listing({file1, file2});
    operands.insert(operands.begin(), "vornik");
    settings.directory = work_;
    settings.environment = {"PATH=" + path("bin") + ":/usr/bin:/bin"};
    ProgramRun run = run_program(program_, operands, settings);
    EXPECT_EQ(listing({file1, file2}), before) << "a file besides the list files changed";
    return run;
  }

  void put(const std::string& name, const std::string& bytes) {
    write_bytes(work_ + "/" + name, bytes);
  }
  std::string got(const std::string& name) { return read_bytes(work_ + "/" + name); }
  bool exists(const std::string& name) { return file_exists(work_ + "/" + name); }

  // Runs vornik with `name` as list file 1 and then as list file 2, beside a
  // plain list file, and expects it refused before anything is made or
  // started: nothing in the folder changes, the named thing included.
  void expect_refused(const std::string& name, const std::string& reason) {
    for (bool first : {true, false}) {
      SCOPED_TRACE(name + (first ? " as list file 1" : " as list file 2"));
      put("l1.lst", kList);
      put("l2.lst", kOldList2);
      RunSettings settings;
      settings.time_limit = 20;  // an open that waits on a FIFO ends here
      ProgramRun r =
          vornik({first ? "X," + name + ",l2.lst" : "X,l1.lst," + name}, "", "", settings);
      EXPECT_EQ(r.exit_code, 8);
      EXPECT_EQ(r.out, "");
      EXPECT_EQ(r.err, "vornik: list file " + name + " " + reason + "\n");
      EXPECT_EQ(calls(), Calls{});
    }
  }

  // Starts vornik in the work folder with standard output on `output` (-1:
  // closed), standard input empty and standard error into the file "err".
  pid_t start_vornik(const std::string& operands, int output) {
    std::remove(path("err").c_str());
    std::string search = "PATH=" + path("bin") + ":/usr/bin:/bin";
    std::string error_file = path("err");
    pid_t child = fork();
    if (child == 0) {
      int input = open("/dev/null", O_RDONLY | O_CLOEXEC);
      int error = open(error_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (input < 0 || error < 0 || dup2(input, 0) < 0 || dup2(error, 2) < 0)
        _exit(126);
      if (output >= 0 ? dup2(output, 1) < 0 : close(1) != 0)
        _exit(126);
      // Default actions, as from a shell, whatever the test program inherited;
      // no core file from a signal that ends vornik before the interpreter
      // is there to catch it.
      for (int sig = 1; sig < NSIG; ++sig)
        signal(sig, SIG_DFL);
      struct rlimit no_core = {0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      if (chdir(work_.c_str()) != 0 || putenv(search.data()) != 0)
        _exit(126);
      execl(program_.c_str(), "vornik", operands.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return child;
  }
  // The exit code, 128 + the signal when a signal ended it.
  static int wait_for(pid_t child) {
    int status = 0;
    while (waitpid(child, &status, 0) < 0) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::string work_;
  std::string program_ = VORNIK_PATH;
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
// counts as not shown, and the list files stay as they were. The failed
// redirection's rc is 1, as vek's for an object not in the catalog, and the
// applet sees only the rc: the warning is given.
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
      // Exit status 1 is vek's answer for an object not in the catalog: it
      // ran and did not show the object, whatever it printed; any other
      // failure gives no warning.
      {"prints nothing and ends with 1", Runs, "", "exit 1", kList, 2, kNoObject,
       "vornik: vek ended with exit code 1\n", "", ""},
      {"prints the table, then ends with 1", Runs, kTable, "exit 1", kList, 2, kNoObject,
       "vornik: vek ended with exit code 1\n", "", ""},
      {"prints nothing and ends with 3", Runs, "", "exit 3", kList, 2, "",
       "vornik: vek ended with exit code 3\n", "", ""},
      {"prints garbage", Runs, garbage(65536, true), "", kList, 2, kNoObject, "", "", ""},
      {"prints a megabyte of garbage without a line end", Runs, garbage(1 << 20, false), "", kList,
       2, kNoObject, "", "", ""},
      // A report from a vek that failed is no report, however whole it looks;
      // what vek said on its standard error is passed on, and the warning
      // that vek did not show the object is not given.
      {"prints the table, then fails", Runs, kTable, "echo lost the server >&2; exit 3", kList, 2,
       "", "lost the server\n", "", ""},
      {"prints the table, then is killed", Runs, kTable, "kill -9 $$", kList, 2, "",
       "vornik: vek was ended by signal 9 (Killed)\n", "", ""},
      {"prints the table and megabytes on standard error", Runs, kTable,
       "/usr/bin/head -c 5000000 /dev/zero >&2", kList, 1, shown, "", "WS0003\n", "WS0002\n"},
      {"prints megabytes of rows", Runs, rows, "", "WS000000\nWS000010\nZZ\n", 1,
       not_installed("ZZ") + unlisted_messages, "", "ZZ\n", unlisted},
      {"prints long lines, NUL bytes and CR LF", Runs, odd_output, "", kList, 1,
       not_installed("WS0003") + not_listed("WS0009\0"s) + not_listed(capitals), "", "WS0003\n",
       "WS0009\0\n"s + capitals + "\n"},
      {"is not executable", NotExecutable, kTable, "", kList, 2, "", kNotFound, "", ""},
      {"is missing", Missing, "", "", kList, 2, "", kNotFound, "", ""},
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

// Whatever is not a regular file is no list file: the old run hung on a
// FIFO, and erased a device node to put a plain file in its place.
TEST_F(Robustness, ListFilesThatAreNoFilesAreRefusedBeforeAnythingIsWritten) {
  ASSERT_EQ(mkfifo((work_ + "/fifo.lst").c_str(), 0644), 0);
  ASSERT_EQ(mkdir((work_ + "/folder.lst").c_str(), 0755), 0);
  ASSERT_EQ(symlink("/dev/null", (work_ + "/null.lst").c_str()), 0);
  int sock = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s/socket.lst", work_.c_str());
  ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  close(sock);
  for (const char* name : {"fifo.lst", "folder.lst", "null.lst", "socket.lst"})
    expect_refused(name, "is not a regular file");
}

TEST_F(Robustness, DeviceNodesAsListFilesAreRefused) {
  if (mknod((work_ + "/mynull").c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0)
    GTEST_SKIP() << "no device node can be made here (mknod needs root): " << std::strerror(errno);
  expect_refused("mynull", "is not a regular file");
}

// Every QXTEMP name a link to a path of the attacker's choice, or a file an
// interrupted run left: nothing is written through a link, no name is used
// twice, and with none free the run ends with 8 instead of reading vek's
// report from its own standard input.
TEST_F(Robustness, TemporaryNamesThatAreTakenAreNeverWrittenThrough) {
  mkdir(path("chosen").c_str(), 0755);
  RunSettings forged;
  forged.input = "Global name X\nWS_ID KIND SEQ STATUS\nFORGED WS 1 INRU\n";
  for (bool links : {true, false}) {
    SCOPED_TRACE(links ? "links" : "files");
    for (int n = 0; n < 1000; ++n) {
      char name[16];
      std::snprintf(name, sizeof name, "QXTEMP.%03d", n);
      std::remove((work_ + "/" + name).c_str());
      if (links) {
        ASSERT_EQ(
            symlink(path("chosen/" + std::string(name)).c_str(), (work_ + "/" + name).c_str()), 0);
      } else {
        put(name, "left behind\n");
      }
    }
    put("l1.lst", kList);
    put("l2.lst", kOldList2);
    ProgramRun r = vornik({"X,l1.lst,l2.lst"}, "", "", forged);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, calculating("X"));
    EXPECT_EQ(r.err, "vornik: cannot create QXTEMP.???: every such name is taken\n");
    EXPECT_EQ(calls(), Calls{});

    // A few names free again: the run takes those.
    for (const char* name : {"QXTEMP.123", "QXTEMP.456", "QXTEMP.999"})
      std::remove((work_ + "/" + name).c_str());
    r = vornik({"X,l1.lst,l2.lst"}, "l1.lst", "l2.lst", forged);
    expect_differences(r, "X");
    EXPECT_EQ(got("l1.lst"), "WS0003\n");
    EXPECT_EQ(got("l2.lst"), "WS0002\n");
    EXPECT_TRUE(std::filesystem::is_empty(path("chosen")));
  }
}

// Twelve runs at a time in one folder, fifty after each other, each with an
// object and list files of its own, and all but 40 temporary names taken:
// no two runs ever share a temporary file, so every result is right.
TEST_F(Robustness, RunsSideBySideInOneFolderEachGetTheirOwnResult) {
  for (int n = 1; n < 960; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "QXTEMP.%03d", n);
    put(name, "left behind\n");
  }
  // vek shows the object NAME on the clients NAME_1 and NAME_2.
  vek_doing(
      "printf 'Global name %s\\nWS_ID KIND SEQ STATUS\\n%s_1 WS 1 INRU\\n%s_2 WS 2 INRU\\n' "
      "\"$2\" \"$2\" \"$2\"");
  constexpr int kRunners = 12;
  constexpr int kRuns = 50;
  std::set<std::string> lists;
  for (int t = 0; t < kRunners; ++t) {
    lists.insert("a" + std::to_string(t) + ".lst");
    lists.insert("b" + std::to_string(t) + ".lst");
  }
  Listing before = listing(lists);
  struct Outcome {
    ProgramRun run;
    std::string list1, list2;
  };
  std::vector<std::vector<Outcome>> outcomes(kRunners);
  std::vector<std::thread> runners;
  for (int t = 0; t < kRunners; ++t) {
    runners.emplace_back([this, t, &outcomes] {
      const std::string a = work_ + "/a" + std::to_string(t) + ".lst";
      const std::string b = work_ + "/b" + std::to_string(t) + ".lst";
      RunSettings settings;
      settings.directory = work_;
      settings.environment = {"PATH=" + path("bin") + ":/usr/bin:/bin"};
      for (int j = 0; j < kRuns; ++j) {
        // Appended: GCC 12 takes "O" + std::string for an overlapping copy.
        std::string object = "O";
        object += std::to_string(t) + 'X';
        object += std::to_string(j);
        write_bytes(a, object + "_1\nZZ\n");
        ProgramRun run = run_program(
            VORNIK_PATH,
            {"vornik", object + ",a" + std::to_string(t) + ".lst,b" + std::to_string(t) + ".lst"},
            settings);
        outcomes[t].push_back({run, read_bytes(a), read_bytes(b)});
      }
    });
  }
  for (std::thread& runner : runners)
    runner.join();
  int wrong = 0;
  for (int t = 0; t < kRunners; ++t) {
    for (int j = 0; j < kRuns; ++j) {
      std::string object = "O";
      object += std::to_string(t) + 'X';
      object += std::to_string(j);
      const Outcome& o = outcomes[t][j];
      bool right =
          o.run.exit_code == 1 &&
          o.run.out == calculating(object) + not_installed("ZZ") + not_listed(object + "_2") &&
          o.run.err.empty() && o.list1 == "ZZ\n" && o.list2 == object + "_2\n";
      if (!right && ++wrong <= 3)
        ADD_FAILURE() << "run " << j << " of runner " << t << ": exit " << o.run.exit_code << "\n"
                      << o.run.out << o.run.err;
    }
  }
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(listing(lists), before) << "a file besides the list files changed";
}

// The applet strips only blanks from its file names: a tab belongs to the
// name, and the file without it stays as it is.
TEST_F(Robustness, AListFileNameEndingInATabIsThatFileAndNoOther) {
  put("other", "keep\n");
  put("l1.lst", kList);
  put("other\t", kOldList2);
  ProgramRun r = vornik({"X,l1.lst,other\t"}, "l1.lst", "other\t");
  expect_differences(r, "X");
  EXPECT_EQ(got("other\t"), "WS0002\n");

  put("other\t", kList);
  r = vornik({"X,other\t,l2.lst"}, "other\t", "l2.lst");
  expect_differences(r, "X");
  EXPECT_EQ(got("other\t"), "WS0003\n");
}

// One file named as both list files ends up holding both lists, list file
// 1's first, as when each list was erased and written in turn.
TEST_F(Robustness, OneFileNamedAsBothListFilesGetsBothLists) {
  put("both.lst", kList);
  ProgramRun r = vornik({"X,both.lst,both.lst"}, "both.lst", "both.lst");
  expect_differences(r, "X");
  EXPECT_EQ(got("both.lst"), "WS0003\nWS0002\n");
}

// Names the interpreter keeps for the console are files here like any other:
// the list is read from the file, never from the terminal, and written there.
TEST_F(Robustness, ListFilesNamedLikeConsoleStreamsAreFilesInTheFolder) {
  const struct {
    const char* file1;
    const char* file2;
  } cases[] = {
      {"stdin", "stdout"}, {"<stdin>", "<stdout>"}, {"stderr", "<stderr>"}, {"STDIN", "Stdout"}};
  RunSettings settings;
  settings.input = "WS0009\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.file1) + " " + c.file2);
    put(c.file1, kList);
    put(c.file2, kOldList2);
    ProgramRun r =
        vornik({std::string("X,") + c.file1 + "," + c.file2}, c.file1, c.file2, settings);
    expect_differences(r, "X");
    EXPECT_EQ(got(c.file1), "WS0003\n");
    EXPECT_EQ(got(c.file2), "WS0002\n");
  }
}

// Clients by the thousand: vek shows WS00000 up to `shown`, every `step`th
// of them installed, and list file 1 holds WS`from` up to `to`; what the two
// list files hold after a run.
struct ClientSets {
  std::string output, list1, new_list1, new_list2;
};
ClientSets client_sets(int shown, int step, int from, int to) {
  ClientSets sets;
  sets.output = "GLOBAL NAME X\nWS_ID KIND SEQ STATUS\n";
  for (int n = 0; n < std::max(shown, to); ++n) {
    char client[16];
    std::snprintf(client, sizeof client, "WS%05d\n", n);
    bool installed = n < shown && n % step == 0;
    bool listed = n >= from && n < to;
    if (n < shown)
      sets.output += std::string(client, 7) + " WS 1 " + (installed ? "INRU" : "PEND") + "\n";
    if (listed)
      sets.list1 += client;
    if (listed && !installed)
      sets.new_list1 += client;
    if (installed && !listed)
      sets.new_list2 += client;
  }
  return sets;
}

// vornik ... | head -n 3, and vornik ... >&-: the messages are lost, the list
// files are complete. Thousands of messages outgrow the pipe's buffer.
TEST_F(Robustness, AStandardOutputClosedEarlyOrMissingCostsOnlyTheMessages) {
  const ClientSets sets = client_sets(5000, 2, 2500, 7500);
  vek_printing(sets.output);
  for (bool pipe_read_briefly : {true, false}) {
    SCOPED_TRACE(pipe_read_briefly ? "| head -n 3" : ">&-");
    put("l1.lst", sets.list1);
    put("l2.lst", kOldList2);
    Listing before = listing({"l1.lst", "l2.lst"});
    int ends[2] = {-1, -1};
    if (pipe_read_briefly) {
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);  // vornik must hold the writing end alone
    }
    pid_t child = start_vornik("X,l1.lst,l2.lst", ends[1]);
    if (pipe_read_briefly) {
      close(ends[1]);
      int lines = 0;
      char c;
      while (lines < 3 && read(ends[0], &c, 1) == 1)
        lines += c == '\n';
      close(ends[0]);
    }
    EXPECT_EQ(wait_for(child), 1);
    EXPECT_EQ(read_bytes(path("err")), "");
    EXPECT_TRUE(got("l1.lst") == sets.new_list1) << got("l1.lst").size() << " bytes";
    EXPECT_TRUE(got("l2.lst") == sets.new_list2) << got("l2.lst").size() << " bytes";
    EXPECT_EQ(listing({"l1.lst", "l2.lst"}), before);
  }
}

// A read-only list file is refused, as the PC's erase refuses it, before
// either list is touched; a list file keeps its permission bits, so a
// private list stays private, and a new one gets what a new file gets.
TEST_F(Robustness, AReadOnlyListFileIsRefusedAndEveryOtherKeepsItsPermissions) {
  // Found before anything runs: no message of the applet, no vek.
  for (const char* read_only : {"l1.lst", "l2.lst"}) {
    SCOPED_TRACE(read_only);
    put("l1.lst", kList);
    put("l2.lst", kOldList2);
    chmod((work_ + "/" + read_only).c_str(), 0444);
    ProgramRun r = vornik({"X,l1.lst,l2.lst"}, "", "");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "vornik: list file " + std::string(read_only) + " is read-only\n");
    EXPECT_EQ(calls(), Calls{});
    chmod((work_ + "/" + read_only).c_str(), 0644);
  }

  mode_t mask = umask(022);
  umask(mask);
  const struct {
    mode_t list1;  // 0: absent
    mode_t list2;
  } cases[] = {{0600, 0640}, {0604, 0660}, {0, 0}, {0755, 0200}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.list1) + " " + std::to_string(c.list2));
    std::remove((work_ + "/l1.lst").c_str());
    std::remove((work_ + "/l2.lst").c_str());
    if (c.list1 != 0) {
      put("l1.lst", kList);
      chmod((work_ + "/l1.lst").c_str(), c.list1);
      put("l2.lst", kOldList2);
      chmod((work_ + "/l2.lst").c_str(), c.list2);
    }
    ProgramRun r = vornik({"X,l1.lst,l2.lst"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(got("l2.lst"), c.list1 != 0 ? "WS0002\n" : "WS0001\nWS0002\n");
    EXPECT_EQ(permission_bits(work_ + "/l1.lst"), c.list1 != 0 ? c.list1 : 0666 & ~mask);
    EXPECT_EQ(permission_bits(work_ + "/l2.lst"), c.list2 != 0 ? c.list2 : 0666 & ~mask);
  }
}

// List files in a folder the user cannot write: the old run found erase
// failing and appended to the old lists, with result 1 and no word. The
// folder is named before vek runs.
TEST_F(Robustness, ListFilesInAFolderTheUserCannotWriteAreRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "running vornik as nobody needs root";
  // nobody must reach the program, vek and the work folder, not the lists'.
  std::filesystem::copy_file(VORNIK_PATH, path("bin/vornik"));
  program_ = path("bin/vornik");
  chmod(folder_.c_str(), 0755);
  chmod(work_.c_str(), 0777);
  mkdir((work_ + "/locked").c_str(), 0755);
  put("locked/l1.lst", kList);
  put("locked/l2.lst", kOldList2);
  // The lists themselves are nobody's: only the folder is in the way.
  for (const char* list : {"/locked/l1.lst", "/locked/l2.lst"})
    ASSERT_EQ(chown((work_ + list).c_str(), 65534, 65534), 0);
  RunSettings nobody;
  nobody.user = 65534;
  ProgramRun r = vornik({"X,locked/l1.lst,locked/l2.lst"}, "", "", nobody);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: cannot create files in folder locked: Permission denied\n");
  EXPECT_EQ(calls(), Calls{});

  // Run from a folder it cannot write, with its lists where it can: the
  // current folder is named, before vek runs.
  mkdir(path("open").c_str(), 0777);
  chmod(path("open").c_str(), 0777);
  write_bytes(path("open/l1.lst"), kList);
  ASSERT_EQ(chown(path("open/l1.lst").c_str(), 65534, 65534), 0);
  chmod(work_.c_str(), 0755);
  r = vornik({"X," + path("open/l1.lst") + "," + path("open/l2.lst")}, "", "", nobody);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, calculating("X"));
  EXPECT_EQ(r.err, "vornik: cannot create files in the current folder: Permission denied\n");
  EXPECT_EQ(calls(), Calls{});
  EXPECT_EQ(read_bytes(path("open/l1.lst")), kList);
  EXPECT_FALSE(file_exists(path("open/l2.lst")));
}

// Every request to end that can be caught, while vek runs: the interpreter
// ends the program, and the temporary files go with it; the list files stay.
// The file-size limit's signal is ignored: the run goes on.
TEST_F(Robustness, AnInterruptWhileVekRunsLeavesNothingBehind) {
  // vek says that it runs, then waits until the test lets it go on (20 s at
  // most: a vornik that did not wait for it must not leave it behind for ever).
  vek_printing(kTable, ": >'" + path("running") + "'\nn=0\nwhile [ ! -e '" + path("go-on") +
                           "' ] && [ $n -lt 2000 ]; do sleep 0.01; n=$((n + 1)); done");
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ}) {
    SCOPED_TRACE(sig);
    std::remove(path("running").c_str());
    std::remove(path("go-on").c_str());
    put("l1.lst", kList);
    put("l2.lst", kOldList2);
    Listing before = listing({});
    int output = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t child = start_vornik("X,l1.lst,l2.lst", output);
    close(output);
    for (int wait = 0; wait < 2000 && !file_exists(path("running")); ++wait)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(file_exists(path("running")));
    kill(child, sig);
    write_bytes(path("go-on"), "");
    if (sig == SIGXFSZ) {
      EXPECT_EQ(wait_for(child), 1);
      EXPECT_EQ(read_bytes(path("err")), "");
      EXPECT_EQ(got("l1.lst"), "WS0003\n");
      continue;
    }
    EXPECT_EQ(wait_for(child), 256 - 4);  // the interpreter's -4
    EXPECT_EQ(read_bytes(path("out")), calculating("X"));
    EXPECT_TRUE(std::regex_search(read_bytes(path("err")), std::regex(": Program interrupted\n$")))
        << read_bytes(path("err"));
    EXPECT_EQ(listing({}), before);
  }
}

// Interrupts and the other requests to end at random moments over a whole
// run with 20,000 clients a side:
// each list file is found either as it was or completely rewritten, and no
// temporary file stays behind. INTERRUPTION_SEED=N repeats a run's moments.
TEST_F(Robustness, InterruptsAtRandomMomentsNeverLeaveAHalfWrittenList) {
  const ClientSets sets = client_sets(20000, 1, 10000, 30000);
  vek_printing(sets.output);
  auto start = [&] {
    put("l1.lst", sets.list1);
    put("l2.lst", kOldList2);
    int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    pid_t child = start_vornik("X,l1.lst,l2.lst", null);
    close(null);
    return child;
  };

  Listing before = listing({"l1.lst", "l2.lst"});
  auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(wait_for(start()), 1);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::steady_clock::now() - started)
                  .count();
  ASSERT_TRUE(got("l1.lst") == sets.new_list1);
  ASSERT_TRUE(got("l2.lst") == sets.new_list2);

  const char* given_seed = std::getenv("INTERRUPTION_SEED");
  unsigned seed = given_seed != nullptr
                      ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                      : std::random_device()();
  std::mt19937 random(seed);
  int interrupted = 0, rewritten = 0;
  for (int i = 0; i < 30; ++i) {
    long long delay = std::uniform_int_distribution<long long>(0, span)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ": after " +
                 std::to_string(delay) + " us");
    // Any request to end that can be caught does what an interrupt does.
    const int kEndings[] = {SIGINT,  SIGTERM, SIGHUP,    SIGQUIT, SIGUSR1,
                            SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGXCPU};
    int sig = kEndings[std::uniform_int_distribution<size_t>(0, std::size(kEndings) - 1)(random)];
    SCOPED_TRACE("signal " + std::to_string(sig));
    pid_t child = start();
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, sig);
    int code = wait_for(child);
    // Done, halted by the interpreter, or ended by the signal before the
    // interpreter was there to catch it (and before anything was made).
    EXPECT_TRUE(code == 1 || code == 256 - 4 || code == 128 + sig) << code;
    std::string list1 = got("l1.lst");
    std::string list2 = got("l2.lst");
    EXPECT_TRUE(list1 == sets.list1 || list1 == sets.new_list1) << list1.size() << " bytes";
    EXPECT_TRUE(list2 == kOldList2 || list2 == sets.new_list2) << list2.size() << " bytes";
    (list1 == sets.new_list1 ? rewritten : interrupted) += 1;
    EXPECT_EQ(listing({"l1.lst", "l2.lst"}), before);
  }
  std::printf("interrupts: 30 (seed %u), lists left as they were: %d, rewritten: %d\n", seed,
              interrupted, rewritten);
}

}  // namespace
