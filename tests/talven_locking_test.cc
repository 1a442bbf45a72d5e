// talven and the lock on the file it converts: two talven runs on one file,
// as xargs -P or two CI jobs would start them, convert it one after the
// other; a lock another program keeps is waited for, and said.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "tests/talven_kit.h"

namespace {

class Locking : public TalvenTest {};

// Made deterministic: the first run stops itself with the file read and
// locked, just before its first byte is written. The second must wait on the
// lock rather than read the file meanwhile.
TEST_F(Locking, ASecondRunWaitsForTheFirstOnesLock) {
  make("text.txt", "a  \r\nb\t\r\n\x1a", 0644);
  RunSettings stop_before_writing;
  stop_before_writing.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP)};
  pid_t first = start_program(HOOKED_TALVEN_PATH, {"talven", "-r", "-z", "text.txt"}, folder_, -1,
                              stop_before_writing.environment);
  int status = 0;
  ASSERT_EQ(waitpid(first, &status, WUNTRACED), first);
  ASSERT_TRUE(WIFSTOPPED(status));
  pid_t second = start_program(TALVEN_PATH, {"talven", "-r", "-z", "text.txt"}, folder_);
  // Bounded: the second run either comes to wait on the lock or ends.
  std::string wchan_path = "/proc/" + std::to_string(second) + "/wchan";
  bool waits_on_lock = false;
  bool ended = false;
  for (int i = 0; i < 1000 && !waits_on_lock && !ended; ++i) {
    std::string wchan = read_bytes(wchan_path);  // fcntl_setlk, or a locks_* wait
    waits_on_lock =
        wchan.find("setlk") != std::string::npos || wchan.find("lock") != std::string::npos;
    ended = waitpid(second, &status, WNOHANG) == second;
    if (!waits_on_lock && !ended)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(waits_on_lock) << (ended ? "the second run did not wait" : "no lock wait seen");
  kill(first, SIGCONT);
  waitpid(first, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (!ended) {
    waitpid(second, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  EXPECT_EQ(read_bytes(path("text.txt")), "a\nb\n");
  EXPECT_TRUE(has_old_date(path("text.txt")));
}

TEST_F(Locking, TwoRunsOnOneFileConvertItOneAfterTheOther) {
  std::string old_contents;
  const std::string line = "\tsome text, then blanks   \r\n";
  while (old_contents.size() + line.size() <= (64u << 20))
    old_contents += line;
  old_contents += "\x1a";
  std::string expected;
  const std::string converted_line = "        some text, then blanks\n";  // -t by default
  for (size_t i = 0; i + line.size() <= old_contents.size(); i += line.size())
    expected += converted_line;
  // One run alone tells how far apart the two starts may fall: the second
  // starts anywhere from together with the first to the end of its run, so
  // that its read meets every part of the first one's rewrite.
  make("big.txt", old_contents, 0644);
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_), &status, 0);
  long long span = std::chrono::duration_cast<std::chrono::microseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
  unsigned seed = std::random_device()();
  std::mt19937 random(seed);
  const int kTries = 20;
  int wrong = 0;
  for (int i = 0; i < kTries; ++i) {
    long long delay = std::uniform_int_distribution<long long>(0, span)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ", " +
                 std::to_string(delay) + " us apart");
    make("big.txt", old_contents, 0644);
    pid_t first = start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_);
    std::this_thread::sleep_for(std::chrono::microseconds(i == 0 ? 0 : delay));
    pid_t second = start_program(TALVEN_PATH, {"talven", "-r", "-z", "big.txt"}, folder_);
    int first_status = 0, second_status = 0;
    waitpid(first, &first_status, 0);
    waitpid(second, &second_status, 0);
    EXPECT_TRUE(WIFEXITED(first_status) && WEXITSTATUS(first_status) == 0);
    EXPECT_TRUE(WIFEXITED(second_status) && WEXITSTATUS(second_status) == 0);
    std::string now = read_bytes(path("big.txt"));
    if (now != expected) {
      ++wrong;
      ADD_FAILURE() << "converted file is " << now.size() << " bytes, " << expected.size()
                    << " expected";
    }
    EXPECT_TRUE(has_old_date(path("big.txt")));
  }
  std::printf("concurrent pairs: %d, files wrong: %d\n", kTries, wrong);
}

// Another program holds a POSIX lock on the file and keeps it. After a second
// of waiting talven says so, in one line, and waits on; an interrupt still
// ends the wait with the file untouched, and a lock let go lets the run
// convert it.
TEST_F(Locking, ALockHeldElsewhereIsSaidAfterASecond) {
  const std::string notice = "Another program holds a lock on x.txt; waiting until it lets go.\n";
  for (bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "let go");
    make("x.txt", "x  \n");
    // The holder: a child that locks the file and keeps the lock until its
    // pipe is closed.
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
      close(release[1]);
      int fd = open(path("x.txt").c_str(), O_RDWR);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0)
        _exit(1);
      char byte;
      ssize_t done = read(release[0], &byte, 1);
      _exit(done < 0 ? 1 : 0);
    }
    close(release[0]);
    // Locked once the holder's lock shows.
    bool locked = false;
    for (int i = 0; i < 1000 && !locked; ++i) {
      int fd = open(path("x.txt").c_str(), O_RDONLY);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      locked = fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
      close(fd);
      if (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(locked) << "the holder never took its lock";

    int errors = open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto started = std::chrono::steady_clock::now();
    pid_t run = start_program(TALVEN_PATH, {"talven", "x.txt"}, folder_, -1, {}, errors);
    close(errors);
    // Bounded: the notice within ten seconds, or none at all.
    bool said = false;
    for (int i = 0; i < 1000 && !said; ++i) {
      said = read_bytes(path("errors")) == notice;
      if (!said)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(said) << "no notice: \"" << read_bytes(path("errors")) << "\"";
    EXPECT_GE(waited, 1.0);
    if (interrupted)
      kill(run, SIGINT);
    else
      close(release[1]);
    int status = 0;
    waitpid(run, &status, 0);
    if (interrupted) {
      close(release[1]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_EQ(read_bytes(path("x.txt")), "x  \n");
      EXPECT_TRUE(has_old_date(path("x.txt")));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(read_bytes(path("x.txt")), "x\r\n\x1a");
    }
    EXPECT_EQ(read_bytes(path("errors")), notice);
    waitpid(holder, nullptr, 0);
  }
}

// Another program at the file while talven rewrites it, made deterministic:
// the hooked talven stops itself at a chosen call (the second block's write;
// the look before it), the other program acts, and talven goes on. An
// append or a cut between two blocks of a 40 MiB
// rewrite is noticed before success is reported: talven writes no more,
// keeps the recovery copy with the old contents, says so and ends with 8;
// the next run names the copy. An edit that puts the file's old date back,
// made after the file was read, is noticed by its change time before
// anything is written.
TEST_F(Locking, AnotherProgramWritingDuringTheRewriteIsNoticed) {
  std::string old_contents;
  const std::string line = "\tsome text  \n";
  while (old_contents.size() + line.size() <= (40u << 20))
    old_contents += line;
  const std::string other_wrote =
      "Another program wrote to big.txt while it was being rewritten, so it may hold part of "
      "the new contents beside that program's changes; its old contents are kept in "
      ".big.txt.talven-recovery.\n";
  const std::string changed =
      "File big.txt changed while it was being converted; it was left as it was.\n";
  struct Case {
    const char* name;
    const char* stop_before;  // the call, as the hooked talven names it
    const char* other;        // the other program, a shell command
    std::string err;
  };
  const Case kCases[] = {
      {"an append between two blocks", "write/write_at#2", "printf 'appended line\\n' >> big.txt",
       other_wrote},
      {"a cut as a block is written", "write/write_at#2", "truncate -s 1000000 big.txt",
       other_wrote},
      {"a cut between two blocks", "write/query_open_status#3", "truncate -s 1000000 big.txt",
       other_wrote},
      {"an edit that puts the old date back", "check",
       "printf X | dd of=big.txt conv=notrunc status=none && "
       "touch -d @1000000000.123456789 big.txt",
       changed},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::remove(path(".big.txt.talven-recovery").c_str());
    make("big.txt", old_contents, 0644);
    int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t run = start_program(HOOKED_TALVEN_PATH, {"talven", "big.txt"}, folder_, out,
                              {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP),
                               std::string("TALVEN_TEST_STEP=") + c.stop_before},
                              err);
    close(out);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    if (!WIFSTOPPED(status)) {
      ADD_FAILURE() << "talven never came to " << c.stop_before << ": " << read_bytes(path("err"));
      continue;
    }
    ProgramRun other = shell(c.other, folder_);
    EXPECT_EQ(other.exit_code, 0) << other.err;
    const std::string meanwhile = read_whole(path("big.txt"));
    kill(run, SIGCONT);
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    EXPECT_EQ(read_bytes(path("out")), statistics("big.txt", old_contents));
    EXPECT_EQ(read_bytes(path("err")), c.err);
    const std::string now = read_whole(path("big.txt"));
    if (c.err == changed) {
      EXPECT_TRUE(now == meanwhile) << "the edited file was written";
      EXPECT_FALSE(file_exists(path(".big.txt.talven-recovery")));
      continue;
    }
    EXPECT_TRUE(read_whole(path(".big.txt.talven-recovery")) == old_contents);
    // Nothing of talven's was written after the other program's change, but
    // for the block it came before where that block was under way (after
    // the look before it).
    if (c.other[0] == 'p') {
      EXPECT_EQ(now.size(), meanwhile.size());
      EXPECT_EQ(now.substr(now.size() - 14), "appended line\n");
    } else if (std::string(c.stop_before).find("write_at") == std::string::npos) {
      EXPECT_TRUE(now == meanwhile) << "written after the cut";
    }
    ProgramRun next = talven({"big.txt"});
    EXPECT_EQ(next.exit_code, 8);
    EXPECT_EQ(next.err,
              "Recovery copy .big.txt.talven-recovery holds the contents of big.txt "
              "from an interrupted conversion; compare them and remove it.\n");
  }
}

}  // namespace
