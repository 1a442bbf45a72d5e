// Crash-state replay: a program run on an ext4 image that lies on a disk
// logging every write and flush (tests/crash/log_disk.cc under a loop
// device), then every state a power cut could leave that disk in rebuilt
// from the log, mounted (the journal replays), checked with e2fsck, and
// handed to the test to classify.
//
// The states: every prefix of the log, and, between two flushes, a sample of
// the writes in any order (any subset of them may have reached the platter
// when the power went), drawn from a fixed seed so that a failure repeats.
#ifndef TESTS_CRASH_REPLAY_H_
#define TESTS_CRASH_REPLAY_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace crash {

struct LoggedWrite {
  uint64_t offset;
  std::string bytes;
};

// The writes between two flushes, in the order they reached the disk; the
// last epoch may end without a flush.
using Epoch = std::vector<LoggedWrite>;

// The log's epochs; false, with the reason, where the log cannot be read.
bool read_log(const std::string& path, std::vector<Epoch>* epochs, std::string* why);

// One state: every epoch before `epoch` whole, and of `epoch` the writes at
// the indices `writes` (in the order logged).
struct CrashState {
  size_t epoch = 0;
  std::vector<size_t> writes;
  bool reordered = false;  // a subset that is no prefix
  std::string describe() const;
};

// Every prefix of the log (each once), and up to `reorderings` subsets of
// the writes of an epoch that are no prefix, drawn with `seed`.
std::vector<CrashState> crash_states(const std::vector<Epoch>& epochs, size_t reorderings,
                                     uint32_t seed);

// A fresh ext4 image on the logging disk, a folder to mount it, and the
// replay. Needs root, /dev/fuse and loop devices: a test without them skips.
class CrashReplay : public TempFolderTest {
 protected:
  void TearDown() override;

  // Makes the ext4 image of `megabytes`, mounts it at mount_point(), runs
  // `prepare` there (files made before the run, not logged), and unmounts.
  void make_image(int megabytes, const std::function<void(const std::string& root)>& prepare);
  // Mounts the image through the logging disk, runs `run` in it, unmounts,
  // and reads the log.
  void run_logged(const std::function<void(const std::string& root)>& run);

  // What a test says of one state: its class ("old", "new", ...), or a
  // failure, with what was seen.
  struct Verdict {
    std::string kind;
    bool holds = true;
    std::string seen;
  };
  using Classifier = std::function<Verdict(const std::string& root)>;

  // Rebuilds each state, mounts it, classifies it, unmounts it and checks it
  // with e2fsck -fn; fails the test at each state that does not hold or
  // does not mount or check clean. Returns how many states fell in each class.
  std::map<std::string, int> replay(const Classifier& classify, size_t reorderings = 40,
                                    uint32_t seed = 20261214);

  std::string mount_point() const { return mount_point_; }

  std::vector<Epoch> epochs_;
  size_t writes_logged_ = 0;

 private:
  bool mount(const std::string& image);
  void unmount();
  std::string base_image_;
  std::string mount_point_;
  std::string fuse_point_;
  pid_t disk_ = -1;
  std::string loop_;
  bool mounted_ = false;
};

// The table a replay prints: "old 18, new 81, ...".
std::string tally(const std::map<std::string, int>& counts);

}  // namespace crash

#endif  // TESTS_CRASH_REPLAY_H_
