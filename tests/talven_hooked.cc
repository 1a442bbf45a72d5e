// talven on a host file layer that can act at a chosen step of the cycle, as
// the system or another process could. Steps are named "NAME#n", the n-th
// host call of that name.
//   TALVEN_TEST_SIGNAL=N    sends itself signal N just before the step
//                           TALVEN_TEST_STEP (by default "name_file#1",
//                           where the rewrite begins with the recovery copy);
//                           SIGSTOP holds the run there, with the file read and
//                           locked, until it is continued; SIGKILL ends it.
//   TALVEN_TEST_KILL_PART_WAY=NAME#n   the write at that step (rewrite_contents
//                           or write_at) stores half its bytes, then SIGKILL
//                           ends the process.
//   TALVEN_TEST_LIST_STEPS=1   writes each step's name on standard error.
#include <signal.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "normaliser/driver.h"
#include "tests/faulty_file.h"

namespace {

std::string step_name(const faulty::CallRecord& call) {
  return faulty::call_name(call.call) + "#" + std::to_string(call.nth);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* part_way = std::getenv("TALVEN_TEST_KILL_PART_WAY")) {
    std::string step = part_way;
    size_t mark = step.find('#');
    faulty::Call call = faulty::Call::RewriteContents;
    faulty::call_named(step.substr(0, mark), &call);
    faulty::arm({{call, std::atoi(step.c_str() + mark + 1), faulty::Failure::KillPartWay}});
  }
  const char* signal_number = std::getenv("TALVEN_TEST_SIGNAL");
  const char* step_text = std::getenv("TALVEN_TEST_STEP");
  bool list = std::getenv("TALVEN_TEST_LIST_STEPS") != nullptr;
  int signal = signal_number != nullptr ? std::atoi(signal_number) : 0;
  std::string step = step_text != nullptr ? step_text : "name_file#1";
  faulty::before_each_call([signal, step, list](const faulty::CallRecord& call) {
    if (list)
      std::fprintf(stderr, "%s\n", step_name(call).c_str());
    if (signal != 0 && step_name(call) == step)
      kill(getpid(), signal);  // as from outside: to the process, not the thread
  });
  return talven_main(argc, argv);
}
