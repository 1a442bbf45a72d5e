#include "tests/faulty_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>

// The real POSIX services, compiled here a second time under the namespace
// real_host, so that each stand-in below can hand over to them. The link does
// the rest: this file defines every function of host/file.h, so the linker
// never takes file-posix.o out of the host library for the test program (were
// a function missing here, the clash would stop the link).
#define host real_host
#include "host/file-posix.cc"
#undef host
#undef HOST_FILE_H_
#include "host/file.h"

namespace faulty {

namespace {

std::vector<Fault> armed;
std::vector<CallRecord> log;
std::array<int, 9> counts;

// Counts the call and tells which fault, if any, it meets.
const Fault* next_call(Call call) {
  int nth = ++counts[static_cast<size_t>(call)];
  log.push_back({call, nth});
  for (const Fault& fault : armed) {
    if (fault.call == call && fault.nth == nth)
      return &fault;
  }
  return nullptr;
}

host::FileStatus from_real(const real_host::FileStatus& real) {
  host::FileStatus status;
  status.writable = real.writable;
  status.size = real.size;
  status.last_write.seconds = real.last_write.seconds;
  status.last_write.nanoseconds = real.last_write.nanoseconds;
  status.attributes = real.attributes;
  return status;
}

real_host::FileStatus to_real(const host::FileStatus& status) {
  real_host::FileStatus real;
  real.writable = status.writable;
  real.size = status.size;
  real.last_write.seconds = status.last_write.seconds;
  real.last_write.nanoseconds = status.last_write.nanoseconds;
  real.attributes = status.attributes;
  return real;
}

real_host::File to_real(host::File file) {
  real_host::File real;
  real.handle = file.handle;
  return real;
}

}  // namespace

std::string call_name(Call call) {
  static const char* const kNames[] = {
      "query_status",     "make_writable",    "make_read_only", "open_for_reading", "read_fully",
      "open_for_rewrite", "rewrite_contents", "close_file",     "set_last_write",
  };
  return kNames[static_cast<size_t>(call)];
}

void arm(const std::vector<Fault>& faults) {
  armed = faults;
  log.clear();
  counts.fill(0);
}

const std::vector<CallRecord>& calls_made() {
  return log;
}

}  // namespace faulty

namespace host {

using faulty::Call;
using faulty::Failure;

int query_status(const char* path, FileStatus* status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::QueryStatus))
    return fault->error;
  real_host::FileStatus real;
  int error = real_host::query_status(path, &real);
  if (error == 0)
    *status = faulty::from_real(real);
  return error;
}

int make_writable(const char* path, const FileStatus& status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::MakeWritable))
    return fault->error;
  return real_host::make_writable(path, faulty::to_real(status));
}

int make_read_only(const char* path, const FileStatus& status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::MakeReadOnly))
    return fault->error;
  return real_host::make_read_only(path, faulty::to_real(status));
}

int open_for_reading(const char* path, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::OpenForReading))
    return fault->error;
  real_host::File real;
  int error = real_host::open_for_reading(path, &real);
  file->handle = real.handle;
  return error;
}

int read_fully(File file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  const faulty::Fault* fault = faulty::next_call(Call::ReadFully);
  if (fault == nullptr)
    return real_host::read_fully(faulty::to_real(file), buffer, size, got);
  *got = 0;
  if (fault->failure == Failure::PartWay)
    real_host::read_fully(faulty::to_real(file), buffer, size / 2, got);
  return fault->error;
}

int open_for_rewrite(const char* path, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::OpenForRewrite))
    return fault->error;
  real_host::File real;
  int error = real_host::open_for_rewrite(path, &real);
  file->handle = real.handle;
  return error;
}

int rewrite_contents(File file, const uint8_t* data, uint64_t size) {
  const faulty::Fault* fault = faulty::next_call(Call::RewriteContents);
  if (fault == nullptr)
    return real_host::rewrite_contents(faulty::to_real(file), data, size);
  if (fault->failure == Failure::PartWay) {
    // As a full disk does: the first bytes are stored over the old ones, the
    // file is not cut to size, and then the write fails.
    ssize_t ignored = pwrite(static_cast<int>(file.handle), data, size / 2, 0);
    (void)ignored;
  }
  return fault->error;
}

int close_file(File* file) {
  const faulty::Fault* fault = faulty::next_call(Call::CloseFile);
  real_host::File real = faulty::to_real(*file);
  int error = real_host::close_file(&real);
  file->handle = real.handle;
  // A failed close still releases the descriptor, as POSIX close does.
  return fault != nullptr ? fault->error : error;
}

int set_last_write(const char* path, const FileTime& time) {
  if (const faulty::Fault* fault = faulty::next_call(Call::SetLastWrite))
    return fault->error;
  real_host::FileTime real;
  real.seconds = time.seconds;
  real.nanoseconds = time.nanoseconds;
  return real_host::set_last_write(path, real);
}

}  // namespace host
