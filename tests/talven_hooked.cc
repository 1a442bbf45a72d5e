// talven on a host file layer that can act at a chosen step of the cycle, as
// the system or another process could: with TALVEN_TEST_SIGNAL=N it sends
// itself signal N just before the first byte of a rewrite is written, so a
// test can show what that signal does at exactly that moment (SIGSTOP holds
// the run there, with the file read and locked, until it is continued).
#include <csignal>
#include <cstdlib>

#include "normaliser/startup.h"
#include "tests/faulty_file.h"

int main(int argc, char** argv) {
  if (const char* signal_number = std::getenv("TALVEN_TEST_SIGNAL")) {
    int signal = std::atoi(signal_number);
    faulty::before_each_call([signal](const faulty::CallRecord& call) {
      if (call.call == faulty::Call::RewriteContents && call.nth == 1)
        std::raise(signal);
    });
  }
  return talven_main(argc, argv);
}
