#include "tests/faulty_file.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

#include "host/file.h"

namespace faulty {

namespace {

const char* const kNames[] = {
#define HOST_FILE_CALL(enumerator, name, parameters, arguments) #name,
#include "host/file_calls.inc"
};

// The program's names of its phases; plain values, so that a program may
// name them from a static initializer.
const char* const* phase_names = nullptr;
int phase_count = 0;

// Large files are written from a second thread while this one reads: the
// phase, the counts and the log are kept under one lock.
std::mutex calls_lock;
std::optional<Phase> current_step;
std::vector<Fault> armed;
std::vector<CallRecord> log;
std::map<std::pair<std::optional<int>, Call>, int> counts;
std::function<void(const CallRecord&)> hook;

// Counts the call within the current phase and tells which fault, if any, it
// meets.
const Fault* next_call(Call call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  std::optional<int> phase;
  if (current_step)
    phase = current_step->number();
  int nth = ++counts[{phase, call}];
  log.push_back({current_step, call, nth});
  if (hook)
    hook(log.back());
  for (const Fault& fault : armed) {
    if (current_step == fault.step && fault.call == call &&
        (fault.nth == nth || fault.nth == kEveryCall))
      return &fault;
  }
  return nullptr;
}

}  // namespace

}  // namespace faulty

// The stand-ins, in the host's namespace, where the list's types are.
namespace host {

namespace {

using faulty::Call;
using faulty::Failure;

const FileCalls& native() {
  return native_file_calls();
}

// A write that meets a fault other than AtOnce stores the first half of its
// bytes over what is there, as a full disk does; KillPartWay then ends the
// process, as the out-of-memory killer or kill -9 would, half-way through.
int fail_write(const faulty::Fault& fault, const File& file, uint64_t offset, const uint8_t* data,
               uint64_t size) {
  if (fault.failure != Failure::AtOnce)
    native().write_at(file, offset, data, size / 2);
  if (fault.failure == Failure::KillPartWay)
    raise(SIGKILL);
  return fault.error;
}

int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  const faulty::Fault* fault = faulty::next_call(Call::ReadFully);
  if (fault == nullptr)
    return native().read_fully(file, buffer, size, got);
  *got = 0;
  if (fault->failure == Failure::PartWay)
    native().read_fully(file, buffer, size / 2, got);
  return fault->error;
}

int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got) {
  const faulty::Fault* fault = faulty::next_call(Call::ReadAt);
  if (fault == nullptr)
    return native().read_at(file, offset, buffer, size, got);
  *got = 0;
  if (fault->failure == Failure::PartWay)
    native().read_at(file, offset, buffer, size / 2, got);
  return fault->error;
}

int rewrite_contents(const File& file, const uint8_t* data, uint64_t size) {
  // Failed, the file is not truncated to size either.
  const faulty::Fault* fault = faulty::next_call(Call::RewriteContents);
  if (fault == nullptr)
    return native().rewrite_contents(file, data, size);
  return fail_write(*fault, file, 0, data, size);
}

int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  const faulty::Fault* fault = faulty::next_call(Call::WriteAt);
  if (fault == nullptr)
    return native().write_at(file, offset, data, size);
  return fail_write(*fault, file, offset, data, size);
}

int close_file(File* file) {
  const faulty::Fault* fault = faulty::next_call(Call::CloseFile);
  int error = native().close_file(file);
  // A failed close still releases the descriptor, as POSIX close does.
  return fault != nullptr ? fault->error : error;
}

// Every call: a fault armed for it is returned instead of the host's own
// call; the calls that move bytes or release a handle fail in their own way.
FileCalls stand_ins() {
  FileCalls calls;
#define HOST_FILE_CALL(enumerator, name, parameters, arguments)           \
  calls.name = [] parameters -> int {                                     \
    if (const faulty::Fault* fault = faulty::next_call(Call::enumerator)) \
      return fault->error;                                                \
    return native().name arguments;                                       \
  };
#include "host/file_calls.inc"
  calls.read_fully = read_fully;
  calls.read_at = read_at;
  calls.rewrite_contents = rewrite_contents;
  calls.write_at = write_at;
  calls.close_file = close_file;
  return calls;
}

}  // namespace

}  // namespace host

namespace faulty {

namespace {

// Once a process, before the first call the layer is to see.
void install() {
  static const bool installed = (host::set_file_calls(host::stand_ins()), true);
  (void)installed;
}

}  // namespace

std::string call_name(Call call) {
  return kNames[static_cast<size_t>(call)];
}

bool call_named(const std::string& name, Call* call) {
  for (size_t i = 0; i < std::size(kNames); ++i) {
    if (name == kNames[i]) {
      *call = static_cast<Call>(i);
      return true;
    }
  }
  return false;
}

void name_phases(const char* const* names, int count) {
  phase_names = names;
  phase_count = count;
}

void enter_phase(Phase phase) {
  std::lock_guard<std::mutex> hold(calls_lock);
  current_step = phase;
}

std::string phase_name(Phase phase) {
  if (phase.number() >= 0 && phase.number() < phase_count)
    return phase_names[phase.number()];
  return "phase" + std::to_string(phase.number());
}

bool phase_named(const std::string& name, Phase* phase) {
  for (int number = 0; number < phase_count; ++number) {
    if (name == phase_names[number]) {
      *phase = Phase::numbered(number);
      return true;
    }
  }
  return false;
}

bool moves_bytes(Call call) {
  return call == Call::ReadFully || call == Call::RewriteContents || call == Call::WriteAt;
}

std::string record_name(const CallRecord& call) {
  std::string name = call_name(call.call) + "#" + std::to_string(call.nth);
  return call.step ? phase_name(*call.step) + ("/" + name) : name;
}

bool record_named(const std::string& name, CallRecord* call) {
  size_t slash = name.find('/');
  size_t mark = name.find('#');
  if (mark == std::string::npos || (slash != std::string::npos && slash > mark))
    return false;
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  CallRecord named{std::nullopt, Call::QueryStatus, 0};
  if (slash != std::string::npos) {
    Phase phase;
    if (!phase_named(name.substr(0, slash), &phase))
      return false;
    named.step = phase;
  }
  if (!call_named(name.substr(start, mark - start), &named.call))
    return false;
  char* end = nullptr;
  long nth = std::strtol(name.c_str() + mark + 1, &end, 10);
  if (end == name.c_str() + mark + 1 || *end != '\0' || nth < 1)
    return false;
  named.nth = static_cast<int>(nth);
  *call = named;
  return true;
}

std::string describe(const Fault& fault) {
  std::string place = (fault.step ? phase_name(*fault.step) + "/" : std::string()) +
                      call_name(fault.call) + "#" +
                      (fault.nth == kEveryCall ? "*" : std::to_string(fault.nth));
  switch (fault.failure) {
    case Failure::AtOnce:
      return place + " at once";
    case Failure::PartWay:
      return place + " part-way";
    case Failure::KillPartWay:
      return place + " killed part-way";
  }
  return place;
}

void arm(const std::vector<Fault>& faults) {
  install();
  std::lock_guard<std::mutex> hold(calls_lock);
  current_step.reset();
  armed = faults;
  log.clear();
  counts.clear();
  hook = nullptr;
}

void before_each_call(std::function<void(const CallRecord&)> action) {
  install();
  std::lock_guard<std::mutex> hold(calls_lock);
  hook = std::move(action);
}

const std::vector<CallRecord>& calls_made() {
  return log;
}

}  // namespace faulty
