// What talven's design costs before any counting or converting: the whole
// file read into a buffer of its size, copied into a second buffer as the
// transform would fill it, and written back in place with one request, all
// through the same host services. compare_peers.sh times it as the floor
// that talven itself cannot go below.
//
// Usage: rewrite_floor FILE
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "host/file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: rewrite_floor FILE\n");
    return 2;
  }
  const char* path = argv[1];
  host::FileStatus status;
  host::File file;
  if (host::query_status(path, &status) != 0 || host::open_for_reading(path, &file) != 0) {
    std::perror(path);
    return 1;
  }
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[status.size + 1]);
  std::unique_ptr<uint8_t[]> output(new (std::nothrow) uint8_t[status.size + 1]);
  uint64_t size = 0;
  if (!input || !output || host::read_fully(file, input.get(), status.size, &size) != 0) {
    std::perror(path);
    return 1;
  }
  std::memcpy(output.get(), input.get(), size);
  host::File writer;
  if (host::open_for_rewrite(path, file, &writer) != 0 ||
      host::rewrite_contents(writer, output.get(), size) != 0 || host::close_file(&writer) != 0) {
    std::perror(path);
    return 1;
  }
  host::close_file(&file);
  return 0;
}
