#include "host/write_behind.h"

namespace host {

// talven.exe makes its writes from its one thread.
bool start_write_behind(WriteBehind*) {
  return false;
}

int write_behind(WriteBehind*, File file, uint64_t offset, const uint8_t* data, uint64_t size) {
  return write_at(file, offset, data, size);
}

int finish_writes(WriteBehind*) {
  return 0;
}

void stop_write_behind(WriteBehind*) {}

}  // namespace host
