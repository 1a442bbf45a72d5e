// A stand-in for the host file services (host/file.h) that hands every call
// to the host's own (host::native_file_calls) except the ones a test asks to
// fail. Set in the host's table of file calls by arm() or before_each_call(),
// it lets a program meet a failure at every point where the host can fail.
//
// Calls are told apart by the phase of the program's work they belong to
// (the one the program last entered, on whichever thread the call is made),
// so that a test says what a failure means by its phase, not by where it
// falls among the calls of a whole run. The layer knows no program: each
// program names its own phases (name_phases) and says when it enters one
// (enter_phase); talven's are the steps of its cycle (tests/talven_faults.h).
#ifndef TESTS_FAULTY_FILE_H_
#define TESTS_FAULTY_FILE_H_

#include <compare>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <type_traits>
#include <vector>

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

// A phase of a program's work, as the program numbers them: made from the
// program's own enumeration of its phases, and compared with it, so that a
// test writes the program's names (CycleStep::WriteFile) throughout.
class Phase {
 public:
  constexpr Phase() = default;
  template <typename Enumeration, typename = std::enable_if_t<std::is_enum_v<Enumeration>>>
  constexpr Phase(Enumeration phase) : number_(static_cast<int>(phase)) {}  // NOLINT: implicit
  static constexpr Phase numbered(int number) {
    Phase phase;
    phase.number_ = number;
    return phase;
  }
  constexpr int number() const { return number_; }
  // Phases compare in the order the program numbers them, which is the
  // order it takes them in.
  auto operator<=>(const Phase& other) const = default;

 private:
  int number_ = 0;
};

// The names of the program's phases, by number (0 to count - 1), as tests
// spell them ("write"); set once, before the program enters its first phase.
void name_phases(const char* const* names, int count);

// From now on the program's calls, on any thread, belong to `phase`.
void enter_phase(Phase phase);

// The phase's name, as name_phases gave it.
std::string phase_name(Phase phase);
inline std::ostream& operator<<(std::ostream& stream, const Phase& phase) {
  return stream << phase_name(phase);
}

// The phase named `name`; false when the program names none so.
bool phase_named(const std::string& name, Phase* phase);

// True for the calls that move bytes, which can also fail part-way.
bool moves_bytes(Call call);

enum class Failure {
  AtOnce,       // nothing is done; the call returns the error
  PartWay,      // a read or write moves the first half of the bytes, then fails
  KillPartWay,  // a write stores the first half of the bytes, then SIGKILL ends the process
};

// For Fault::nth: every call of the kind in the phase, not just one.
constexpr int kEveryCall = 0;

// The `nth` call (counted from 1 since arm()) of `call` within `step` fails
// with `error`; a fault without a phase is met outside every phase, as by a
// program that names none.
struct Fault {
  std::optional<Phase> step;
  Call call;
  int nth = 1;
  Failure failure = Failure::AtOnce;
  int error = 5;  // EIO
};

struct CallRecord {
  std::optional<Phase> step;  // none before the program enters its first phase
  Call call;
  int nth;  // counted from 1 within the phase, since arm()
};

inline bool operator==(const CallRecord& a, const CallRecord& b) {
  return a.step == b.step && a.call == b.call && a.nth == b.nth;
}

// "write/write_at#3"; a call outside every phase has no phase part.
std::string record_name(const CallRecord& call);

// The record `name` names, as record_name spells it; false when it names none.
bool record_named(const std::string& name, CallRecord* call);

// A fault's place, as record_name spells it ("write/write_at#*" for every
// call of the kind in the phase), its failure after it.
std::string describe(const Fault& fault);

// Sets this layer in the host's table of file calls, where it stays for the
// rest of the process; forgets earlier faults, calls, phase and action;
// `faults` apply from now on.
void arm(const std::vector<Fault>& faults);

// Every host file call made since arm(), in order.
const std::vector<CallRecord>& calls_made();

// Sets this layer in the host's table of file calls, as arm() does, and runs
// `action` just before every host file call from now on (until arm() is
// called again), as another process could act between two calls of the
// program: rename the file, put a link in its place, append to it.
void before_each_call(std::function<void(const CallRecord&)> action);

}  // namespace faulty

#endif  // TESTS_FAULTY_FILE_H_
