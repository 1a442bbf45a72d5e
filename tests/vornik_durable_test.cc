// vornik's list replacement against what a careful user meets on a real
// system: a power cut (the order of the flushes and the exchanges, as strace
// sees them), another program changing a list or creating a missing one
// while vek runs, read errors on list 1 and on vek's report, interrupts
// during the replacement, two runs on the same lists, and other users' links
// in shared folders. Exact standard output, standard error, exit codes and
// list files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/applet_messages.h"
#include "tests/vornik_kit.h"

namespace {

constexpr int kNobody = 65534;  // another user, for files and links of others

std::string differences() {
  return calculating("X") + not_installed("LS1") + not_listed("WS2");
}

class Durable : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    chmod(folder_.c_str(), 0755);
    work_ = path("work");
    mkdir(work_.c_str(), 0755);
    mkdir(path("bin").c_str(), 0755);
    write_bytes(path("report"), kReport);
    chmod(path("report").c_str(), 0644);
    vek_doing("");
  }

  // vek on PATH runs `before`, then prints the report.
  void vek_doing(const std::string& before) {
    write_bytes(path("bin/vek"), "#!/bin/sh\n" + before + "\n/bin/cat '" + path("report") + "'\n");
    chmod(path("bin/vek").c_str(), 0755);
  }

  RunSettings settings(RunSettings given = {}) {
    if (given.directory.empty())
      given.directory = work_;
    given.environment.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
    return given;
  }
  // For vornik run under strace.
  RunSettings traced() {
    RunSettings given;
    given.environment.push_back(leak_check_off());
    return settings(given);
  }
  ProgramRun vornik(const std::string& operands, RunSettings given = {},
                    const std::string& program = VORNIK_PATH) {
    return run_program(program, {"vornik", operands}, settings(given));
  }
  // The hooked vornik, with `environment` for its hook.
  ProgramRun hooked(const std::string& operands, const std::vector<std::string>& environment) {
    RunSettings given;
    given.environment = environment;
    return vornik(operands, given, HOOKED_VORNIK_PATH);
  }

  // Stops the hooked vornik at `step`, runs `meanwhile` while it is stopped,
  // and lets it go on.
  ProgramRun run_stopped_at(const std::string& step, const std::string& operands,
                            const std::function<void(pid_t)>& meanwhile,
                            const std::vector<std::string>& environment = {}) {
    std::string out = path("hooked-out"), err = path("hooked-err");
    std::vector<std::string> variables = environment;
    variables.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
    variables.push_back("VORNIK_TEST_SIGNAL=" + std::to_string(SIGSTOP));
    variables.push_back("VORNIK_TEST_STEP=" + step);
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    pid_t child = start_program(HOOKED_VORNIK_PATH, {"vornik", operands}, work_, o, variables, e);
    close(o);
    close(e);
    int status = 0;
    waitpid(child, &status, WUNTRACED);
    if (WIFSTOPPED(status)) {
      meanwhile(child);
      kill(child, SIGCONT);
      waitpid(child, &status, 0);
    } else {
      ADD_FAILURE() << "the hooked vornik never came to " << step;
    }
    ProgramRun run;
    run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.out = read_bytes(out);
    run.err = read_bytes(err);
    return run;
  }

  // Runs `action` as another user, in a child process, and expects it to succeed.
  static void as_other_user(const std::function<bool()>& action) {
    pid_t child = fork();
    if (child == 0) {
      if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
        _exit(2);
      _exit(action() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }

  void put(const std::string& name, const std::string& bytes) {
    write_bytes(work_ + "/" + name, bytes);
  }
  std::string got(const std::string& name) { return read_bytes(work_ + "/" + name); }

  // The QXTEMP files in the work folder.
  std::vector<std::string> temporaries() { return temporaries_in(work_); }

  static bool root() { return geteuid() == 0; }

  std::string work_;
};

// True once the process `waiter` waits for a lock (/proc/locks shows it
// blocked); false, with `*ended`, when it ends first.
bool waits_for_lock(pid_t waiter, bool* ended) {
  // Each waiter behind the first is shown one blank further in.
  std::regex blocked("[0-9]+: +-> FLOCK +ADVISORY +WRITE " + std::to_string(waiter) + " .*");
  *ended = false;
  for (int turn = 0; turn < 4000; ++turn) {
    for (const std::string& line : lines_of(read_bytes("/proc/locks"))) {
      if (std::regex_match(line, blocked))
        return true;
    }
    int status = 0;
    if (waitpid(waiter, &status, WNOHANG) == waiter) {
      *ended = true;
      return false;
    }
    usleep(5000);
  }
  return false;
}

// ---------------------------------------------------------------------------
// Durable before visible.

// After a power cut each list is its old contents or its new ones: each new
// list is on the disk before it takes its list's name, and the folder's
// names go to the disk after the exchanges. strace shows the order.
TEST_F(Durable, EachNewListIsFlushedBeforeItsExchangeAndTheFolderAfter) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  ProgramRun r = run_program(
      "/usr/bin/strace",
      {"strace", "-f", "-y", "-qq", "-e", "trace=fdatasync,fsync,renameat2,renameat,rename", "-o",
       path("trace"), VORNIK_PATH, "X,l1.lst,l2.lst"},
      traced());
  ASSERT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, differences());
  EXPECT_EQ(got("l1.lst"), kNewList1);
  EXPECT_EQ(got("l2.lst"), kNewList2);

  std::vector<std::string> trace = lines_of(read_bytes(path("trace")));
  const std::regex exchange(
      ".*renameat2\\(AT_FDCWD<[^>]*>, \"(QXTEMP\\.[0-9]{3})\", AT_FDCWD<[^>]*>, \"(l[12]\\.lst)\", "
      "RENAME_EXCHANGE\\) += 0");
  const std::regex flushed(".*f(data)?sync\\([0-9]+<" + work_ + "/(QXTEMP\\.[0-9]{3})>\\) += 0");
  const std::regex folder_flushed(".*fsync\\([0-9]+<" + work_ + ">\\) += 0");
  std::vector<std::string> flushed_so_far, exchanged;
  size_t last_exchange = 0, folder_flush = 0;
  for (size_t i = 0; i < trace.size(); ++i) {
    std::smatch m;
    if (std::regex_match(trace[i], m, flushed)) {
      flushed_so_far.push_back(m[2]);
    } else if (std::regex_match(trace[i], m, exchange)) {
      EXPECT_NE(std::find(flushed_so_far.begin(), flushed_so_far.end(), m[1].str()),
                flushed_so_far.end())
          << m[1] << " took the place of " << m[2] << " before it was flushed";
      exchanged.push_back(m[2]);
      last_exchange = i + 1;
    } else if (std::regex_match(trace[i], folder_flushed)) {
      folder_flush = i + 1;
    }
  }
  EXPECT_EQ(exchanged, (std::vector<std::string>{"l1.lst", "l2.lst"})) << read_bytes(path("trace"));
  EXPECT_GT(folder_flush, last_exchange) << "the folder is not flushed after the exchanges:\n"
                                         << read_bytes(path("trace"));
}

// A flush that fails is a write that failed: nothing is replaced.
TEST_F(Durable, AFlushThatFailsLeavesBothListsAsTheyWere) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  ProgramRun r = hooked("X,l1.lst,l2.lst", {"VORNIK_TEST_FAIL=flush_file#1"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, differences());
  EXPECT_EQ(r.err, "vornik: cannot write list file l1.lst: Input/output error\n");
  EXPECT_EQ(got("l1.lst"), kList1);
  EXPECT_EQ(got("l2.lst"), kOldList2);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// The folder cannot be written to the disk after the exchanges: a power cut
// could still bring back the old names. The run says which list holds what,
// keeps the old contents beside each list, and does not end as a clean run.
TEST_F(Durable, ARefusedFolderFlushIsNoCleanResult) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  ProgramRun r = hooked("X,l1.lst,l2.lst", {"VORNIK_TEST_FAIL=flush_folder#1"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, differences());
  std::smatch m;
  ASSERT_TRUE(std::regex_match(
      r.err, m,
      std::regex("vornik: cannot write the current folder to the disk: Input/output error\n"
                 "vornik: list file l1\\.lst holds its new contents, and (QXTEMP\\.[0-9]{3}) its "
                 "old ones, which a power cut could still bring back under its name\n"
                 "vornik: list file l2\\.lst holds its new contents, and (QXTEMP\\.[0-9]{3}) its "
                 "old ones, which a power cut could still bring back under its name\n")))
      << r.err;
  EXPECT_EQ(got("l1.lst"), kNewList1);
  EXPECT_EQ(got("l2.lst"), kNewList2);
  EXPECT_EQ(got(m[1]), kList1);
  EXPECT_EQ(got(m[2]), kOldList2);
}

// A missing list 2 named like a temporary file, the other names of the
// pattern all taken: no file of the run ever takes the list's name; with no
// name left the run ends before vek runs, and touches nothing.
TEST_F(Durable, NoFileOfTheRunTakesAMissingListsName) {
  put("l1.lst", kList1);
  for (int n = 0; n < 1000; ++n) {
    char name[16];
    snprintf(name, sizeof name, "QXTEMP.%03d", n);
    if (n != 500)
      put(name, "another program's\n");
  }
  ProgramRun r = vornik("X,l1.lst,QXTEMP.500");
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: cannot create QXTEMP.???: every such name is taken\n");
  EXPECT_EQ(got("l1.lst"), kList1);
  EXPECT_FALSE(std::filesystem::exists(work_ + "/QXTEMP.500"));
  EXPECT_EQ(temporaries().size(), 999u);
}

// ---------------------------------------------------------------------------
// What another program changed is never replaced.

// Another program writes to a list while vek runs: the run ends with 8 and
// both lists stay as that program left them.
TEST_F(Durable, AListChangedWhileVekRunsIsLeftAsTheOtherProgramLeftIt) {
  const struct {
    const char* list;
    const char* append;
  } cases[] = {{"l1.lst", "WS9"}, {"l2.lst", "more"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.list);
    put("l1.lst", kList1);
    put("l2.lst", kOldList2);
    vek_doing(std::string("echo ") + c.append + " >>'" + work_ + "/" + c.list + "'");
    ProgramRun r = vornik("X,l1.lst,l2.lst");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, calculating("X"));
    EXPECT_EQ(r.err, std::string("vornik: list file ") + c.list +
                         " changed while vornik ran; both lists were left as they were\n");
    EXPECT_EQ(got("l1.lst"), kList1 + std::string(c.list == std::string("l1.lst") ? "WS9\n" : ""));
    EXPECT_EQ(got("l2.lst"),
              kOldList2 + std::string(c.list == std::string("l2.lst") ? "more\n" : ""));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// Another program edits a list just before the first exchange, after the
// last look: appends to it in place, or saves it anew by rename as editors
// do. The old list is looked at again once the lists are exchanged, the
// exchanges are undone, and both lists are as that program left them; the
// program's new file is never taken for the old contents.
TEST_F(Durable, AnEditHeldAtTheExchangeIsUndoneAndNeverParked) {
  const std::string changed = " changed while vornik ran; both lists were left as they were\n";
  const std::string saved =
      " was saved anew by another program while vornik ran; that program's file was left in its "
      "place, and both lists as they were\n";
  const struct {
    const char* list;
    bool by_rename;
    const char* added;
    std::string message;
  } cases[] = {
      {"l1.lst", false, "WS9\n", changed},
      {"l2.lst", false, "more\n", changed},
      {"l1.lst", true, "WS9\n", saved},
      {"l2.lst", true, "more\n", saved},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.list) + (c.by_rename ? " by rename" : " in place"));
    put("l1.lst", kList1);
    put("l2.lst", kOldList2);
    const std::string list = work_ + "/" + c.list;
    const std::string edited = read_bytes(list) + c.added;
    ProgramRun r = run_stopped_at("exchange_files#1", "X,l1.lst,l2.lst", [&](pid_t) {
      if (c.by_rename) {
        write_bytes(list + ".new", edited);
        ASSERT_EQ(rename((list + ".new").c_str(), list.c_str()), 0);
      } else {
        int fd = open(list.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, c.added, strlen(c.added)), static_cast<ssize_t>(strlen(c.added)));
        close(fd);
      }
    });
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, differences());
    EXPECT_EQ(r.err, std::string("vornik: list file ") + c.list + c.message);
    EXPECT_EQ(got(c.list), edited);
    EXPECT_EQ(got("l1.lst"), c.list == std::string("l1.lst") ? edited : kList1);
    EXPECT_EQ(got("l2.lst"), c.list == std::string("l2.lst") ? edited : kOldList2);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// List 1 is missing when the run looks; another user creates it in the
// shared folder after that and removes it again while vek runs. The run
// never reads that user's file: its list 1 is an empty list.
TEST_F(Durable, AListMissingWhenCheckedIsNeverReadFromAnotherUsersFile) {
  if (!root())
    GTEST_SKIP() << "creating the file as another user needs root";
  chmod(work_.c_str(), 01777);
  put("l2.lst", kOldList2);
  vek_doing("rm -f '" + work_ + "/l1.lst'");
  // The first file made is the one that tries the folder for the missing
  // list; the second is vek's report, made just before vek runs.
  ProgramRun r = run_stopped_at("create_new_file#2", "X,l1.lst,l2.lst", [&](pid_t) {
    as_other_user([&] {
      write_bytes(work_ + "/l1.lst", "EVIL\nWS1\n");
      return true;
    });
  });
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.out, calculating("X") + not_listed("WS1") + not_listed("WS2"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(got("l1.lst"), "");
  EXPECT_EQ(got("l2.lst"), "WS1\nWS2\n");
}

// ---------------------------------------------------------------------------
// A read error is never the end of a file.

// A failing disk: every read of list 1 after the first fails.
TEST_F(Durable, AReadErrorOnList1EndsTheRunWithBothListsUntouched) {
  std::string list;
  for (int n = 0; n < 5000; ++n)
    list += "LS" + std::to_string(10000 + n) + "\n";
  put("l1.lst", list);
  put("l2.lst", kOldList2);
  ProgramRun r =
      run_program("/usr/bin/strace",
                  {"strace", "-f", "-qq", "-o", "/dev/null", "-P", work_ + "/l1.lst", "-e",
                   "trace=read,pread64", "-e", "inject=read,pread64:error=EIO:when=2+", VORNIK_PATH,
                   "X," + work_ + "/l1.lst,l2.lst"},
                  traced());
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: cannot read list file " + work_ + "/l1.lst: Input/output error\n");
  EXPECT_TRUE(got("l1.lst") == list);
  EXPECT_EQ(got("l2.lst"), kOldList2);
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// vek's report cannot be read: a read fails (EIO, from the host layer; list
// 1 is absent, so the first read is the report's), or vek put a folder
// where its report was to be, where every read fails. The run ends with 2, the result of a vek that
// failed, says why, and gives no warning that the object was not shown.
TEST_F(Durable, AReportThatCannotBeReadEndsTheRunWith2) {
  const struct {
    const char* what;
    bool injected;
    std::string vek;
    std::string err;
  } cases[] = {
      {"every read fails", true, "",
       "vornik: cannot read vek's report in QXTEMP\\.[0-9]{3}: Input/output error\n"},
      {"a folder in its place", false,
       "out=$(readlink /proc/$$/fd/1); rm -f \"$out\"; mkdir \"$out\"; exit 0",
       "vornik: cannot read vek's report in QXTEMP\\.[0-9]{3}: Is a directory\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    vek_doing(c.vek);
    std::remove((work_ + "/l1.lst").c_str());  // no reads of list 1
    put("l2.lst", kOldList2);
    RunSettings bounded;
    bounded.time_limit = 20;  // a scan that spins ends here
    RunSettings failing = bounded;
    failing.environment = {"VORNIK_TEST_FAIL=read_at#1"};
    ProgramRun r = c.injected ? vornik("X,l1.lst,l2.lst", failing, HOOKED_VORNIK_PATH)
                              : vornik("X,l1.lst,l2.lst", bounded);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, calculating("X"));
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    EXPECT_FALSE(file_exists(work_ + "/l1.lst"));
    EXPECT_EQ(got("l2.lst"), kOldList2);
    for (const std::string& name : temporaries())  // only the folder vek made
      std::filesystem::remove_all(work_ + "/" + name);
  }
}

// ---------------------------------------------------------------------------
// One outcome, one result.

// An interrupt before the replacement ends the run as interrupted, with both
// lists untouched; one that comes once the replacement has begun lets it
// finish, and the result is the one that tells what the run did.
TEST_F(Durable, AnInterruptDuringTheReplacementEndsWithTheResultOfTheListsOnDisk) {
  const struct {
    const char* step;
    int exit_code;
    bool replaced;
  } cases[] = {
      {"create_new_file#3", 256 - 4, false},  // the new list 1 is being made
      {"exchange_files#1", 1, true},
      {"exchange_files#2", 1, true},
      {"flush_folder#1", 1, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    put("l1.lst", kList1);
    put("l2.lst", kOldList2);
    ProgramRun r = hooked("X,l1.lst,l2.lst", {"VORNIK_TEST_SIGNAL=" + std::to_string(SIGINT),
                                              std::string("VORNIK_TEST_STEP=") + c.step});
    EXPECT_EQ(r.exit_code, c.exit_code);
    if (c.replaced) {
      EXPECT_EQ(r.out, differences());
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(got("l1.lst"), kNewList1);
      EXPECT_EQ(got("l2.lst"), kNewList2);
    } else {
      EXPECT_EQ(r.out, calculating("X"));
      EXPECT_TRUE(std::regex_search(r.err, std::regex("Program interrupted\n$"))) << r.err;
      EXPECT_EQ(got("l1.lst"), kList1);
      EXPECT_EQ(got("l2.lst"), kOldList2);
    }
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// The second exchange fails, and meanwhile another program has put a link
// to a file of its choosing where the first one's old contents lay: the
// rollback never puts that link in list 1's place.
TEST_F(Durable, TheRollbackPutsBackOnlyTheRunsOwnFiles) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  write_bytes(path("victim"), "victim's own\n");
  ProgramRun r =
      run_stopped_at("exchange_files#2", "X,l1.lst,l2.lst",
                     [&](pid_t) {
                       for (const std::string& name : temporaries()) {
                         std::string file = work_ + "/" + name;
                         if (read_bytes(file) == kList1) {  // list 1's old contents, exchanged out
                           ASSERT_EQ(rename(file.c_str(), path("moved").c_str()), 0);
                           ASSERT_EQ(symlink(path("victim").c_str(), file.c_str()), 0);
                         }
                       }
                     },
                     {"VORNIK_TEST_FAIL=exchange_files#2"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_TRUE(std::regex_match(
      r.err,
      std::regex("vornik: cannot replace l2\\.lst with QXTEMP\\.[0-9]{3}: Input/output error\n"
                 "vornik: cannot put list file l1\\.lst back: QXTEMP\\.[0-9]{3} is no longer its "
                 "old contents; it keeps its new contents\n")))
      << r.err;
  struct stat st;
  ASSERT_EQ(lstat((work_ + "/l1.lst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(got("l1.lst"), kNewList1);
  EXPECT_EQ(got("l2.lst"), kOldList2);
  EXPECT_EQ(read_bytes(path("victim")), "victim's own\n");
}

// The lists' folder is held from the check on: a folder put in its place on
// the path meanwhile (here a link to a copy of it, new lists and all, just
// before the first exchange) never receives the exchange, which is made in
// the folder the lists were checked in.
TEST_F(Durable, TheExchangeIsMadeInTheFolderTheListsWereCheckedIn) {
  ASSERT_EQ(mkdir((work_ + "/lists").c_str(), 0755), 0);
  put("lists/l1.lst", kList1);
  put("lists/l2.lst", kOldList2);
  ProgramRun r = run_stopped_at("exchange_files#1", "X,lists/l1.lst,lists/l2.lst", [&](pid_t) {
    ProgramRun swap =
        shell("mv lists lists.real && cp -a lists.real copy && ln -s copy lists", work_);
    EXPECT_EQ(swap.exit_code, 0) << swap.err;
  });
  EXPECT_EQ(r.exit_code, 1) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, differences());
  EXPECT_EQ(got("lists.real/l1.lst"), kNewList1);
  EXPECT_EQ(got("lists.real/l2.lst"), kNewList2);
  EXPECT_EQ(names_in(work_ + "/lists.real"), "l1.lst\nl2.lst\n");
  EXPECT_EQ(got("copy/l1.lst"), kList1);
  EXPECT_EQ(got("copy/l2.lst"), kOldList2);
}

// A second run on the same lists waits until the first has replaced them,
// then works on what the first left: each result tells what its run did.
TEST_F(Durable, TwoRunsOnTheSameListsTakeTurns) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  pid_t second = -1;
  std::string second_out = path("second-out");
  ProgramRun first = run_stopped_at("exchange_files#1", "X,l1.lst,l2.lst", [&](pid_t) {
    int out = open(second_out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    second = start_program(VORNIK_PATH, {"vornik", "X,l1.lst,l2.lst"}, work_, out,
                           {"PATH=" + path("bin") + ":/usr/bin:/bin"});
    close(out);
    bool ended = false;
    EXPECT_TRUE(waits_for_lock(second, &ended));
    EXPECT_FALSE(ended) << "the second run went on while the first held the lists";
  });
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(first.out, differences());
  int status = 0;
  waitpid(second, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
  EXPECT_EQ(read_bytes(second_out),
            calculating("X") + not_installed("LS1") + not_listed("WS1") + not_listed("WS2"));
  EXPECT_EQ(got("l1.lst"), "LS1\n");
  EXPECT_EQ(got("l2.lst"), "WS1\nWS2\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// Thirty runs on one list 1 take turns, however many went first: the first
// one is held at its exchange until the other 29 all wait for its lock, and
// none of them is turned away.
TEST_F(Durable, ThirtyRunsAtOnceAllTakeTheirTurn) {
  put("l1.lst", kList1);
  put("l2.lst", kOldList2);
  std::vector<pid_t> others;
  ProgramRun first = run_stopped_at("exchange_files#1", "X,l1.lst,l2.lst", [&](pid_t) {
    for (int i = 0; i < 29; ++i) {
      int out = open(path("out" + std::to_string(i)).c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      others.push_back(start_program(VORNIK_PATH, {"vornik", "X,l1.lst,l2.lst"}, work_, out,
                                     {"PATH=" + path("bin") + ":/usr/bin:/bin"}));
      close(out);
    }
    for (pid_t other : others) {
      bool ended = false;
      EXPECT_TRUE(waits_for_lock(other, &ended));
      EXPECT_FALSE(ended) << "a run went on while the first held the lists";
    }
  });
  EXPECT_EQ(first.exit_code, 1) << first.err;
  EXPECT_EQ(first.out, differences());
  for (size_t i = 0; i < others.size(); ++i) {
    int status = 0;
    waitpid(others[i], &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << i << ": " << status;
    EXPECT_EQ(read_bytes(path("out" + std::to_string(i))),
              calculating("X") + not_installed("LS1") + not_listed("WS1") + not_listed("WS2"))
        << i;
  }
  EXPECT_EQ(got("l1.lst"), "LS1\n");
  EXPECT_EQ(got("l2.lst"), "WS1\nWS2\n");
  EXPECT_EQ(temporaries(), std::vector<std::string>{});
}

// A run waiting for another run's lock can be interrupted: it ends at once
// as interrupted, and the lists are the other run's to replace.
TEST_F(Durable, ARunWaitingForTheLockCanBeInterrupted) {
  // Every request to end that can be caught ends the wait, not an interrupt
  // alone: a quit, a user signal, a timer.
  for (int signal : {SIGINT, SIGQUIT, SIGUSR1, SIGALRM}) {
    SCOPED_TRACE(strsignal(signal));
    put("l1.lst", kList1);
    put("l2.lst", kOldList2);
    ProgramRun first = run_stopped_at("exchange_files#1", "X,l1.lst,l2.lst", [&](pid_t) {
      int err = open(path("second-err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      pid_t second = start_program(VORNIK_PATH, {"vornik", "X,l1.lst,l2.lst"}, work_, -1,
                                   {"PATH=" + path("bin") + ":/usr/bin:/bin"}, err);
      close(err);
      bool ended = false;
      ASSERT_TRUE(waits_for_lock(second, &ended)) << ended;
      kill(second, signal);
      int status = 0;
      waitpid(second, &status, 0);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 256 - 4) << status;
      EXPECT_TRUE(
          std::regex_search(read_bytes(path("second-err")), std::regex("Program interrupted\n$")))
          << read_bytes(path("second-err"));
    });
    EXPECT_EQ(first.exit_code, 1) << first.err;
    EXPECT_EQ(got("l1.lst"), kNewList1);
    EXPECT_EQ(got("l2.lst"), kNewList2);
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// Links as the kernel's rule for sticky folders has them.

// Whatever protected_symlinks says: a list named through a link that
// another user owns in a shared sticky folder is refused before vek runs,
// at the end of the name or on the way; the user's own link there is
// followed, and stays a link.
TEST_F(Durable, AnotherUsersLinkInASharedStickyFolderIsNeverFollowed) {
  if (!root())
    GTEST_SKIP() << "links of another user need root";
  const std::string shared = path("shared");
  mkdir(shared.c_str(), 01777);
  chmod(shared.c_str(), 01777);
  const std::string setting_file = "/proc/sys/fs/protected_symlinks";
  const std::string setting = read_bytes(setting_file);
  const struct {
    const char* what;
    bool others;       // the link is another user's
    std::string link;  // in the shared folder
    std::string target;
    std::string list2;  // as named to vornik, from the work folder
  } cases[] = {
      {"another user's link to a file", true, "al2", path("notes.txt"), "../shared/al2"},
      {"another user's link to a folder, on the way", true, "dir", work_, "../shared/dir/notes2"},
      {"the user's own link", false, "mine", path("notes.txt"), "../shared/mine"},
  };
  for (const char* protection : {"0\n", "1\n"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.what) + ", protected_symlinks " + protection);
      write_bytes(path("notes.txt"), "alice's notes\n");
      put("notes2", "more notes\n");
      put("l1.lst", kList1);
      std::string link = shared + "/" + c.link;
      std::remove(link.c_str());
      if (c.others)
        as_other_user([&] { return symlink(c.target.c_str(), link.c_str()) == 0; });
      else
        ASSERT_EQ(symlink(c.target.c_str(), link.c_str()), 0);
      // The setting is the machine's: changed for this one run only.
      bool set = std::system(("echo " + std::string(protection).substr(0, 1) + " >" + setting_file +
                              " 2>/dev/null")
                                 .c_str()) == 0;
      ProgramRun r = vornik("X,l1.lst," + c.list2);
      if (set)
        write_bytes(setting_file, setting);
      if (c.others) {
        EXPECT_EQ(r.exit_code, 8);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vornik: list file " + c.list2 +
                             " leads through another user's link in a shared sticky folder\n");
        EXPECT_EQ(got("l1.lst"), kList1);
        EXPECT_EQ(read_bytes(path("notes.txt")), "alice's notes\n");
        EXPECT_EQ(got("notes2"), "more notes\n");
      } else {
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(read_bytes(path("notes.txt")), kNewList2);
        struct stat st;
        EXPECT_EQ(lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode));
      }
      std::remove(link.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// True messages.

// Another user's list and a list on a read-only mount are not called
// read-only.
TEST_F(Durable, ListsThatCannotBeWrittenAreRefusedForTheirOwnReason) {
  if (!root())
    GTEST_SKIP() << "another user's run and a mount need root";
  const std::string disk = path("disk");
  mkdir(disk.c_str(), 0755);
  ASSERT_EQ(mount("tmpfs", disk.c_str(), "tmpfs", 0, "size=64k"), 0) << std::strerror(errno);
  write_bytes(disk + "/l1.lst", kList1);
  ASSERT_EQ(mount(nullptr, disk.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
  put("theirs.lst", kList1);
  chown((work_ + "/theirs.lst").c_str(), 1234, 1234);
  chmod((work_ + "/theirs.lst").c_str(), 0644);
  chmod(work_.c_str(), 0777);
  const struct {
    const char* what;
    std::string list1;
    int user;
    std::string err;
  } cases[] = {
      {"another user's 0644 list", "theirs.lst", kNobody,
       "vornik: list file theirs.lst belongs to another user or to a group not yours\n"},
      {"a list on a read-only mount", disk + "/l1.lst", -1,
       "vornik: list file " + disk + "/l1.lst is on a read-only file system\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RunSettings given;
    given.user = c.user;
    ProgramRun r = vornik("X," + c.list1 + ",l2.lst", given);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  umount2(disk.c_str(), MNT_DETACH);
  EXPECT_EQ(got("theirs.lst"), kList1);
}

// A folder whose file system makes files but refuses them permission bits
// (as some FUSE ones do; here the fault layer refuses them) is said for what
// it does, and for a missing list before vek runs: nothing is left behind.
TEST_F(Durable, PermissionsAFolderRefusesAreSaidBeforeVekRuns) {
  put("l1.lst", kList1);
  vek_doing("touch '" + path("vek-ran") + "'");
  for (const char* lists : {"X,l1.lst,l2.lst", "X,l2.lst,l1.lst"}) {
    SCOPED_TRACE(lists);
    ProgramRun r = hooked(lists, {"VORNIK_TEST_FAIL=set_permissions#1"});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "vornik: cannot give new files in the current folder their permissions: "
              "Input/output error\n");
    EXPECT_FALSE(std::filesystem::exists(path("vek-ran"))) << "vek ran";
    EXPECT_EQ(got("l1.lst"), kList1);
    EXPECT_FALSE(std::filesystem::exists(work_ + "/l2.lst"));
    EXPECT_EQ(temporaries(), std::vector<std::string>{});
  }
}

// "/?", as the PC's own programs are asked, answers as --help does.
TEST_F(Durable, SlashQuestionMarkShowsTheUsage) {
  ProgramRun help = vornik("--help");
  ProgramRun r = vornik("/?");
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, help.out);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(help.out.rfind("Usage: vornik ", 0), 0u) << help.out;
}

}  // namespace
