/*
 * Rebuilds, from a write log, every disk state a power cut could leave, and checks each one with
 * the test's classifier. read_log splits the log into epochs at each flush, and crash_states lists
 * each in-order prefix of every epoch's writes plus randomly drawn out-of-order subsets.
 * CrashReplay's calls run in this order: make_image formats and fills base.img, run_logged runs
 * the test behind log_disk and a loop device and keeps the epochs, and replay rebuilds, mounts,
 * classifies and runs e2fsck on each state. mounted_, loop_ and disk_ tell TearDown what is still
 * set up.
 */
#include "tests/crash/replay.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

namespace crash {

namespace {

// More failed states than this are counted, not each told.
constexpr int kFailuresTold = 8;

// Only trailing newlines and blanks go; losetup's device name comes back ending in a newline.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
    text.pop_back();
  return text;
}

// True for 0,1,...,n-1 and for the empty list: such a draw equals a state the prefix pass already
// listed.
bool is_prefix(const std::vector<size_t>& writes) {
  for (size_t i = 0; i < writes.size(); ++i) {
    if (writes[i] != i)
      return false;
  }
  return true;
}

}  // namespace

bool read_log(const std::string& path, std::vector<Epoch>* epochs, std::string* why) {
  std::string log = read_whole(path);
  // Starts with one empty epoch and each 'F' opens another, so the log W F W W gives two epochs
  // holding one and two writes; N flushes give N+1 epochs.
  epochs->assign(1, Epoch());
  size_t at = 0;
  while (at < log.size()) {
    char kind = log[at++];
    if (kind == 'F') {
      epochs->emplace_back();
      continue;
    }
    uint64_t fields[2];
    // A record needs its kind byte plus 16 bytes of offset and size; any other kind, or a cut
    // header, fails with its byte position.
    if (kind != 'W' || log.size() - at < sizeof fields) {
      *why = "the log is cut or holds an unknown record at byte " + std::to_string(at - 1);
      return false;
    }
    std::memcpy(fields, log.data() + at, sizeof fields);
    at += sizeof fields;
    // Compared as the bytes left rather than as at plus size, so a huge size field cannot overflow
    // past the check.
    if (log.size() - at < fields[1]) {
      *why = "the log ends inside a write at byte " + std::to_string(at);
      return false;
    }
    epochs->back().push_back({fields[0], log.substr(at, fields[1])});
    at += fields[1];
  }
  return true;
}

std::string CrashState::describe() const {
  std::string text = "epoch " + std::to_string(epoch) + ", writes {";
  for (size_t i = 0; i < writes.size(); ++i)
    text += (i == 0 ? "" : ",") + std::to_string(writes[i]);
  return text + "}" + (reordered ? " (reordered)" : "");
}

std::vector<CrashState> crash_states(const std::vector<Epoch>& epochs, size_t reorderings,
                                     uint32_t seed) {
  std::vector<CrashState> states;
  // Every prefix once: the whole of one epoch is the empty start of the next.
  for (size_t e = 0; e < epochs.size(); ++e) {
    // Epochs of 2 and 3 writes give (0,{}), (0,{0}), (0,{0,1}), (1,{0}), (1,{0,1}), (1,{0,1,2}):
    // six states.
    for (size_t count = e == 0 ? 0 : 1; count <= epochs[e].size(); ++count) {
      CrashState state;
      state.epoch = e;
      for (size_t i = 0; i < count; ++i)
        state.writes.push_back(i);
      states.push_back(state);
    }
  }
  std::vector<size_t> candidates;
  for (size_t e = 0; e < epochs.size(); ++e) {
    // Only an epoch of two or more writes has a subset that is not a prefix, such as {1} of two.
    if (epochs[e].size() >= 2)
      candidates.push_back(e);
  }
  // The generator's raw output only, so that a seed draws the same states
  // with every standard library.
  std::mt19937 random(seed);
  std::set<std::pair<size_t, std::vector<size_t>>> drawn;
  // The tries cap ends the loop when an epoch has fewer distinct non-prefix subsets than asked
  // for; zero reorderings draws nothing.
  for (size_t tries = 0;
       !candidates.empty() && drawn.size() < reorderings && tries < 50 * reorderings; ++tries) {
    size_t e = candidates[random() % candidates.size()];
    std::vector<size_t> writes;
    for (size_t i = 0; i < epochs[e].size(); ++i) {
      if (random() & 1)
        writes.push_back(i);
    }
    if (is_prefix(writes) || !drawn.insert({e, writes}).second)
      continue;
    CrashState state;
    state.epoch = e;
    state.writes = writes;
    state.reordered = true;
    states.push_back(state);
  }
  // Stable, so within an epoch the prefixes stay before the reorderings; replay needs epochs
  // ascending because it only ever adds epochs to its durable image.
  std::stable_sort(states.begin(), states.end(),
                   [](const CrashState& a, const CrashState& b) { return a.epoch < b.epoch; });
  return states;
}

std::string tally(const std::map<std::string, int>& counts) {
  std::string text;
  // The map orders kinds alphabetically; an empty map gives an empty string.
  for (const auto& [kind, count] : counts)
    text += (text.empty() ? "" : ", ") + kind + " " + std::to_string(count);
  return text;
}

// Undoes the setup innermost first: the file system mount, then the loop device, then the FUSE
// mount (falling back to a lazy unmount), with a wait so that log_disk is reaped.
void CrashReplay::TearDown() {
  if (mounted_)
    unmount();
  if (!loop_.empty())
    shell("losetup -d " + loop_, folder_);
  if (disk_ > 0) {
    shell("fusermount3 -u " + fuse_point_ + " 2>/dev/null || umount -l " + fuse_point_, folder_);
    int status = 0;
    waitpid(disk_, &status, 0);
  }
  TempFolderTest::TearDown();
}

bool CrashReplay::mount(const std::string& image) {
  ProgramRun run = shell("mount -o loop " + image + " " + mount_point_, folder_);
  if (run.exit_code != 0) {
    ADD_FAILURE() << "cannot mount " << image << ": " << run.err;
    return false;
  }
  // Set only on success, so TearDown never unmounts what did not mount.
  mounted_ = true;
  return true;
}

void CrashReplay::unmount() {
  ProgramRun run = shell("umount " + mount_point_, folder_);
  EXPECT_EQ(run.exit_code, 0) << "cannot unmount " << mount_point_ << ": " << run.err;
  mounted_ = false;
}

void CrashReplay::make_image(int megabytes,
                             const std::function<void(const std::string& root)>& prepare) {
  // The skip and the ASSERTs below return from this function only; the callers check IsSkipped and
  // HasFatalFailure.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for loop devices, mounts and FUSE";
  base_image_ = path("base.img");
  mount_point_ = path("mnt");
  fuse_point_ = path("fuse");
  // Inode tables and the journal written out now, so that no lazy
  // initialisation writes during the logged run.
  ProgramRun made = shell("truncate -s " + std::to_string(megabytes) + "M base.img && " +
                              "mkfs.ext4 -q -F -b 4096 -E lazy_itable_init=0,lazy_journal_init=0 "
                              "base.img && mkdir mnt fuse",
                          folder_);
  ASSERT_EQ(made.exit_code, 0) << "cannot make an ext4 image: " << made.err;
  ASSERT_TRUE(mount(base_image_));
  prepare(mount_point_);
  unmount();
}

void CrashReplay::run_logged(const std::function<void(const std::string& root)>& run) {
  std::string disk_image = path("disk.img");
  std::string log = path("disk.log");
  std::filesystem::copy_file(base_image_, disk_image);
  int errors = open(path("log_disk.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // A test tool: its leaks at the end, if a sanitized build finds any in
  // the FUSE library, are nobody's concern here.
  disk_ = start_program(LOG_DISK_PATH, {"log_disk", disk_image, log, fuse_point_}, folder_, -1,
                        {leak_check_off()}, errors);
  close(errors);
  // The disk is there once the FUSE file system answers for it.
  std::string disk = fuse_point_ + "/disk";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (status_of(disk).st_size == 0) {
    int status = 0;
    // disk_ is cleared so that TearDown neither unmounts FUSE nor waits on a process that has
    // ended.
    if (waitpid(disk_, &status, WNOHANG) == disk_) {
      disk_ = -1;
      FAIL() << "log_disk ended: " << read_bytes(path("log_disk.err"));
    }
    if (std::chrono::steady_clock::now() > deadline)
      FAIL() << "log_disk never offered its disk: " << read_bytes(path("log_disk.err"));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ProgramRun attached = shell("losetup -f --show " + disk, folder_);
  ASSERT_EQ(attached.exit_code, 0)
      << "cannot attach a loop device to the logging disk: " << attached.err;
  loop_ = trimmed(attached.out);
  ASSERT_TRUE(mount(loop_));
  run(mount_point_);
  unmount();
  // Unmount, then detach; the FUSE unmount then ends log_disk, which flushes and closes its log,
  // and the log is read only after a clean exit.
  ASSERT_EQ(shell("losetup -d " + loop_, folder_).exit_code, 0);
  loop_.clear();
  ProgramRun detached = shell("fusermount3 -u " + fuse_point_, folder_);
  ASSERT_EQ(detached.exit_code, 0) << detached.err;
  int status = 0;
  waitpid(disk_, &status, 0);
  disk_ = -1;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "log_disk: " << read_bytes(path("log_disk.err"));
  std::string why;
  ASSERT_TRUE(read_log(log, &epochs_, &why)) << why;
  writes_logged_ = 0;
  for (const Epoch& epoch : epochs_)
    writes_logged_ += epoch.size();
  // The replay rebuilds from the image the log started on.
  std::filesystem::remove(disk_image);
}

std::map<std::string, int> CrashReplay::replay(const Classifier& classify, size_t reorderings,
                                               uint32_t seed) {
  std::map<std::string, int> counts;
  std::vector<CrashState> states = crash_states(epochs_, reorderings, seed);
  std::string durable = read_whole(base_image_);
  size_t durable_epochs = 0;  // epochs applied to `durable`
  std::string image = path("state.img");
  int failures = 0;
  for (const CrashState& state : states) {
    // States come sorted by epoch, so each earlier epoch is applied to durable once; a state of
    // epoch 2 finds epochs 0 and 1 already there.
    for (; durable_epochs < state.epoch; ++durable_epochs) {
      for (const LoggedWrite& write : epochs_[durable_epochs])
        durable.replace(write.offset, write.bytes.size(), write.bytes);
    }
    // Every state starts from a fresh copy of durable, and only the state's own writes of its
    // epoch are added, in ascending index order.
    write_bytes(image, durable);
    int fd = open(image.c_str(), O_WRONLY);
    for (size_t index : state.writes) {
      const LoggedWrite& write = epochs_[state.epoch][index];
      if (pwrite(fd, write.bytes.data(), write.bytes.size(), static_cast<off_t>(write.offset)) !=
          static_cast<ssize_t>(write.bytes.size()))
        ADD_FAILURE() << "cannot rebuild " << state.describe();
    }
    close(fd);
    // Mounting replays the journal, as after a power cut.
    Verdict verdict;
    if (!mount(image)) {
      verdict = {"does not mount", false, ""};
    } else {
      verdict = classify(mount_point_);
      unmount();
      // -n checks without repairing; a failure here overrides whatever the classifier said.
      ProgramRun checked = shell("e2fsck -fn " + image, folder_);
      if (checked.exit_code != 0)
        verdict = {"not clean after the journal", false, checked.out + checked.err};
    }
    ++counts[verdict.kind];
    // Every failing state is counted, but only the first kFailuresTold get a failure message of
    // their own.
    if (!verdict.holds && ++failures <= kFailuresTold)
      ADD_FAILURE() << state.describe() << ": " << verdict.kind << "\n" << verdict.seen;
  }
  if (failures > kFailuresTold)
    ADD_FAILURE() << failures << " states failed in all (" << kFailuresTold << " told above)";
  // The flush count is the number of epochs minus one, since the first epoch opens without a
  // flush.
  std::printf("crash states: %zu (%zu writes logged, %zu flushes): %s\n", states.size(),
              writes_logged_, epochs_.empty() ? 0 : epochs_.size() - 1, tally(counts).c_str());
  return counts;
}

}  // namespace crash
