// vornik's exchange of its two list files through every state a power cut
// could leave the disk in: each state holds both lists as they were or both
// as the run wrote them, never one of each, never an empty one.
#include <sys/stat.h>

#include <string>

#include "tests/crash/replay.h"
#include "tests/vornik_kit.h"

namespace {

class VornikCrashReplay : public crash::CrashReplay {};

TEST_F(VornikCrashReplay, TheTwoListsAreBothOldOrBothNew) {
  make_image(16, [](const std::string& root) {
    mkdir((root + "/work").c_str(), 0755);
    write_bytes(root + "/work/l1.lst", kList1);
    write_bytes(root + "/work/l2.lst", kOldList2);
  });
  if (IsSkipped() || HasFatalFailure())
    return;
  mkdir(path("bin").c_str(), 0755);
  write_bytes(path("report"), kReport);
  write_bytes(path("bin/vek"), "#!/bin/sh\n/bin/cat '" + path("report") + "'\n");
  chmod(path("bin/vek").c_str(), 0755);
  run_logged([this](const std::string& root) {
    RunSettings settings = in_folder(root + "/work");
    settings.environment.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
    ProgramRun run = run_program(VORNIK_PATH, {"vornik", "X,l1.lst,l2.lst"}, settings);
    EXPECT_EQ(run.exit_code, 1) << run.err;
    EXPECT_EQ(read_bytes(root + "/work/l1.lst"), kNewList1);
    EXPECT_EQ(read_bytes(root + "/work/l2.lst"), kNewList2);
  });
  if (HasFatalFailure())
    return;
  std::map<std::string, int> counts = replay([](const std::string& root) -> Verdict {
    std::string one = read_bytes(root + "/work/l1.lst");
    std::string two = read_bytes(root + "/work/l2.lst");
    if (one == kList1 && two == kOldList2)
      return {"old/old", true, ""};
    if (one == kNewList1 && two == kNewList2)
      return {"new/new", true, ""};
    return {
        "mixed or torn", false,
        "list 1: \"" + one + "\"\nlist 2: \"" + two + "\"\n" + "work: " + names_in(root + "/work")};
  });
  // A replay that never saw the run's end, or never its start, proves nothing.
  EXPECT_GT(counts["old/old"], 0) << crash::tally(counts);
  EXPECT_GT(counts["new/new"], 0) << crash::tally(counts);
}

}  // namespace
