// talven ended by SIGKILL, which no program can hold: at every step of the
// cycle, half-way through the rewrite, and at random moments over a small and
// a large file. After each kill the file holds exactly its old or exactly its
// new contents, or its recovery copy holds exactly the old ones; and the next
// run says which, in one exact line, and touches neither.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

// What a kill left: the file old or new, or a recovery copy beside it.
enum class Left { Old, New, Copy };

class Crash : public TempFolderTest {
 protected:
  std::string file() const { return path("text.txt"); }
  std::string recovery() const { return path(".text.txt.talven-recovery"); }

  void prepare(const std::string& contents, mode_t mode) {
    unlink(recovery().c_str());
    unlink(file().c_str());
    write_bytes(file(), contents);
    chmod(file().c_str(), mode);
    set_old_date(file());
  }

  ProgramRun run(const std::string& program, const std::vector<std::string>& environment) {
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = environment;
    return run_program(program, {"talven", "+f", "-r", "text.txt"}, settings);
  }

  // What a kill left: which contents are where. Each outcome is checked, and
  // the next run must report a left copy and touch nothing, or convert.
  Left check_after_kill(const std::string& old_contents, const std::string& new_contents,
                        mode_t mode) {
    std::string now = read_bytes(file());
    Left left = Left::Old;
    if (file_exists(recovery())) {
      left = Left::Copy;
      // The copy may be cut short only while it is being made, when the
      // file itself is still untouched.
      std::string copy = read_bytes(recovery());
      EXPECT_TRUE(copy == old_contents || now == old_contents) << "neither holds the old contents";
      EXPECT_EQ(permission_bits(recovery()), 0600u);
      ProgramRun next = run(TALVEN_PATH, {});
      EXPECT_EQ(next.exit_code, 8);
      EXPECT_EQ(next.out, "");
      EXPECT_EQ(next.err,
                "Recovery copy .text.txt.talven-recovery holds the contents of "
                "text.txt from an interrupted conversion; compare them and remove it.\n");
      EXPECT_EQ(read_bytes(file()), now);
      EXPECT_EQ(read_bytes(recovery()), copy);
    } else {
      EXPECT_TRUE(now == old_contents || now == new_contents)
          << "half-written file of " << now.size() << " bytes and no recovery copy";
      left = now == old_contents ? Left::Old : Left::New;
      EXPECT_EQ(permission_bits(file()), mode);
      if (left == Left::Old) {
        EXPECT_TRUE(has_old_date(file()));
      }
    }
    return left;
  }
};

std::string sample_text(size_t size) {
  const std::string line = "\tint value = 42;   \t\r\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size)
    text += line;
  return text + "\x1a";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);)
    lines.push_back(line);
  return lines;
}

// What a kill in each step of the cycle may leave. Until the recovery copy
// is named, the copy without a name goes with the process and the file is
// untouched; from then until the copy is removed, the copy is there; after
// that the file is whole and new.
struct StepLeaves {
  const char* step;
  std::vector<Left> may_leave;
};

const StepLeaves kStepLeaves[] = {
    {"find", {Left::Old}},         {"open", {Left::Old}},
    {"lock", {Left::Old}},         {"look-for-copy", {Left::Old}},
    {"read", {Left::Old}},         {"make-copy", {Left::Old, Left::Copy}},
    {"check", {Left::Copy}},       {"write", {Left::Copy}},
    {"put-back", {Left::Copy}},    {"restore-attributes", {Left::Copy}},
    {"remove-copy", {Left::Copy}}, {"close", {Left::New}},
};

// The row for a call named "STEP/CALL#N"; null where there is none.
const StepLeaves* leaves_for(const std::string& call) {
  std::string step = call.substr(0, call.find('/'));
  for (const StepLeaves& row : kStepLeaves) {
    if (step == row.step)
      return &row;
  }
  return nullptr;
}

// "write_at" of "write/write_at#3".
std::string call_of(const std::string& name) {
  size_t start = name.find('/') + 1;
  return name.substr(start, name.find('#') - start);
}

std::string text_of(Left left) {
  return left == Left::Old ? "old" : left == Left::New ? "new" : "a recovery copy";
}

// SIGKILL just before every host call of the cycle, and half-way through each
// write (the recovery copy's and each block of the file's), over a small file
// and one that is rewritten in several blocks, and a file large enough to be
// streamed from its copy. What each kill leaves is told by its step.
TEST_F(Crash, KilledAtEveryStepLeavesOldNewOrACopy) {
  for (size_t size : {size_t{4000}, size_t{3} << 20, size_t{17} << 20}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const std::string old_contents = sample_text(size);
    prepare(old_contents, 0444);
    ProgramRun listing = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_LIST_STEPS=1"});
    ASSERT_EQ(listing.exit_code, 0);
    const std::string new_contents = read_bytes(file());
    ASSERT_NE(new_contents, old_contents);
    std::vector<std::string> steps = lines_of(listing.err);
    ASSERT_GT(steps.size(), 10u);
    if (size > 4000) {
      ASSERT_NE(listing.err.find("write/write_at#3"), std::string::npos) << "not written in blocks";
    }

    int copies = 0, olds = 0, news = 0, part_way = 0;
    auto check = [&](const StepLeaves& row, Left left) {
      (left == Left::Copy ? copies : left == Left::Old ? olds : news)++;
      bool allowed = false;
      for (Left may : row.may_leave)
        allowed = allowed || may == left;
      EXPECT_TRUE(allowed) << "left " << text_of(left) << " in the step " << row.step;
    };
    for (const std::string& step : steps) {
      SCOPED_TRACE("killed before " + step);
      const StepLeaves* row = leaves_for(step);
      if (row == nullptr) {
        ADD_FAILURE() << "no step is named in " << step;
        continue;
      }
      prepare(old_contents, 0444);
      ProgramRun r = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_SIGNAL=9", "TALVEN_TEST_STEP=" + step});
      EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
      check(*row, check_after_kill(old_contents, new_contents, 0444));
      if (call_of(step) == "rewrite_contents" || call_of(step) == "write_at") {
        SCOPED_TRACE("killed half-way through " + step);
        prepare(old_contents, 0444);
        r = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_KILL_PART_WAY=" + step});
        EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
        check(*row, check_after_kill(old_contents, new_contents, 0444));
        ++part_way;
      }
    }
    std::printf(
        "calls killed before: %zu, half-way through: %d; left old: %d, new: %d, with a recovery "
        "copy: %d\n",
        steps.size(), part_way, olds, news, copies);
    EXPECT_GT(copies, 0);
    EXPECT_GT(part_way, 0);
  }
}

// SIGKILL at random moments spanning a whole run, over a small and a 32 MiB
// file (CRASH_SEED=N repeats the moments of an earlier run).
TEST_F(Crash, KilledAtRandomMomentsLeavesOldNewOrACopy) {
  const char* given_seed = std::getenv("CRASH_SEED");
  unsigned seed = given_seed != nullptr
                      ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                      : std::random_device()();
  std::mt19937 random(seed);
  for (size_t size : {size_t{4000}, size_t{32} << 20}) {
    const std::string old_contents = sample_text(size);
    prepare(old_contents, 0644);
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start_program(TALVEN_PATH, {"talven", "+f", "-r", "text.txt"}, folder_), &status, 0);
    long long span = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count() *
                     11 / 10;
    const std::string new_contents = read_bytes(file());
    ASSERT_NE(new_contents, old_contents);
    const int kTries = 100;
    int counts[3] = {0, 0, 0};
    for (int i = 0; i < kTries; ++i) {
      long long delay = std::uniform_int_distribution<long long>(0, span)(random);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(size) + " bytes, try " +
                   std::to_string(i) + ": SIGKILL after " + std::to_string(delay) + " us");
      prepare(old_contents, 0644);
      pid_t child = start_program(TALVEN_PATH, {"talven", "+f", "-r", "text.txt"}, folder_);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      ++counts[static_cast<int>(check_after_kill(old_contents, new_contents, 0644))];
    }
    std::printf("%zu-byte file, %d kills (seed %u): left old %d, new %d, with a recovery copy %d\n",
                size, kTries, seed, counts[0], counts[1], counts[2]);
  }
}

}  // namespace
