#include "tests/faulty_file.h"

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <iterator>
#include <map>
#include <mutex>
#include <utility>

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

const CycleStep kSteps[] = {
#define FAULTY_STEP(value, name) CycleStep::value,
    CYCLE_STEPS(FAULTY_STEP)
#undef FAULTY_STEP
};

// Large files are written from a second thread while this one reads: the
// step, the counts and the log are kept under one lock.
std::mutex calls_lock;
std::optional<CycleStep> current_step;
std::vector<Fault> armed;
std::vector<CallRecord> log;
std::map<std::pair<std::optional<CycleStep>, Call>, int> counts;
std::function<void(const CallRecord&)> hook;

void enter_step(CycleStep step) {
  std::lock_guard<std::mutex> hold(calls_lock);
  current_step = step;
}

// Counts the call within the current step and tells which fault, if any, it
// meets.
const Fault* next_call(Call call) {
  std::lock_guard<std::mutex> hold(calls_lock);
  int nth = ++counts[{current_step, call}];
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

bool step_named(const std::string& name, CycleStep* step) {
  for (CycleStep candidate : kSteps) {
    if (name == step_name(candidate)) {
      *step = candidate;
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
  return call.step ? step_name(*call.step) + ("/" + name) : name;
}

bool record_named(const std::string& name, CallRecord* call) {
  size_t slash = name.find('/');
  size_t mark = name.find('#');
  if (mark == std::string::npos || (slash != std::string::npos && slash > mark))
    return false;
  size_t start = slash == std::string::npos ? 0 : slash + 1;
  CallRecord named{std::nullopt, Call::QueryStatus, 0};
  if (slash != std::string::npos) {
    CycleStep step;
    if (!step_named(name.substr(0, slash), &step))
      return false;
    named.step = step;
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
  std::string place = (fault.step ? std::string(step_name(*fault.step)) + "/" : std::string()) +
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
  observe_cycle_steps(enter_step);
  std::lock_guard<std::mutex> hold(calls_lock);
  current_step.reset();
  armed = faults;
  log.clear();
  counts.clear();
  hook = nullptr;
}

void before_each_call(std::function<void(const CallRecord&)> action) {
  std::lock_guard<std::mutex> hold(calls_lock);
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

int open_folder_of(const char* path, Folder* folder) {
  FAULTY_OR(Call::OpenFolderOf);
  return native::open_folder_of(path, folder);
}
int open_recovery_folder(bool create, Folder* folder) {
  FAULTY_OR(Call::OpenRecoveryFolder);
  return native::open_recovery_folder(create, folder);
}
int query_status(const Folder& folder, const char* name, FileStatus* status) {
  FAULTY_OR(Call::QueryStatus);
  return native::query_status(folder, name, status);
}
int query_link_status(const Folder& folder, const char* name, FileStatus* status) {
  FAULTY_OR(Call::QueryLinkStatus);
  return native::query_link_status(folder, name, status);
}
int open_for_reading(const Folder& folder, const char* name, File* file) {
  FAULTY_OR(Call::OpenForReading);
  return native::open_for_reading(folder, name, file);
}
int query_open_status(const File& file, FileStatus* status) {
  FAULTY_OR(Call::QueryOpenStatus);
  return native::query_open_status(file, status);
}
int check_name(const Folder& folder, const char* name, const File& file) {
  FAULTY_OR(Call::CheckName);
  return native::check_name(folder, name, file);
}
int open_for_rewrite(const Folder& folder, const char* name, const File& original, File* file) {
  FAULTY_OR(Call::OpenForRewrite);
  return native::open_for_rewrite(folder, name, original, file);
}
int duplicate_file(const File& file, File* copy) {
  FAULTY_OR(Call::DuplicateFile);
  return native::duplicate_file(file, copy);
}
int lock_exclusively(const File& file) {
  FAULTY_OR(Call::LockExclusively);
  return native::lock_exclusively(file);
}
int try_lock_exclusively(const File& file) {
  FAULTY_OR(Call::TryLockExclusively);
  return native::try_lock_exclusively(file);
}
int set_owner(const File& file, const FileStatus& status) {
  FAULTY_OR(Call::SetOwner);
  return native::set_owner(file, status);
}
int flush_file(const File& file) {
  FAULTY_OR(Call::FlushFile);
  return native::flush_file(file);
}
int query_free_space(const File& file, uint64_t* free, bool* copy_on_write) {
  FAULTY_OR(Call::QueryFreeSpace);
  return native::query_free_space(file, free, copy_on_write);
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
int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got) {
  const faulty::Fault* fault = faulty::next_call(Call::ReadAt);
  if (fault == nullptr)
    return native::read_at(file, offset, buffer, size, got);
  *got = 0;
  if (fault->failure == Failure::PartWay)
    native::read_at(file, offset, buffer, size / 2, got);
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
int create_new_file(const Folder& folder, const char* name, const uint32_t* permissions,
                    Visibility visibility, File* file) {
  FAULTY_OR(Call::CreateNewFile);
  return native::create_new_file(folder, name, permissions, visibility, file);
}
int create_unnamed_file(const Folder& folder, File* file) {
  FAULTY_OR(Call::CreateUnnamedFile);
  return native::create_unnamed_file(folder, file);
}
int name_file(const File& file, const Folder& folder, const char* name) {
  FAULTY_OR(Call::NameFile);
  return native::name_file(file, folder, name);
}
int clone_contents(const File& file, const File& copy) {
  FAULTY_OR(Call::CloneContents);
  return native::clone_contents(file, copy);
}
int copy_contents(const File& file, const File& copy, uint64_t size) {
  FAULTY_OR(Call::CopyContents);
  return native::copy_contents(file, copy, size);
}
int remove_file(const Folder& folder, const char* name, const FileIdentity& identity) {
  FAULTY_OR(Call::RemoveFile);
  return native::remove_file(folder, name, identity);
}
int rename_exclusively(const Folder& folder, const char* from, const char* to) {
  FAULTY_OR(Call::RenameExclusively);
  return native::rename_exclusively(folder, from, to);
}
int exchange_files(const char* fresh, const char* target) {
  FAULTY_OR(Call::ExchangeFiles);
  return native::exchange_files(fresh, target);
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
// Calls the launcher's list replacement added.
int flush_folder(const char* folder) {
  FAULTY_OR(Call::FlushFolder);
  return native::flush_folder(folder);
}
int follow_links(const char* path, std::string* final, bool* linked) {
  FAULTY_OR(Call::FollowLinks);
  return native::follow_links(path, final, linked);
}
int open_shared(const Folder& folder, const char* name, File* file) {
  FAULTY_OR(Call::OpenShared);
  return native::open_shared(folder, name, file);
}
int lock_for_run(const File& file) {
  FAULTY_OR(Call::LockForRun);
  return native::lock_for_run(file);
}
int lock_folder(const char* folder, File* lock) {
  FAULTY_OR(Call::LockFolder);
  return native::lock_folder(folder, lock);
}

}  // namespace host
