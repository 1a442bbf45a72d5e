// talven on a host file layer that can act at a chosen call of the cycle, as
// the system or another process could. Calls are named "STEP/CALL#n", the
// n-th host call CALL within the cycle's step STEP ("write/write_at#3"); a
// step's name alone ("make-copy") names the first call made in that step.
//   TALVEN_TEST_SIGNAL=N    sends itself signal N just before the call
//                           TALVEN_TEST_STEP (by default "make-copy", where
//                           the rewrite begins with the recovery copy);
//                           SIGSTOP holds the run there, with the file read and
//                           locked, until it is continued; SIGKILL ends it.
//   TALVEN_TEST_KILL_PART_WAY=STEP/CALL#n   the write so named (rewrite_contents
//                           or write_at) stores half its bytes, then SIGKILL
//                           ends the process.
//   TALVEN_TEST_LIST_STEPS=1   writes each call's name on standard error.
// A name that names no call ends the run with 125 before anything is done.
// The layer is set in the host's table of file calls (faulty::arm) before
// talven makes its first call.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "normaliser/cycle.h"
#include "normaliser/driver.h"
#include "tests/talven_faults.h"

namespace {

constexpr int kBadName = 125;

// Where the signal goes: one call, or the first call of a step.
struct Target {
  std::optional<faulty::CallRecord> call;
  CycleStep step = CycleStep::MakeCopy;
};

bool target_named(const std::string& name, Target* target) {
  faulty::CallRecord call;
  if (faulty::record_named(name, &call)) {
    target->call = call;
    return true;
  }
  return faulty::step_named(name, &target->step);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<faulty::Fault> faults;
  if (const char* part_way = std::getenv("TALVEN_TEST_KILL_PART_WAY")) {
    faulty::CallRecord call;
    if (!faulty::record_named(part_way, &call) || !call.step) {
      std::fprintf(stderr, "talven_hooked: no call is named %s\n", part_way);
      return kBadName;
    }
    faults.push_back({*call.step, call.call, call.nth, faulty::Failure::KillPartWay});
  }
  faulty::arm(faults);
  const char* signal_number = std::getenv("TALVEN_TEST_SIGNAL");
  const char* target_text = std::getenv("TALVEN_TEST_STEP");
  Target target;
  if (target_text != nullptr && !target_named(target_text, &target)) {
    std::fprintf(stderr, "talven_hooked: no call or step is named %s\n", target_text);
    return kBadName;
  }
  bool list = std::getenv("TALVEN_TEST_LIST_STEPS") != nullptr;
  int signal = signal_number != nullptr ? std::atoi(signal_number) : 0;
  bool sent = false;
  faulty::before_each_call([signal, target, list, &sent](const faulty::CallRecord& call) {
    if (list)
      std::fprintf(stderr, "%s\n", faulty::record_name(call).c_str());
    bool hit = target.call ? call == *target.call : call.step == target.step;
    if (signal != 0 && hit && !sent) {
      sent = true;
      kill(getpid(), signal);  // as from outside: to the process, not the thread
    }
  });
  return talven_main(argc, argv);
}
