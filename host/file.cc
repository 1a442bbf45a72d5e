// The table every host file call goes through, the calls that hand over to
// it, and what of the file services is the same on every host, built on the
// host's own calls (host/file_native.h).
#include "host/file.h"

#include <cerrno>
#include <utility>

#include "host/file_native.h"

namespace host {

namespace {

constexpr FileCalls kNativeCalls = {
#define HOST_FILE_CALL(enumerator, name, parameters, arguments) native::name,
#include "host/file_calls.inc"
};

// Set before any call is made, if at all, and only read afterwards.
constinit FileCalls calls = kNativeCalls;

}  // namespace

const FileCalls& native_file_calls() {
  return kNativeCalls;
}

void set_file_calls(const FileCalls& replacement) {
  calls = replacement;
}

#define HOST_FILE_CALL(enumerator, name, parameters, arguments) \
  int name parameters {                                         \
    return calls.name arguments;                                \
  }
#include "host/file_calls.inc"

namespace {

// One routine for the program, through the table, and for the layer itself,
// through the host's own calls.
int seal(const FileCalls& with, File* file, bool flush) {
  if (file->handle == -1)
    return 0;
  int error = flush ? with.flush_file(*file) : 0;
  int close_error = with.close_file(file);
  return error != 0 ? error : close_error;
}

int publish(const FileCalls& with, const Folder& folder, File* file, const char* written,
            const char* name, Naming naming, bool flush) {
  if (written == nullptr) {
    int error = flush ? with.flush_file(*file) : 0;
    if (error == 0)
      error = with.name_file(*file, folder, name);
    FileIdentity identity = file->identity;
    int close_error = with.close_file(file);
    if (error == 0 && close_error != 0) {
      with.remove_file(folder, name, identity);
      error = close_error;
    }
    return error;
  }
  int error = seal(with, file, flush);
  if (error != 0)
    return error;
  switch (naming) {
    case Naming::New:
      return with.rename_exclusively(folder, written, name);
    case Naming::Replacing:
      return native::rename_replacing(folder, written, name);
    case Naming::Exchanging:
      return with.exchange_files(folder, written, name);
  }
  return EINVAL;
}

}  // namespace

int seal_file(File* file, bool flush) {
  return seal(calls, file, flush);
}

int publish_file(const Folder& folder, File* file, const char* written, const char* name,
                 Naming naming, bool flush) {
  return publish(calls, folder, file, written, name, naming, flush);
}

const char* name_in_folder(const char* path) {
  size_t start = file_name_start(path);
  return path[start] == '\0' ? path : path + start;
}

std::string error_text(int error) {
  if (error < 0)
    return own_error_text(error);
  return native::system_error_text(error);
}

namespace native {

int read_fully(const File& file, uint8_t* buffer, uint64_t size, uint64_t* got) {
  return native::read_until(file, nullptr, buffer, size, got);
}

int read_at(const File& file, uint64_t offset, uint8_t* buffer, uint64_t size, uint64_t* got) {
  return native::read_until(file, &offset, buffer, size, got);
}

int rewrite_contents(const File& file, const uint8_t* data, uint64_t size) {
  int error = native::write_at(file, 0, data, size);
  return error != 0 ? error : native::truncate_file(file, size);
}

int publish_file(const Folder& folder, File* file, const char* written, const char* name,
                 Naming naming, bool flush) {
  return publish(kNativeCalls, folder, file, written, name, naming, flush);
}

int check_name(const Folder& folder, const char* name, const File& file) {
  FileIdentity identity;
  int error = native::identity_by_name(folder, name, &identity);
  if (error != 0)
    return error;
  return identity == file.identity ? 0 : kOtherFile;
}

int open_for_rewrite(const Folder& folder, const char* name, const File& original, File* file) {
  // Closed here, not by the File: a call within the layer never goes through the table.
  File opened;
  int error = native::open_for_writing(folder, name, original, &opened);
  if (error != 0)
    return error;
  if (!(opened.identity == original.identity)) {
    native::close_file(&opened);
    return kOtherFile;
  }
  *file = std::move(opened);
  return 0;
}

}  // namespace native

}  // namespace host
