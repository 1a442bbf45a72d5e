// What talven's design costs before any counting or converting: the whole
// file read into fresh memory of its size (which the safety of the rewrite
// needs: the old contents, to put back) and the same bytes written back in
// place, then the file cut to their length, all through the same host
// services. No second buffer: talven's new contents go out through a small
// one. compare_peers.sh times it as the floor that talven cannot go below.
//
// Usage: rewrite_floor FILE
#include <cstdio>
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
  if (host::query_status(path, &status) != 0 || host::open_for_reading(host::Folder(), path, &file) != 0) {
    std::perror(path);
    return 1;
  }
  std::unique_ptr<uint8_t[]> input(new (std::nothrow) uint8_t[status.size + 1]);
  uint64_t size = 0;
  if (!input || host::read_fully(file, input.get(), status.size, &size) != 0) {
    std::perror(path);
    return 1;
  }
  host::File writer;
  if (host::open_for_rewrite(host::Folder(), path, file, &writer) != 0 ||
      host::write_at(writer, 0, input.get(), size) != 0 || host::truncate_file(writer, size) != 0 ||
      host::close_file(&writer) != 0) {
    std::perror(path);
    return 1;
  }
  host::close_file(&file);
  return 0;
}
