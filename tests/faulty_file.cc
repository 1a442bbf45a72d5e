#include "tests/faulty_file.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>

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
std::array<int, kCallKinds> counts;
std::function<void(const CallRecord&)> hook;
// Large files are written from a second thread while this one reads.
std::mutex calls_lock;

// Counts the call and tells which fault, if any, it meets.
const Fault* next_call(Call call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  int nth = ++counts[static_cast<size_t>(call)];
  log.push_back({call, nth});
  if (hook)
    hook(log.back());
  for (const Fault& fault : armed) {
    if (fault.call == call && fault.nth == nth)
      return &fault;
  }
  return nullptr;
}

host::FileStatus from_real(const real_host::FileStatus& real) {
  host::FileStatus status;
  status.writable = real.writable;
  status.regular = real.regular;
  status.size = real.size;
  status.last_write.seconds = real.last_write.seconds;
  status.last_write.nanoseconds = real.last_write.nanoseconds;
  status.attributes = real.attributes;
  status.device = real.device;
  status.index = real.index;
  return status;
}

real_host::FileStatus to_real(const host::FileStatus& status) {
  real_host::FileStatus real;
  real.writable = status.writable;
  real.regular = status.regular;
  real.size = status.size;
  real.last_write.seconds = status.last_write.seconds;
  real.last_write.nanoseconds = status.last_write.nanoseconds;
  real.attributes = status.attributes;
  real.device = status.device;
  real.index = status.index;
  return real;
}

real_host::File to_real(host::File file) {
  real_host::File real;
  real.handle = file.handle;
  real.device = file.device;
  real.index = file.index;
  return real;
}

host::File from_real(real_host::File real) {
  host::File file;
  file.handle = real.handle;
  file.device = real.device;
  file.index = real.index;
  return file;
}

real_host::FileTime to_real(const host::FileTime& time) {
  real_host::FileTime real;
  real.seconds = time.seconds;
  real.nanoseconds = time.nanoseconds;
  return real;
}

// A real error from the real layer keeps its meaning across the namespaces.
static_assert(real_host::kOtherFile == host::kOtherFile);
static_assert(real_host::kNameTaken == host::kNameTaken);

}  // namespace

std::string call_name(Call call) {
  static const char* const kNames[kCallKinds] = {
      "query_status",     "open_for_reading",    "query_open_status", "check_name",
      "open_for_rewrite", "lock_exclusively",    "make_writable",     "restore_attributes",
      "read_fully",       "rewrite_contents",    "close_file",        "set_last_write",
      "create_new_file",  "clone_contents",      "remove_file",       "write_at",
      "cut_to",           "create_unnamed_file", "name_file",
  };
  return kNames[static_cast<size_t>(call)];
}

bool call_named(const std::string& name, Call* call) {
  for (int i = 0; i < kCallKinds; ++i) {
    if (call_name(static_cast<Call>(i)) == name) {
      *call = static_cast<Call>(i);
      return true;
    }
  }
  return false;
}

void arm(const std::vector<Fault>& faults) {
  armed = faults;
  log.clear();
  counts.fill(0);
  hook = nullptr;
}

void before_each_call(std::function<void(const CallRecord&)> action) {
  hook = std::move(action);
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

int open_for_reading(const char* path, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::OpenForReading))
    return fault->error;
  real_host::File real;
  int error = real_host::open_for_reading(path, &real);
  *file = faulty::from_real(real);
  return error;
}

int query_open_status(File file, FileStatus* status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::QueryOpenStatus))
    return fault->error;
  real_host::FileStatus real;
  int error = real_host::query_open_status(faulty::to_real(file), &real);
  if (error == 0)
    *status = faulty::from_real(real);
  return error;
}

int check_name(const char* path, File file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::CheckName))
    return fault->error;
  return real_host::check_name(path, faulty::to_real(file));
}

int open_for_rewrite(const char* path, File original, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::OpenForRewrite))
    return fault->error;
  real_host::File real;
  int error = real_host::open_for_rewrite(path, faulty::to_real(original), &real);
  *file = faulty::from_real(real);
  return error;
}

int duplicate_file(File file, File* copy) {
  real_host::File real;
  int error = real_host::duplicate_file(faulty::to_real(file), &real);
  *copy = faulty::from_real(real);
  return error;
}

int lock_exclusively(File file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::LockExclusively))
    return fault->error;
  return real_host::lock_exclusively(faulty::to_real(file));
}

int make_writable(File file, const FileStatus& status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::MakeWritable))
    return fault->error;
  return real_host::make_writable(faulty::to_real(file), faulty::to_real(status));
}

int restore_attributes(File file, const FileStatus& status) {
  if (const faulty::Fault* fault = faulty::next_call(Call::RestoreAttributes))
    return fault->error;
  return real_host::restore_attributes(faulty::to_real(file), faulty::to_real(status));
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

int rewrite_contents(File file, const uint8_t* data, uint64_t size) {
  const faulty::Fault* fault = faulty::next_call(Call::RewriteContents);
  if (fault == nullptr)
    return real_host::rewrite_contents(faulty::to_real(file), data, size);
  if (fault->failure != Failure::AtOnce) {
    // As a full disk does: the first bytes are stored over the old ones, the
    // file is not cut to size, and then the write fails.
    ssize_t ignored = pwrite(static_cast<int>(file.handle), data, size / 2, 0);
    (void)ignored;
  }
  // As the out-of-memory killer or kill -9 would, half-way through.
  if (fault->failure == Failure::KillPartWay)
    raise(SIGKILL);
  return fault->error;
}

int write_at(File file, uint64_t offset, const uint8_t* data, uint64_t size) {
  const faulty::Fault* fault = faulty::next_call(Call::WriteAt);
  if (fault == nullptr)
    return real_host::write_at(faulty::to_real(file), offset, data, size);
  if (fault->failure != Failure::AtOnce) {
    // As a full disk does: the first half is stored, then the write fails.
    ssize_t ignored =
        pwrite(static_cast<int>(file.handle), data, size / 2, static_cast<off_t>(offset));
    (void)ignored;
  }
  if (fault->failure == Failure::KillPartWay)
    raise(SIGKILL);
  return fault->error;
}

int cut_to(File file, uint64_t size) {
  if (const faulty::Fault* fault = faulty::next_call(Call::CutTo))
    return fault->error;
  return real_host::cut_to(faulty::to_real(file), size);
}

int close_file(File* file) {
  const faulty::Fault* fault = faulty::next_call(Call::CloseFile);
  real_host::File real = faulty::to_real(*file);
  int error = real_host::close_file(&real);
  file->handle = real.handle;
  // A failed close still releases the descriptor, as POSIX close does.
  return fault != nullptr ? fault->error : error;
}

int set_last_write(File file, const FileTime& time) {
  if (const faulty::Fault* fault = faulty::next_call(Call::SetLastWrite))
    return fault->error;
  return real_host::set_last_write(faulty::to_real(file), faulty::to_real(time));
}

std::string error_text(int error) {
  return real_host::error_text(error);
}

size_t file_name_start(const char* path) {
  return real_host::file_name_start(path);
}

bool name_taken(const char* path) {
  return real_host::name_taken(path);
}

int create_new_file(const char* path, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::CreateNewFile))
    return fault->error;
  real_host::File real;
  int error = real_host::create_new_file(path, &real);
  *file = faulty::from_real(real);
  return error;
}

int create_unnamed_file(const char* beside, File* file) {
  if (const faulty::Fault* fault = faulty::next_call(Call::CreateUnnamedFile))
    return fault->error;
  real_host::File real;
  int error = real_host::create_unnamed_file(beside, &real);
  *file = faulty::from_real(real);
  return error;
}

int name_file(File file, const char* path) {
  if (const faulty::Fault* fault = faulty::next_call(Call::NameFile))
    return fault->error;
  return real_host::name_file(faulty::to_real(file), path);
}

int clone_contents(File file, File copy) {
  if (const faulty::Fault* fault = faulty::next_call(Call::CloneContents))
    return fault->error;
  return real_host::clone_contents(faulty::to_real(file), faulty::to_real(copy));
}

int remove_file(const char* path) {
  if (const faulty::Fault* fault = faulty::next_call(Call::RemoveFile))
    return fault->error;
  return real_host::remove_file(path);
}

}  // namespace host
