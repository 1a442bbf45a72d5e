#include "host/memory.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "gtest/gtest.h"

namespace {

// Anonymous memory that no one has touched: none of its pages is present.
struct FreshPages {
  explicit FreshPages(size_t bytes) : size(bytes) {
    void* mapped = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    data = mapped == MAP_FAILED ? nullptr : static_cast<uint8_t*>(mapped);
  }
  ~FreshPages() {
    if (data != nullptr)
      munmap(data, size);
  }
  size_t present() const {
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> flags((size + page - 1) / page);
    if (mincore(data, size, flags.data()) != 0)
      return 0;
    return static_cast<size_t>(
        std::count_if(flags.begin(), flags.end(), [](unsigned char f) { return (f & 1) != 0; }));
  }
  size_t pages() const { return size / static_cast<size_t>(sysconf(_SC_PAGESIZE)); }
  uint8_t* data;
  size_t size;
};

TEST(Prefault, MakesEveryPagePresentWithoutWritingIt) {
  FreshPages fresh(size_t{32} << 20);
  ASSERT_NE(fresh.data, nullptr);
  ASSERT_EQ(fresh.present(), 0u);
  host::Prefault prefault;
  ASSERT_TRUE(host::start_prefault(&prefault, fresh.data, fresh.size));
  // The thread runs on its own; wait (bounded) until it has been through.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fresh.present() < fresh.pages() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host::stop_prefault(&prefault);
  EXPECT_EQ(fresh.present(), fresh.pages());
  EXPECT_TRUE(std::all_of(fresh.data, fresh.data + fresh.size, [](uint8_t b) { return b == 0; }));
}

// The caller reads into the buffer while the thread goes through it: every
// byte written, before the thread's piece or after, stays as written.
TEST(Prefault, LeavesWhatTheCallerWritesMeanwhile) {
  FreshPages fresh(size_t{64} << 20);
  ASSERT_NE(fresh.data, nullptr);
  std::vector<uint8_t> piece(size_t{1} << 16);
  for (size_t i = 0; i < piece.size(); ++i)
    piece[i] = static_cast<uint8_t>(i * 7 + 1);
  host::Prefault prefault;
  // Not the buffer's own pages: the work covers only whole pages inside.
  uint8_t* start = fresh.data + 100;
  size_t size = fresh.size - 200;
  ASSERT_TRUE(host::start_prefault(&prefault, start, size));
  for (size_t at = 0; at < fresh.size; at += piece.size())
    std::memcpy(fresh.data + at, piece.data(), std::min(piece.size(), fresh.size - at));
  host::stop_prefault(&prefault);
  for (size_t at = 0; at < fresh.size; at += piece.size())
    ASSERT_EQ(std::memcmp(fresh.data + at, piece.data(), piece.size()), 0) << "at " << at;
}

TEST(Prefault, NothingToDoForLessThanAPage) {
  FreshPages fresh(size_t{1} << 16);
  ASSERT_NE(fresh.data, nullptr);
  host::Prefault prefault;
  EXPECT_FALSE(host::start_prefault(&prefault, fresh.data + 1, 4000));
  host::stop_prefault(&prefault);  // harmless without a thread
  EXPECT_EQ(fresh.present(), 0u);
}

}  // namespace
