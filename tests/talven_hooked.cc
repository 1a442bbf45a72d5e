// talven on a host file layer that can act at a chosen step of the cycle, as
// the system or another process could. With TALVEN_TEST_SIGNAL=N it sends
// itself signal N just before the host call TALVEN_TEST_STEP ("NAME#n", the
// n-th call of that name; by default "create_new_file#1", where the rewrite
// begins with the recovery copy), so a test can show what that signal does at
// exactly that moment. SIGSTOP holds the run there, with the file read and
// locked, until it is continued; SIGKILL ends it there.
#include <csignal>
#include <cstdlib>
#include <string>

#include "normaliser/startup.h"
#include "tests/faulty_file.h"

int main(int argc, char** argv) {
  if (const char* signal_number = std::getenv("TALVEN_TEST_SIGNAL")) {
    int signal = std::atoi(signal_number);
    const char* step_text = std::getenv("TALVEN_TEST_STEP");
    std::string step = step_text != nullptr ? step_text : "create_new_file#1";
    faulty::before_each_call([signal, step](const faulty::CallRecord& call) {
      if (faulty::call_name(call.call) + "#" + std::to_string(call.nth) == step)
        std::raise(signal);
    });
  }
  return talven_main(argc, argv);
}
