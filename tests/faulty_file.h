// A stand-in for the host file services (host/file.h) that hands every call
// to the real POSIX services except the ones a test asks to fail. Linked into
// a test program in place of host/file-posix.cc, it lets the conversion cycle
// meet a failure at every point where the host can fail.
#ifndef TESTS_FAULTY_FILE_H_
#define TESTS_FAULTY_FILE_H_

#include <functional>
#include <string>
#include <vector>

namespace faulty {

enum class Call {
  QueryStatus,
  OpenForReading,
  QueryOpenStatus,
  CheckName,
  OpenForRewrite,
  LockExclusively,
  MakeWritable,
  RestoreAttributes,
  ReadFully,
  RewriteContents,
  CloseFile,
  SetLastWrite,
  CreateNewFile,
  CloneContents,
  RemoveFile,
  WriteAt,
  CutTo,
  CreateUnnamedFile,
  NameFile,
};
constexpr int kCallKinds = 19;

std::string call_name(Call call);

// The call named `name` ("write_at"); false when there is none.
bool call_named(const std::string& name, Call* call);

enum class Failure {
  AtOnce,       // nothing is done; the call returns the error
  PartWay,      // a read or write moves the first half of the bytes, then fails
  KillPartWay,  // a write stores the first half of the bytes, then SIGKILL ends the process
};

// The `nth` call (counted from 1) of `call` after arm() fails with `error`.
struct Fault {
  Call call;
  int nth;
  Failure failure = Failure::AtOnce;
  int error = 5;  // EIO
};

struct CallRecord {
  Call call;
  int nth;
};

// Forgets earlier faults and calls; from now on `faults` apply.
void arm(const std::vector<Fault>& faults);

// Every host file call made since arm(), in order.
const std::vector<CallRecord>& calls_made();

// Runs `action` just before every host file call from now on (until arm() is
// called again), as another process could act between two steps of the cycle:
// rename the file, put a link in its place, append to it.
void before_each_call(std::function<void(const CallRecord&)> action);

}  // namespace faulty

#endif  // TESTS_FAULTY_FILE_H_
