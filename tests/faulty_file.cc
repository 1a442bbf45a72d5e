#include "tests/faulty_file.h"

#include <signal.h>
#include <unistd.h>

#include <iterator>
#include <map>
#include <mutex>

// This file defines every call of host/file.h that reaches the file system,
// so the linker never takes host/file.cc out of the host library for a test
// program (were a call missing here, the clash would stop the link); each
// stand-in below hands over to the host's own implementation.
#include "host/file.h"

namespace faulty {

namespace {

const char* const kNames[] = {
#define FAULTY_NAME(value, name) #name,
    FAULTY_CALLS(FAULTY_NAME)
#undef FAULTY_NAME
};

std::vector<Fault> armed;
std::vector<CallRecord> log;
std::map<Call, int> counts;
std::function<void(const CallRecord&)> hook;
// Large files are written from a second thread while this one reads.
std::mutex calls_lock;

// Counts the call and tells which fault, if any, it meets.
const Fault* next_call(Call call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  int nth = ++counts[call];
  log.push_back({call, nth});
  if (hook)
    hook(log.back());
  for (const Fault& fault : armed) {
    if (fault.call == call && fault.nth == nth)
      return &fault;
  }
  return nullptr;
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

void arm(const std::vector<Fault>& faults) {
  armed = faults;
  log.clear();
  counts.clear();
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

namespace {

// A write that meets a fault other than AtOnce stores the first half of its
// bytes over what is there, as a full disk does; KillPartWay then ends the
// process, as the out-of-memory killer or kill -9 would, half-way through.
int fail_write(const faulty::Fault& fault, const File& file, uint64_t offset, const uint8_t* data,
               uint64_t size) {
  if (fault.failure != Failure::AtOnce)
    native::write_at(file, offset, data, size / 2);
  if (fault.failure == Failure::KillPartWay)
    raise(SIGKILL);
  return fault.error;
}

}  // namespace

// Each call: a fault armed for it is returned instead; otherwise the host's own.
#define FAULTY_OR(call)                                     \
  if (const faulty::Fault* fault = faulty::next_call(call)) \
  return fault->error

int query_status(const char* path, FileStatus* status) {
  FAULTY_OR(Call::QueryStatus);
  return native::query_status(path, status);
}
int query_link_status(const char* path, FileStatus* status) {
  FAULTY_OR(Call::QueryLinkStatus);
  return native::query_link_status(path, status);
}
int open_for_reading(const char* path, File* file) {
  FAULTY_OR(Call::OpenForReading);
  return native::open_for_reading(path, file);
}
int query_open_status(const File& file, FileStatus* status) {
  FAULTY_OR(Call::QueryOpenStatus);
  return native::query_open_status(file, status);
}
int check_name(const char* path, const File& file) {
  FAULTY_OR(Call::CheckName);
  return native::check_name(path, file);
}
int open_for_rewrite(const char* path, const File& original, File* file) {
  FAULTY_OR(Call::OpenForRewrite);
  return native::open_for_rewrite(path, original, file);
}
int duplicate_file(const File& file, File* copy) {
  FAULTY_OR(Call::DuplicateFile);
  return native::duplicate_file(file, copy);
}
int lock_exclusively(const File& file) {
  FAULTY_OR(Call::LockExclusively);
  return native::lock_exclusively(file);
}
int make_writable(const File& file, const FileStatus& status) {
  FAULTY_OR(Call::MakeWritable);
  return native::make_writable(file, status);
}
int restore_attributes(const File& file, const FileStatus& status) {
  FAULTY_OR(Call::RestoreAttributes);
  return native::restore_attributes(file, status);
}
int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  const faulty::Fault* fault = faulty::next_call(Call::ReadFully);
  if (fault == nullptr)
    return native::read_fully(file, buffer, size, got);
  *got = 0;
  if (fault->failure == Failure::PartWay)
    native::read_fully(file, buffer, size / 2, got);
  return fault->error;
}
int rewrite_contents(const File& file, const uint8_t* data, uint64_t size) {
  // Failed, the file is not truncated to size either.
  const faulty::Fault* fault = faulty::next_call(Call::RewriteContents);
  if (fault == nullptr)
    return native::rewrite_contents(file, data, size);
  return fail_write(*fault, file, 0, data, size);
}
int write_at(const File& file, uint64_t offset, const uint8_t* data, uint64_t size) {
  const faulty::Fault* fault = faulty::next_call(Call::WriteAt);
  if (fault == nullptr)
    return native::write_at(file, offset, data, size);
  return fail_write(*fault, file, offset, data, size);
}
int truncate_file(const File& file, uint64_t size) {
  FAULTY_OR(Call::TruncateFile);
  return native::truncate_file(file, size);
}
int close_file(File* file) {
  const faulty::Fault* fault = faulty::next_call(Call::CloseFile);
  int error = native::close_file(file);
  // A failed close still releases the descriptor, as POSIX close does.
  return fault != nullptr ? fault->error : error;
}
int set_last_write(const File& file, const FileTime& time) {
  FAULTY_OR(Call::SetLastWrite);
  return native::set_last_write(file, time);
}
int create_new_file(const char* path, const uint32_t* permissions, Visibility visibility,
                    File* file) {
  FAULTY_OR(Call::CreateNewFile);
  return native::create_new_file(path, permissions, visibility, file);
}
int create_unnamed_file(const char* beside, File* file) {
  FAULTY_OR(Call::CreateUnnamedFile);
  return native::create_unnamed_file(beside, file);
}
int name_file(const File& file, const char* path) {
  FAULTY_OR(Call::NameFile);
  return native::name_file(file, path);
}
int clone_contents(const File& file, const File& copy) {
  FAULTY_OR(Call::CloneContents);
  return native::clone_contents(file, copy);
}
int remove_file(const char* path, const FileIdentity& identity) {
  FAULTY_OR(Call::RemoveFile);
  return native::remove_file(path, identity);
}
int exchange_files(const char* fresh, const char* target) {
  FAULTY_OR(Call::ExchangeFiles);
  return native::exchange_files(fresh, target);
}
int move_file(const char* from, const char* to) {
  FAULTY_OR(Call::MoveFile);
  return native::move_file(from, to);
}
int carry_over_identity(const char* original, const FileIdentity& identity, const File& file,
                        bool* owner_kept) {
  FAULTY_OR(Call::CarryOverIdentity);
  return native::carry_over_identity(original, identity, file, owner_kept);
}
int final_path(const char* path, std::string* final) {
  FAULTY_OR(Call::FinalPath);
  return native::final_path(path, final);
}
int may_create_in(const char* folder) {
  FAULTY_OR(Call::MayCreateIn);
  return native::may_create_in(folder);
}

}  // namespace host
