// A stand-in for the host file services (host/file.h) that hands every call
// to the host's own (host::native_file_calls) except the ones a test asks to
// fail. Set in the host's table of file calls by arm() or before_each_call(),
// it lets the conversion cycle meet a failure at every point where the host
// can fail.
//
// Calls are told apart by the step of the cycle they belong to (the one the
// cycle last entered, on whichever thread the call is made), so that a test
// says what a failure means by its step, not by where it falls among the
// calls of a whole run.
#ifndef TESTS_FAULTY_FILE_H_
#define TESTS_FAULTY_FILE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "normaliser/cycle.h"

namespace faulty {

// Every host file call, as host/file_calls.inc lists them; its name there
// ("write_at") is the one it is known by in call names ("write/write_at#2")
// and listings.
enum class Call {
#define HOST_FILE_CALL(enumerator, name, parameters, arguments) enumerator,
#include "host/file_calls.inc"
};

std::string call_name(Call call);

// The call named `name` ("write_at"); false when there is none.
bool call_named(const std::string& name, Call* call);

// The step named `name` ("write"); false when there is none.
bool step_named(const std::string& name, CycleStep* step);

// True for the calls that move bytes, which can also fail part-way.
bool moves_bytes(Call call);

enum class Failure {
  AtOnce,       // nothing is done; the call returns the error
  PartWay,      // a read or write moves the first half of the bytes, then fails
  KillPartWay,  // a write stores the first half of the bytes, then SIGKILL ends the process
};

// For Fault::nth: every call of the kind in the step, not just one.
constexpr int kEveryCall = 0;

// The `nth` call (counted from 1 since arm()) of `call` within `step` fails
// with `error`; a fault without a step is met outside every step of the
// cycle, as by a program that has none.
struct Fault {
  std::optional<CycleStep> step;
  Call call;
  int nth = 1;
  Failure failure = Failure::AtOnce;
  int error = 5;  // EIO
};

struct CallRecord {
  std::optional<CycleStep> step;  // none before the cycle enters its first step
  Call call;
  int nth;  // counted from 1 within the step, since arm()
};

inline bool operator==(const CallRecord& a, const CallRecord& b) {
  return a.step == b.step && a.call == b.call && a.nth == b.nth;
}

// "write/write_at#3"; a call before the cycle's first step has no step part.
std::string record_name(const CallRecord& call);

// The record `name` names, as record_name spells it; false when it names none.
bool record_named(const std::string& name, CallRecord* call);

// A fault's place, as record_name spells it ("write/write_at#*" for every
// call of the kind in the step), its failure after it.
std::string describe(const Fault& fault);

// Sets this layer in the host's table of file calls, where it stays for the
// rest of the process; forgets earlier faults, calls and action, and from now
// on hears which step the cycle is in; `faults` apply from now on.
void arm(const std::vector<Fault>& faults);

// Every host file call made since arm(), in order.
const std::vector<CallRecord>& calls_made();

// Sets this layer in the host's table of file calls, as arm() does, and runs
// `action` just before every host file call from now on (until arm() is
// called again), as another process could act between two calls of the
// cycle: rename the file, put a link in its place, append to it.
void before_each_call(std::function<void(const CallRecord&)> action);

}  // namespace faulty

#endif  // TESTS_FAULTY_FILE_H_
