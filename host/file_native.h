// The host's own file calls, inside the host layer only: one for each entry
// of host/file_calls.inc (the defaults of host::FileCalls), and the few
// primitives on which host/file.cc builds the calls that are the same on
// every host. Each host defines them in its file-posix.cc or file-win32.cc.
// Within the layer, one call reaches another here, never through the table,
// so that a fault layer sees each call the program makes once.
#ifndef HOST_FILE_NATIVE_H_
#define HOST_FILE_NATIVE_H_

#include <cstdint>
#include <string>

#include "host/file.h"

namespace host::native {

#define HOST_FILE_CALL(enumerator, name, parameters, arguments) int name parameters;
#include "host/file_calls.inc"

// Reads until `size` bytes are in or the file ends: from the file's position,
// or where `offset` is given, from there without moving it.
int read_until(const File& file, const uint64_t* offset, uint8_t* buffer, uint64_t size,
               uint64_t* got);

// The identity of what `name` in `folder` leads to, links followed.
int identity_by_name(const Folder& folder, const char* name, FileIdentity* identity);

// Opens `name` in `folder`, which was opened as `original`, for binary
// writing without changing its contents. Where it cannot be rewritten at all
// the error says why (POSIX: kAppendOnly, kRunningProgram, and kOtherFile for
// what is no regular file). Whether it is `original` is left to the caller.
int open_for_writing(const Folder& folder, const char* name, const File& original, File* file);

// Gives the file `from` the name `to`, both in `folder`, in place of
// whatever has that name, in one step.
int rename_replacing(const Folder& folder, const char* from, const char* to);

// host::publish_file, through the host's own calls.
int publish_file(const Folder& folder, File* file, const char* written, const char* name,
                 Naming naming, bool flush);

// The host's words for its own error number `error`.
std::string system_error_text(int error);

}  // namespace host::native

#endif  // HOST_FILE_NATIVE_H_
