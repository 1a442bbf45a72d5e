// vornik on a host file layer that can act at a chosen step of a run, as the
// system or another process could. Steps are named "NAME#n", the n-th host
// call of that name (exchange_files#1: just before the first list is
// exchanged with its new contents).
//   VORNIK_TEST_SIGNAL=N   sends itself signal N just before the step
//                          VORNIK_TEST_STEP (by default exchange_files#1);
//                          SIGSTOP holds the run there until it is
//                          continued, SIGKILL ends it.
//   VORNIK_TEST_FAIL=NAME#n   the call at that step fails with EIO, as the
//                          system would refuse it.
// The layer is set in the host's table of file calls
// (faulty::before_each_call) before vornik makes its first call.
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "launcher/launcher.h"
#include "tests/faulty_file.h"

namespace {

std::string step_name(const faulty::CallRecord& call) {
  return faulty::record_name(call);
}

}  // namespace

int main(int argc, char** argv) {
  if (const char* failing = std::getenv("VORNIK_TEST_FAIL")) {
    std::string step = failing;
    size_t mark = step.find('#');
    faulty::Call call = faulty::Call::ExchangeFiles;
    faulty::call_named(step.substr(0, mark), &call);
    faulty::arm({{std::nullopt, call, std::atoi(step.c_str() + mark + 1)}});
  }
  const char* signal_number = std::getenv("VORNIK_TEST_SIGNAL");
  const char* step_text = std::getenv("VORNIK_TEST_STEP");
  int signal = signal_number != nullptr ? std::atoi(signal_number) : 0;
  std::string step = step_text != nullptr ? step_text : "exchange_files#1";
  faulty::before_each_call([signal, step](const faulty::CallRecord& call) {
    if (signal != 0 && step_name(call) == step)
      kill(getpid(), signal);  // as from outside: to the process, not the thread
  });
  return vornik_main(argc, argv);
}
