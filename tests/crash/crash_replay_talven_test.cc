// talven through every state a power cut could leave the disk in, on a small
// and a 3 MiB file, for a run that finished and for a run killed in its
// rewrite and then run again (which finds the copy and leaves it for the
// user): in each state the file holds its old contents, its new ones, or
// something between with the recovery copy holding exactly the old contents
// and the mark on the file, so that the next run finds and names it.
#include <sys/stat.h>
#include <sys/xattr.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/crash/replay.h"
#include "tests/talven_kit.h"

namespace {

constexpr char kMark[] = "user.talven.recovery";
constexpr char kCopySuffix[] = ".talven-recovery";

// Lines with CR LF and trailing blanks, a control-Z at the end: -r -z changes
// every line and the end.
std::string old_text(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line)
    text += "line " + std::to_string(line) + " of the text, with trailing blanks   \r\n";
  text.resize(size - 1);
  return text + "\x1a";
}

struct Scenario {
  const char* name;
  size_t size;
  bool killed;  // killed half-way through a write of its rewrite, then run again
};

void PrintTo(const Scenario& scenario, std::ostream* stream) {
  *stream << scenario.name;
}

const Scenario kScenarios[] = {
    {"SmallFileFinished", 4000, false},
    {"SmallFileKilledThenRunAgain", 4000, true},
    {"LargeFileFinished", 3 << 20, false},
    {"LargeFileKilledThenRunAgain", 3 << 20, true},
};

class TalvenCrashReplay : public crash::CrashReplay,
                          public ::testing::WithParamInterface<Scenario> {
 protected:
  // talven (or the hooked one, with `hook`) with -r -z on f.txt in `folder`,
  // its private folder in `state`.
  ProgramRun talven(const std::string& program, const std::string& folder, const std::string& state,
                    const std::vector<std::string>& hook = {}) {
    RunSettings settings = in_folder(folder);
    settings.environment = hook;
    settings.environment.push_back("XDG_STATE_HOME=" + state);
    return run_program(program, {"talven", "-r", "-z", "f.txt"}, settings);
  }

  // The call of the write step to kill talven in: its second write where it
  // writes more than once, as the hooked talven names them on a scratch run.
  std::string write_to_kill(const std::string& old) {
    std::string scratch = path("scratch-calls");
    std::filesystem::create_directory(scratch);
    write_bytes(scratch + "/f.txt", old);
    ProgramRun listed = talven(HOOKED_TALVEN_PATH, scratch, scratch, {"TALVEN_TEST_LIST_STEPS=1"});
    std::vector<std::string> writes;
    for (const std::string& call : lines_of(listed.err)) {
      if (call.rfind("write/write_at#", 0) == 0 || call.rfind("write/rewrite_contents#", 0) == 0)
        writes.push_back(call);
    }
    if (writes.empty())
      return "";
    return writes.size() > 1 ? writes[1] : writes[0];
  }
};

TEST_P(TalvenCrashReplay, EveryStateIsOldNewOrHalfWrittenWithItsCopyAndMark) {
  const Scenario& s = GetParam();
  const std::string old = old_text(s.size);
  // The new contents, as talven makes them from the old on a scratch file.
  std::string scratch = path("scratch");
  std::filesystem::create_directory(scratch);
  write_bytes(scratch + "/f.txt", old);
  ASSERT_EQ(talven(TALVEN_PATH, scratch, scratch).exit_code, 0);
  const std::string fresh = read_whole(scratch + "/f.txt");
  ASSERT_NE(fresh, old);
  std::string kill_at;
  if (s.killed) {
    kill_at = write_to_kill(old);
    ASSERT_FALSE(kill_at.empty()) << "the hooked talven names no write of the rewrite";
  }

  make_image(32, [&old](const std::string& root) {
    write_bytes(root + "/f.txt", old);
    mkdir((root + "/state").c_str(), 0700);
  });
  if (IsSkipped() || HasFatalFailure())
    return;
  run_logged([&](const std::string& root) {
    if (s.killed) {
      ProgramRun killed = talven(HOOKED_TALVEN_PATH, root, root + "/state",
                                 {"TALVEN_TEST_KILL_PART_WAY=" + kill_at});
      EXPECT_EQ(killed.exit_code, 128 + SIGKILL) << kill_at << ": " << killed.err;
      // The next run finds the copy and the mark, says so, and leaves both
      // for the user.
      ProgramRun again = talven(TALVEN_PATH, root, root + "/state");
      EXPECT_EQ(again.exit_code, 8) << again.err;
    } else {
      ProgramRun run = talven(TALVEN_PATH, root, root + "/state");
      EXPECT_EQ(run.exit_code, 0) << run.err;
      // Compared as a whole: a diff of two 3 MiB texts would take gigabytes.
      EXPECT_TRUE(read_whole(root + "/f.txt") == fresh) << run.out << run.err;
    }
  });
  if (HasFatalFailure())
    return;

  std::map<std::string, int> counts = replay(
      [&old, &fresh](const std::string& root) -> Verdict {
        std::string file = root + "/f.txt";
        if (!file_exists(file))
          return {"file gone", false, "in the root: " + names_in(root)};
        std::string now = read_whole(file);
        if (now == old)
          return {"old", true, ""};
        if (now == fresh)
          return {"new", true, ""};
        bool copy = false;
        std::string copies;
        std::error_code ignored;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(root, ignored)) {
          std::string name = entry.path().string();
          if (name.size() < sizeof kCopySuffix ||
              name.compare(name.size() - (sizeof kCopySuffix - 1), std::string::npos,
                           kCopySuffix) != 0)
            continue;
          std::string held = read_whole(name);
          copies += name.substr(root.size()) + " (" + std::to_string(held.size()) + " bytes" +
                    (held == old ? ", the old contents" : "") + ")\n";
          copy = copy || held == old;
        }
        bool mark = getxattr(file.c_str(), kMark, nullptr, 0) >= 0;
        if (copy && mark)
          return {"half-written, copy and mark kept", true, ""};
        size_t nuls = static_cast<size_t>(std::count(now.begin(), now.end(), '\0'));
        return {std::string("half-written, ") + (copy ? "copy" : "no copy") + ", " +
                    (mark ? "mark" : "no mark"),
                false,
                "the file: " + std::to_string(now.size()) + " bytes, " + std::to_string(nuls) +
                    " NUL bytes (old " + std::to_string(old.size()) + ", new " +
                    std::to_string(fresh.size()) + ")\ncopies:\n" + copies};
      },
      20);
  // A replay that never reached the run's end proves nothing.
  if (s.killed)
    EXPECT_GT(counts["half-written, copy and mark kept"], 0) << crash::tally(counts);
  else
    EXPECT_GT(counts["new"], 0) << crash::tally(counts);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, TalvenCrashReplay, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& scenario) {
                           return std::string(scenario.param.name);
                         });

}  // namespace
