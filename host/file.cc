// The table every host file call goes through, the calls that hand over to
// it, and what of the file services is the same on every host, built on the
// host's own calls (host/file_native.h).
#include "host/file.h"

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
