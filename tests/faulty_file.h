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

// Every host file call this layer stands in for, each with the name it is
// known by in step names ("write_at#2") and listings.
#define FAULTY_CALLS(X)                     \
  X(QueryStatus, query_status)              \
  X(QueryLinkStatus, query_link_status)     \
  X(OpenForReading, open_for_reading)       \
  X(QueryOpenStatus, query_open_status)     \
  X(CheckName, check_name)                  \
  X(OpenForRewrite, open_for_rewrite)       \
  X(DuplicateFile, duplicate_file)          \
  X(LockExclusively, lock_exclusively)      \
  X(MakeWritable, make_writable)            \
  X(RestoreAttributes, restore_attributes)  \
  X(ReadFully, read_fully)                  \
  X(RewriteContents, rewrite_contents)      \
  X(WriteAt, write_at)                      \
  X(TruncateFile, truncate_file)            \
  X(CloseFile, close_file)                  \
  X(SetLastWrite, set_last_write)           \
  X(CreateNewFile, create_new_file)         \
  X(CreateUnnamedFile, create_unnamed_file) \
  X(NameFile, name_file)                    \
  X(CloneContents, clone_contents)          \
  X(RemoveFile, remove_file)                \
  X(ExchangeFiles, exchange_files)          \
  X(MoveFile, move_file)                    \
  X(CarryOverIdentity, carry_over_identity) \
  X(FinalPath, final_path)                  \
  X(MayCreateIn, may_create_in)

enum class Call {
#define FAULTY_ENUM(value, name) value,
  FAULTY_CALLS(FAULTY_ENUM)
#undef FAULTY_ENUM
};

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
