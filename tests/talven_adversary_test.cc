// talven against a hostile user and an unlucky one: another user who swaps
// the folder that holds root's file, plants a link under the recovery copy's
// name or owns the file; the kernel's own files; a full btrfs; a file-size,
// descriptor or memory limit; an append-only file, a running program, a lock
// another program keeps. In every case talven touches only the file it was
// asked to, and only when it can finish, and says exactly what it did.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e_support.h"

namespace {

constexpr int kNobody = 65534;

// One shell command that sets a test's world up; its standard error, where
// it fails, is the reason the test gives.
ProgramRun shell(const std::string& command, const std::string& directory, int user = -1) {
  RunSettings settings;
  settings.directory = directory;
  settings.user = user;
  return run_program("/bin/sh", {"sh", "-c", command}, settings);
}

// The names in `folder`, sorted.
std::string listing(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  std::string all;
  for (const std::string& name : names)
    all += name + "\n";
  return all;
}

struct stat status_of(const std::string& path) {
  struct stat st = {};
  lstat(path.c_str(), &st);
  return st;
}

bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Lines of text that talven's defaults (-t, +r, +z) change: tabs expand, CR
// LF line ends come in.
std::string tabbed_text(size_t size) {
  const std::string line = "\tsome text\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size)
    text += line;
  return text;
}

// The statistics line talven writes for a file `name` of `contents`.
std::string statistics(const std::string& name, const std::string& contents) {
  size_t cr = 0, lf = 0, tab = 0;
  for (char byte : contents) {
    cr += byte == '\r';
    lf += byte == '\n';
    tab += byte == '\t';
  }
  bool eof = !contents.empty() && contents.back() == '\x1a';
  return name + ": size=" + std::to_string(contents.size()) + " cr=" + std::to_string(cr) +
         " lf=" + std::to_string(lf) + " tab=" + std::to_string(tab) + " eof=" + (eof ? "1" : "0") +
         "\n";
}

// A memory cgroup of the test's own, with its limit, on cgroup v1 (its
// memory hierarchy) or v2 (where the memory controller is on); removed when
// it goes. `why` tells why none could be made.
struct MemoryCgroup {
  std::string folder;
  std::string limit_file;  // memory.limit_in_bytes or memory.max
  std::string setting;     // a setting that takes a number, for the test to name
  std::string why;
  bool made = false;

  MemoryCgroup() {
    std::string name = "talven-test-" + std::to_string(getpid());
    if (access("/sys/fs/cgroup/memory/memory.limit_in_bytes", F_OK) == 0) {
      folder = "/sys/fs/cgroup/memory/" + name;
      limit_file = folder + "/memory.limit_in_bytes";
      setting = folder + "/memory.soft_limit_in_bytes";
    } else if (read_bytes("/sys/fs/cgroup/cgroup.controllers").find("memory") !=
               std::string::npos) {
      write_bytes("/sys/fs/cgroup/cgroup.subtree_control", "+memory");
      folder = "/sys/fs/cgroup/" + name;
      limit_file = folder + "/memory.max";
      setting = folder + "/memory.high";
    } else {
      why = "this kernel offers no memory cgroup";
      return;
    }
    made = mkdir(folder.c_str(), 0755) == 0;
    if (!made)
      why = "cannot make the memory cgroup " + folder + ": " + std::strerror(errno);
  }
  ~MemoryCgroup() {
    if (made)
      rmdir(folder.c_str());
  }
};

class Adversary : public TempFolderTest {
 protected:
  ProgramRun talven(const std::vector<std::string>& arguments, RunSettings settings = {}) {
    std::vector<std::string> all = {"talven"};
    all.insert(all.end(), arguments.begin(), arguments.end());
    if (settings.directory.empty())
      settings.directory = folder_;
    return run_program(TALVEN_PATH, all, settings);
  }
  void make(const std::string& name, const std::string& bytes, mode_t mode = 0644, int owner = -1) {
    write_bytes(path(name), bytes);
    if (owner >= 0) {
      ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0) << std::strerror(errno);
    }
    chmod(path(name).c_str(), mode);
    set_old_date(path(name));
  }
};

// ---------------------------------------------------------------------------
// Another user swaps the folder that holds root's file, in a shared sticky
// folder as /tmp is, for a link to a third folder of root's, while root's run
// is held: just before the recovery copy is named, and just before it is
// removed. Every name in the file's folder is looked up through the folder the
// run opened at its start: the copy is named, checked and removed there, the
// file converted, and the third folder never touched.
TEST_F(Adversary, AFolderSwappedForALinkNeverRedirectsTheCopy) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act as another user";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  for (const char* step : {"make-copy", "remove-copy"}) {
    SCOPED_TRACE(step);
    std::filesystem::remove_all(path("victim"));
    std::filesystem::remove_all(path("victim.real"));
    std::filesystem::remove_all(path("third"));
    ASSERT_EQ(mkdir(path("victim").c_str(), 0755), 0);
    ASSERT_EQ(chown(path("victim").c_str(), kNobody, kNobody), 0);
    make("victim/x.txt", "x  \n\ty\n", 0644, kNobody);
    ASSERT_EQ(mkdir(path("third").c_str(), 0755), 0);
    make("third/keep.txt", "root's own\n");
    struct stat third_before = status_of(path("third"));

    int errors = open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t run = start_program(
        HOOKED_TALVEN_PATH, {"talven", "victim/x.txt"}, folder_, -1,
        {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP), std::string("TALVEN_TEST_STEP=") + step},
        errors);
    close(errors);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status));
    ProgramRun swap = shell("mv victim victim.real && ln -s third victim", folder_, kNobody);
    EXPECT_EQ(swap.exit_code, 0) << swap.err;
    kill(run, SIGCONT);
    ASSERT_EQ(waitpid(run, &status, 0), run);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_bytes(path("errors"));
    EXPECT_EQ(read_bytes(path("errors")), "");
    EXPECT_EQ(read_bytes(path("victim.real/x.txt")), "x\r\n        y\r\n\x1a");
    EXPECT_EQ(listing(path("victim.real")), "x.txt\n");
    EXPECT_EQ(listing(path("third")), "keep.txt\n");
    EXPECT_TRUE(same_times(status_of(path("third")), third_before)) << "the third folder changed";
    unlink(path("victim").c_str());
  }
}

// ---------------------------------------------------------------------------
// The kernel's files stat as regular files, often of size 0, and hold its
// settings. talven refuses them as it refuses a device, before anything is
// written: strace records every attempt to write or cut a file, and fails it
// so that no setting changes even where one is made. The host name is the
// one of a UTS namespace of the run's own; the cgroup is one the test makes.
TEST_F(Adversary, KernelFilesAreRefusedAndNeverWritten) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root for a namespace and a cgroup of the test's own";
  MemoryCgroup cgroup;
  if (!cgroup.made && !cgroup.limit_file.empty())
    FAIL() << cgroup.why;
  struct Case {
    const char* name;
    std::vector<std::string> before;  // the command that runs strace, in front of it
    std::string file;
    std::string left_out;  // why this machine cannot have the case
  };
  bool binfmt_misc = read_bytes("/proc/filesystems").find("\tbinfmt_misc\n") != std::string::npos;
  const Case kCases[] = {
      {"host name", {"/usr/bin/unshare", "--uts", "--"}, "/proc/sys/kernel/hostname", ""},
      {"cgroup setting", {}, cgroup.setting, cgroup.made ? "" : cgroup.why},
      // Mounted at /proc/sys/fs/binfmt_misc on most systems, here in a mount
      // namespace of the run's own; its status reads "enabled".
      {"binfmt_misc status",
       {"/usr/bin/unshare", "--mount", "--", "/bin/sh", "-c",
        "mount -t binfmt_misc binfmt_misc \"$0\" && exec \"$@\"", "/proc/sys/fs/binfmt_misc"},
       "/proc/sys/fs/binfmt_misc/status",
       binfmt_misc ? "" : "this kernel has no binfmt_misc"},
  };
  std::string left_out;
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    if (!c.left_out.empty()) {
      left_out += std::string(" ") + c.name + " (" + c.left_out + ")";
      continue;
    }
    std::string old_contents = read_bytes(c.file);
    std::string trace = path("trace");
    std::vector<std::string> arguments = c.before;
    for (const char* word : {"/usr/bin/strace", "-f", "-qq", "-o"})
      arguments.push_back(word);
    arguments.push_back(trace);
    for (const char* word : {"-e", "trace=pwrite64,pwritev,pwritev2,ftruncate", "-e",
                             "inject=pwrite64,pwritev,pwritev2,ftruncate:error=EPERM"})
      arguments.push_back(word);
    arguments.push_back(TALVEN_PATH);
    arguments.push_back(c.file);
    RunSettings settings;
    settings.directory = folder_;
    // A sanitized build's leak check cannot run under strace.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    settings.environment = {"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                            ":detect_leaks=0"};
    ProgramRun r = run_program(arguments[0], arguments, settings);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Error opening " + c.file + "\n");
    EXPECT_EQ(read_bytes(trace), "") << "a write was tried";
    EXPECT_EQ(read_bytes(c.file), old_contents);
  }
  if (!left_out.empty())
    GTEST_SKIP() << "left out:" << left_out;
}

// ---------------------------------------------------------------------------
// A loop image of a file system made for the test, mounted in its folder.
// Only root may; root that cannot fails the test, except where the kernel
// has no such file system, which is a property of the machine.
class LoopImage : public Adversary {
 protected:
  void TearDown() override {
    if (mounted_)
      shell("umount " + mount_point_, folder_);
    Adversary::TearDown();
  }
  // Makes an image of `megabytes` with `mkfs` and mounts it at `mount_point_`.
  void mount_image(const std::string& type, const std::string& mkfs, int megabytes) {
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to mount a loop image";
    if (read_bytes("/proc/filesystems").find("\t" + type + "\n") == std::string::npos &&
        std::system(("modprobe " + type + " 2>/dev/null").c_str()) != 0)
      GTEST_SKIP() << "this kernel has no " << type << " file system";
    std::string image = path(type + ".img");
    mount_point_ = path("fs");
    ProgramRun made = shell("truncate -s " + std::to_string(megabytes) + "M " + image + " && " +
                                mkfs + " " + image + " >/dev/null && mkdir " + mount_point_ +
                                " && mount -o loop " + image + " " + mount_point_,
                            folder_);
    if (made.exit_code != 0)
      FAIL() << "cannot make and mount a " << type << " image here: " << made.err;
    mounted_ = true;
  }
  std::string in_image(const std::string& name) const { return mount_point_ + "/" + name; }
  RunSettings in_mount() const {
    RunSettings settings;
    settings.directory = mount_point_;
    return settings;
  }
  std::string mount_point_;
  bool mounted_ = false;
};

uint64_t free_space(const std::string& path) {
  struct statvfs space;
  if (statvfs(path.c_str(), &space) != 0)
    return 0;
  return static_cast<uint64_t>(space.f_bavail) * space.f_frsize;
}

// On btrfs even writing the old bytes back over the file takes free space. A
// 2 MiB file (whose recovery copy cannot lie beside it: its name is too long
// for the copy's) is rewritten only where the free space holds its new
// contents and room to put the old ones back; otherwise one line says so and
// nothing is written. The copy goes to the private folder meanwhile.
TEST_F(LoopImage, OnAFullBtrfsAFileWithoutACopyIsLeftAsItWas) {
  mount_image("btrfs", "mkfs.btrfs -q", 256);
  if (HasFatalFailure() || IsSkipped())
    return;
  const std::string name(240, 'n');  // fits; ".NAME.talven-recovery" does not
  const std::string old_contents = tabbed_text(2 << 20);
  struct Case {
    const char* name;
    uint64_t free;  // left free for the run
    int exit_code;
    std::string err;
  };
  const Case kCases[] = {
      {"1 MiB free", 1 << 20, 4,
       "Not enough free space to rewrite " + name +
           " and put it back should that fail; it was left as it was.\n"},
      {"64 MiB free", 64 << 20, 0, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(in_image("filler"));
    write_bytes(in_image(name), old_contents);
    set_old_date(in_image(name));
    sync();
    uint64_t free = free_space(mount_point_);
    ASSERT_GT(free, c.free + (4 << 20));
    ProgramRun fill =
        shell("fallocate -l " + std::to_string(free - c.free) + " filler && sync", mount_point_);
    ASSERT_EQ(fill.exit_code, 0) << fill.err;
    free = free_space(mount_point_);
    ASSERT_TRUE(free + (256 << 10) >= c.free && free <= c.free + (256 << 10))
        << "btrfs left " << free << " bytes free, not " << c.free;
    ProgramRun r = talven({name}, in_mount());
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, statistics(name, old_contents));
    EXPECT_EQ(r.err, c.err);
    std::string now = read_bytes(in_image(name));
    if (c.exit_code == 0) {
      EXPECT_EQ(now.size(), old_contents.size() / 11 * 19 + 1);
    } else {
      EXPECT_TRUE(now == old_contents) << "the file holds " << now.size() << " bytes";
      EXPECT_TRUE(has_old_date(in_image(name)));
    }
  }
}

// ---------------------------------------------------------------------------
// A file-size limit (ulimit -f) that the file or its new contents pass is met
// before anything is written: one line, the file as it was, and the run goes
// on. A small file under ulimit -f 100; a 64 MiB file that needs no change is
// not written at all, so no limit is met.
TEST_F(Adversary, AFileSizeLimitLeavesTheFileAsItWasAndTheRunGoesOn) {
  struct Case {
    const char* name;
    std::string contents;
    long long limit;
  };
  std::string unchanged;
  const std::string line = "a line that needs no change\r\n";
  while (unchanged.size() + line.size() < (64u << 20))
    unchanged += line;
  unchanged += "\x1a";
  const Case kCases[] = {
      {"500 kB, ulimit -f 100", tabbed_text(500000), 100 * 1024},
      {"64 MiB unchanged, ulimit -f 32768", unchanged, 32768LL * 1024},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    make("big.txt", c.contents, 0644);
    make("after.txt", "a  \n");
    RunSettings settings;
    settings.file_size_limit = c.limit;
    ProgramRun r = talven({"big.txt", "after.txt"}, settings);
    bool changes = c.contents != unchanged;
    EXPECT_EQ(r.exit_code, changes ? 4 : 0);
    EXPECT_EQ(r.out, statistics("big.txt", c.contents) + statistics("after.txt", "a  \n"));
    EXPECT_EQ(r.err, changes ? "File big.txt or its new contents pass the file-size limit of " +
                                   std::to_string(c.limit) + " bytes; it was left as it was.\n"
                             : "");
    EXPECT_TRUE(read_bytes(path("big.txt")) == c.contents);
    EXPECT_TRUE(has_old_date(path("big.txt")));
    EXPECT_FALSE(file_exists(path(".big.txt.talven-recovery")));
    EXPECT_EQ(read_bytes(path("after.txt")), "a\r\n\x1a");
  }
}

// ---------------------------------------------------------------------------
// Another user's files.

// A user's write clears the set-group-ID bit of a file whose group the user
// is not in, and only the file's owner may put it back: the file is left as it
// was, before anything is written, and the run goes on.
TEST_F(Adversary, ASetIdFileOfAnotherUserIsLeftAsItWas) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  make("shared.txt", "s  \n", 02666);                      // root's
  make("mine.txt", "m  \n", 0644, kNobody);
  RunSettings settings;
  settings.user = kNobody;
  ProgramRun r = talven({"shared.txt", "mine.txt"}, settings);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "mine.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "Unable to put back the set-user-ID or set-group-ID bit of shared.txt, which only its "
            "owner may set; it was left as it was.\n");
  EXPECT_EQ(read_bytes(path("shared.txt")), "s  \n");
  EXPECT_EQ(permission_bits(path("shared.txt")), 02666u);
  EXPECT_TRUE(has_old_date(path("shared.txt")));
  EXPECT_EQ(read_bytes(path("mine.txt")), "m\r\n\x1a");
}

// Root converts a user's file in a shared folder and is cut short while the
// recovery copy is there: the copy is the file's owner's, readable by the
// owner alone, so that the owner can compare it, remove it and convert the
// file again.
TEST_F(Adversary, ACopyLeftByRootBelongsToTheFilesOwner) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  make("x.txt", "x  \n", 0640, kNobody);
  RunSettings settings;
  settings.directory = folder_;
  settings.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGKILL),
                          "TALVEN_TEST_STEP=write"};
  ProgramRun r = run_program(HOOKED_TALVEN_PATH, {"talven", "x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  struct stat copy = status_of(path(".x.txt.talven-recovery"));
  EXPECT_EQ(copy.st_uid, static_cast<uid_t>(kNobody));
  EXPECT_EQ(copy.st_gid, static_cast<gid_t>(kNobody));
  EXPECT_EQ(copy.st_mode & 07777, 0600u);
  settings = {};
  settings.user = kNobody;
  r = talven({"x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err,
            "Recovery copy .x.txt.talven-recovery holds the contents of x.txt from an interrupted "
            "conversion; compare them and remove it.\n");
  ProgramRun follow =
      shell("cmp x.txt .x.txt.talven-recovery && rm .x.txt.talven-recovery", folder_, kNobody);
  EXPECT_EQ(follow.exit_code, 0) << follow.err;
  r = talven({"x.txt"}, settings);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(read_bytes(path("x.txt")), "x\r\n\x1a");
}

// A link another user planted under the recovery copy's name, in a shared
// folder, is no copy: it is neither followed nor reported as one, the file is
// left as it was, and the run goes on.
TEST_F(Adversary, ALinkPlantedUnderTheCopysNameIsSaidForWhatItIs) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to act for another user";
  ASSERT_EQ(chmod(folder_.c_str(), 01777), 0);
  make("x.txt", "x  \n");
  make("secret", "root's secret\n", 0600);
  make("after.txt", "a  \n");
  ASSERT_EQ(symlink(path("secret").c_str(), path(".x.txt.talven-recovery").c_str()), 0);
  ASSERT_EQ(lchown(path(".x.txt.talven-recovery").c_str(), kNobody, kNobody), 0);
  ProgramRun r = talven({"x.txt", "after.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "after.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "The name .x.txt.talven-recovery, which the recovery copy of x.txt needs, is taken by "
            "a symbolic link of user 65534; the file was left as it was.\n");
  EXPECT_EQ(read_bytes(path("x.txt")), "x  \n");
  EXPECT_EQ(read_bytes(path("secret")), "root's secret\n");
  char target[4096] = {};
  EXPECT_GT(readlink(path(".x.txt.talven-recovery").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), path("secret"));
  EXPECT_EQ(read_bytes(path("after.txt")), "a\r\n\x1a");
}

// ---------------------------------------------------------------------------
// Too few descriptors to write the file: said with its reason, never as a
// change of the file or a rewrite without a copy; nothing is written.
TEST_F(Adversary, TooFewDescriptorsAreSaidForWhatTheyAre) {
  make("s.txt", "a  \nb\n");
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r =
      run_program("/usr/bin/prlimit", {"prlimit", "--nofile=5", TALVEN_PATH, "s.txt"}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "s.txt: size=6 cr=0 lf=2 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "Unable to open for output s.txt.\ntalven: s.txt: Too many open files\n");
  EXPECT_EQ(read_bytes(path("s.txt")), "a  \nb\n");
  EXPECT_TRUE(has_old_date(path("s.txt")));
  EXPECT_FALSE(file_exists(path(".s.txt.talven-recovery")));
}

// ---------------------------------------------------------------------------
// Files that cannot be rewritten at all, on an ext4 image: an append-only file
// and a running program's own file are skipped before anything is written,
// each with its reason, as an immutable (read-only) file is, and the run goes
// on.
TEST_F(LoopImage, AppendOnlyFilesAndRunningProgramsAreSkippedWithTheReason) {
  mount_image("ext4", "mkfs.ext4 -q", 16);
  if (HasFatalFailure() || IsSkipped())
    return;
  write_bytes(in_image("append.txt"), "a  \n");
  write_bytes(in_image("fixed.txt"), "i  \n");
  write_bytes(in_image("after.txt"), "z  \n");
  std::filesystem::copy_file("/bin/sleep", in_image("program"));
  chmod(in_image("program").c_str(), 0755);
  ProgramRun flags = shell("chattr +a append.txt && chattr +i fixed.txt", mount_point_);
  ASSERT_EQ(flags.exit_code, 0) << flags.err;
  pid_t program = start_program(in_image("program"), {"program", "60"}, mount_point_);
  // Running once its image is that file.
  std::string exe = "/proc/" + std::to_string(program) + "/exe";
  std::error_code ignored;
  for (int i = 0; i < 1000 && std::filesystem::read_symlink(exe, ignored) != in_image("program");
       ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::string program_before = read_bytes(in_image("program"));
  ProgramRun r = talven({"append.txt", "fixed.txt", "program", "after.txt"}, in_mount());
  kill(program, SIGKILL);
  waitpid(program, nullptr, 0);
  shell("chattr -a append.txt; chattr -i fixed.txt", mount_point_);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "after.txt: size=4 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "File append.txt may only be appended to; it was left as it was.\n"
            "Error: file \"fixed.txt\" is readonly and force (-f) option is not specified.\n"
            "File program is a program that runs; it was left as it was.\n");
  EXPECT_EQ(read_bytes(in_image("append.txt")), "a  \n");
  EXPECT_EQ(read_bytes(in_image("fixed.txt")), "i  \n");
  EXPECT_TRUE(read_bytes(in_image("program")) == program_before);
  EXPECT_EQ(read_bytes(in_image("after.txt")), "z\r\n\x1a");
}

// ---------------------------------------------------------------------------
// Another program holds a POSIX lock on the file and keeps it. After a second
// of waiting talven says so, in one line, and waits on; an interrupt still
// ends the wait with the file untouched, and a lock let go lets the run
// convert it.
TEST_F(Adversary, ALockHeldElsewhereIsSaidAfterASecond) {
  const std::string notice = "Another program holds a lock on x.txt; waiting until it lets go.\n";
  for (bool interrupted : {true, false}) {
    SCOPED_TRACE(interrupted ? "interrupted" : "let go");
    make("x.txt", "x  \n");
    // The holder: a child that locks the file and keeps the lock until its
    // pipe is closed.
    int release[2];
    ASSERT_EQ(pipe(release), 0);
    pid_t holder = fork();
    if (holder == 0) {
      close(release[1]);
      int fd = open(path("x.txt").c_str(), O_RDWR);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      if (fd < 0 || fcntl(fd, F_SETLK, &whole) != 0)
        _exit(1);
      char byte;
      ssize_t done = read(release[0], &byte, 1);
      _exit(done < 0 ? 1 : 0);
    }
    close(release[0]);
    // Locked once the holder's lock shows.
    bool locked = false;
    for (int i = 0; i < 1000 && !locked; ++i) {
      int fd = open(path("x.txt").c_str(), O_RDONLY);
      struct flock whole = {};
      whole.l_type = F_WRLCK;
      whole.l_whence = SEEK_SET;
      locked = fcntl(fd, F_GETLK, &whole) == 0 && whole.l_type != F_UNLCK;
      close(fd);
      if (!locked)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(locked) << "the holder never took its lock";

    int errors = open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    auto started = std::chrono::steady_clock::now();
    pid_t run = start_program(TALVEN_PATH, {"talven", "x.txt"}, folder_, -1, {}, errors);
    close(errors);
    // Bounded: the notice within ten seconds, or none at all.
    bool said = false;
    for (int i = 0; i < 1000 && !said; ++i) {
      said = read_bytes(path("errors")) == notice;
      if (!said)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    double waited =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_TRUE(said) << "no notice: \"" << read_bytes(path("errors")) << "\"";
    EXPECT_GE(waited, 1.0);
    if (interrupted)
      kill(run, SIGINT);
    else
      close(release[1]);
    int status = 0;
    waitpid(run, &status, 0);
    if (interrupted) {
      close(release[1]);
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT);
      EXPECT_EQ(read_bytes(path("x.txt")), "x  \n");
      EXPECT_TRUE(has_old_date(path("x.txt")));
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
      EXPECT_EQ(read_bytes(path("x.txt")), "x\r\n\x1a");
    }
    EXPECT_EQ(read_bytes(path("errors")), notice);
    waitpid(holder, nullptr, 0);
  }
}

// ---------------------------------------------------------------------------
// A large file whose recovery copy can be made neither beside it (its name is
// too long for the copy's) nor in the private folder (a file is where it
// would be) is converted from memory where that holds it, and said to have
// had no copy; where the address space cannot hold it, it is left as it was.
// AddressSanitizer reserves terabytes of address space for its shadow: a
// program built with it cannot start under an address-space limit.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

TEST_F(Adversary, ALargeFileWithoutACopyIsConvertedFromMemoryOnlyWhereItFits) {
  const std::string name = std::string(240, 'n') + ".txt";
  std::string old_contents, new_contents;
  while (old_contents.size() < (64 << 20)) {
    old_contents += "\tsome text\r\n";
    new_contents += "\tsome text\n";
  }
  struct Case {
    const char* what;
    const char* limit;  // ulimit -v, in KiB
    int exit_code;
    std::string err;
    bool converted;
  };
  const Case cases[] = {
      {"memory enough", "unlimited", 0,
       "No recovery copy of " + name +
           " could be made (File name too long); it was rewritten without one.\n",
       true},
      {"an address space of 48 MiB", "49152", 4,
       "No recovery copy of " + name +
           " could be made (File name too long), and it is too large to rewrite without one; it "
           "was left as it was.\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (kAddressSanitizer && std::string(c.limit) != "unlimited") {
      std::printf("skipped under AddressSanitizer: %s\n", c.what);
      continue;
    }
    make(name, old_contents);
    write_bytes(state_ + "/talven", "a file where the private folder would be\n");
    RunSettings settings;
    settings.directory = folder_;
    ProgramRun r = run_program("/bin/sh",
                               {"sh", "-c", "ulimit -v \"$0\" && exec \"$@\"", c.limit, TALVEN_PATH,
                                "-r", "-z", "+k", name},
                               settings);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, statistics(name, old_contents));
    EXPECT_EQ(r.err, c.err);
    EXPECT_TRUE(read_bytes(path(name)) == (c.converted ? new_contents : old_contents));
    EXPECT_EQ(listing(folder_), name + "\n");
    std::filesystem::remove(state_ + "/talven");
  }
}

// ---------------------------------------------------------------------------
// A streamed file whose copy can only go to the private folder (its name is
// too long for the copy's beside it), killed half-way through its rewrite:
// the copy there holds the old contents, and the next run names it and
// stops, as for a copy beside the file.
TEST_F(Adversary, AStreamedFileKilledMidRewriteLeavesItsCopyInThePrivateFolder) {
  const std::string name = std::string(240, 'k') + ".txt";
  std::string old_contents;
  while (old_contents.size() < (20 << 20))
    old_contents += "\tsome text  \r\n";
  make(name, old_contents);
  RunSettings settings;
  settings.directory = folder_;
  settings.environment = {"TALVEN_TEST_SIGNAL=9", "TALVEN_TEST_STEP=write/write_at#2"};
  ProgramRun r = run_program(HOOKED_TALVEN_PATH, {"talven", "-r", "-z", name}, settings);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  EXPECT_FALSE(read_bytes(path(name)) == old_contents) << "killed before anything was written";
  EXPECT_EQ(listing(folder_), name + "\n");
  std::vector<std::string> copies;
  for (const auto& entry : std::filesystem::directory_iterator(recovery_folder())) {
    if (entry.path().extension() == ".talven-recovery")
      copies.push_back(entry.path().string());
  }
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_TRUE(read_bytes(copies[0]) == old_contents);

  settings.environment.clear();
  r = run_program(TALVEN_PATH, {"talven", "-r", "-z", name}, settings);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Recovery copy " + copies[0] + " holds the contents of " + name +
                       " from an interrupted conversion; compare them and remove it.\n");
  EXPECT_TRUE(read_bytes(copies[0]) == old_contents);
}

// ---------------------------------------------------------------------------
// A file larger than the run's memory cgroup may hold is converted a window at
// a time, its new contents streamed from its recovery copy: the run is not
// ended by the out-of-memory killer, and the next file is converted too.
TEST_F(Adversary, AFileLargerThanTheMemoryCgroupIsConvertedAWindowAtATime) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a memory cgroup";
  MemoryCgroup cgroup;
  if (!cgroup.made && cgroup.limit_file.empty())
    GTEST_SKIP() << cgroup.why;
  if (!cgroup.made)
    FAIL() << cgroup.why;
  write_bytes(cgroup.limit_file, std::to_string(32 << 20));
  ASSERT_EQ(read_bytes(cgroup.limit_file), std::to_string(32 << 20) + "\n");
  const std::string old_contents = tabbed_text(48 << 20);
  std::string new_contents;
  new_contents.reserve(old_contents.size() * 2);
  for (size_t at = 0; at < old_contents.size(); at += sizeof "\tsome text\n" - 1)
    new_contents += "        some text\r\n";
  new_contents += '\x1a';
  make("big.txt", old_contents);
  make("after.txt", "a  \n");
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r = run_program("/bin/sh",
                             {"sh", "-c", "echo $$ >\"$0\" && exec \"$@\"",
                              cgroup.folder + "/cgroup.procs", TALVEN_PATH, "big.txt", "after.txt"},
                             settings);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, statistics("big.txt", old_contents) + statistics("after.txt", "a  \n"));
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_bytes(path("big.txt")) == new_contents);
  EXPECT_TRUE(has_old_date(path("big.txt")));
  EXPECT_EQ(read_bytes(path("after.txt")), "a\r\n\x1a");
  EXPECT_EQ(listing(folder_), "after.txt\nbig.txt\n") << "no recovery copy left";
}

}  // namespace
