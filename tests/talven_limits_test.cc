// talven against the limits of the machine it runs on: a file-size limit
// (ulimit -f), a full tmpfs and a full btrfs, too few descriptors, an
// address-space limit and a memory cgroup. Whatever is short, the file is
// either converted or left exactly as it was (contents, inode, permission
// bits, date, no copy left), with one line saying why, and the run goes on.
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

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

class Limits : public TalvenTest {};

// A file-size limit (ulimit -f) that the old or the new contents would pass
// is met before anything is written, never half-way: one line, the file as it
// was (contents, identity, permission bits, date, no copy left), and the run
// goes on. A small file, and one of some MiB that two threads would convert.
TEST_F(Limits, AFileSizeLimitIsMetBeforeAnythingIsWritten) {
  for (int lines : {200, 1000000}) {
    std::string old_contents;
    for (int i = 0; i < lines; ++i)
      old_contents += "\tline\n";  // grows to 18 bytes a line
    // Between the old and the new size, and below the old size.
    for (long long limit : {10LL * lines, 3LL * lines}) {
      for (const char* dates : {"-d", "+d"}) {
        SCOPED_TRACE(std::to_string(lines) + " lines, limit " + std::to_string(limit) + ", " +
                     dates);
        make("big.txt", old_contents, 0444);
        make("after.txt", "a\n");
        struct stat before;
        stat(path("big.txt").c_str(), &before);
        RunSettings settings;
        settings.file_size_limit = limit;
        ProgramRun r = talven({"+f", dates, "big.txt", "after.txt"}, settings);
        EXPECT_EQ(r.exit_code, 4);
        std::string count = std::to_string(lines);
        EXPECT_EQ(r.out, "big.txt: size=" + std::to_string(6 * lines) + " cr=0 lf=" + count +
                             " tab=" + count + " eof=0\nafter.txt: size=2 cr=0 lf=1 tab=0 eof=0\n");
        EXPECT_EQ(r.err, "File big.txt or its new contents pass the file-size limit of " +
                             std::to_string(limit) + " bytes; it was left as it was.\n");
        EXPECT_TRUE(bytes("big.txt") == old_contents);
        EXPECT_EQ(permission_bits(path("big.txt")), 0444u);
        EXPECT_TRUE(has_old_date(path("big.txt")));
        EXPECT_FALSE(file_exists(path(".big.txt.talven-recovery")));
        struct stat after;
        stat(path("big.txt").c_str(), &after);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(bytes("after.txt"), "a\r\n\x1a");
      }
    }
  }
}

// A file-size limit (ulimit -f) that the file or its new contents pass is met
// before anything is written: one line, the file as it was, and the run goes
// on. A small file under ulimit -f 100; a 64 MiB file that needs no change is
// not written at all, so no limit is met.
TEST_F(Limits, AFileSizeLimitLeavesTheFileAsItWasAndTheRunGoesOn) {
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

// Too few descriptors to write the file: said with its reason, never as a
// change of the file or a rewrite without a copy; nothing is written.
TEST_F(Limits, TooFewDescriptorsAreSaidForWhatTheyAre) {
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

TEST_F(Limits, ALargeFileWithoutACopyIsConvertedFromMemoryOnlyWhereItFits) {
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
    EXPECT_EQ(names_in(folder_), name + "\n");
    std::filesystem::remove(state_ + "/talven");
  }
}

// A file whose copy can go only to the private folder, where entries under
// its identity's name are there already: another file's copy and note (a
// file gone whose inode was given again, or entries planted there). They are
// never taken for this file's, never removed or changed, and never keep a
// copy from being made: it takes the next name, and the next run finds it.
TEST_F(Limits, StaleEntriesInThePrivateFolderTakeNoCopysPlace) {
  const std::string name = std::string(240, 's') + ".txt";
  make(name, "x  \n");
  struct stat st = status_of(path(name));
  char id[64];
  std::snprintf(id, sizeof id, "%016llx-%016llx", static_cast<unsigned long long>(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  std::filesystem::create_directories(recovery_folder());
  ASSERT_EQ(chmod(recovery_folder().c_str(), 0700), 0);
  const std::string stale = recovery_folder() + "/" + id;
  write_bytes(stale + ".talven-recovery", "another file's old contents\n");
  write_bytes(stale + ".name", "/somewhere/else.txt\n");

  RunSettings settings = in_folder(folder_);
  settings.environment = {"TALVEN_TEST_KILL_PART_WAY=write/write_at#1"};
  ProgramRun r = run_program(HOOKED_TALVEN_PATH, {"talven", name}, settings);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  const std::string next = recovery_folder() + "/" + id + "-1";
  EXPECT_EQ(read_bytes(next + ".talven-recovery"), "x  \n");
  r = talven({name});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Recovery copy " + next + ".talven-recovery holds the contents of " + name +
                       " from an interrupted conversion; compare them and remove it.\n");
  ASSERT_EQ(unlink((next + ".talven-recovery").c_str()), 0);
  write_bytes(path(name), "x  \n");
  r = talven({name});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(path(name)), "x\r\n\x1a");
  EXPECT_EQ(read_bytes(stale + ".talven-recovery"), "another file's old contents\n");
  EXPECT_EQ(read_bytes(stale + ".name"), "/somewhere/else.txt\n");
}

// A file larger than the run's memory cgroup may hold is converted a window at
// a time, its new contents streamed from its recovery copy: the run is not
// ended by the out-of-memory killer, and the next file is converted too.
TEST_F(Limits, AFileLargerThanTheMemoryCgroupIsConvertedAWindowAtATime) {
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
  EXPECT_EQ(names_in(folder_), "after.txt\nbig.txt\n") << "no recovery copy left";
}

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
    ProgramRun r = talven({name}, in_folder(mount_point_));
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

// A tiny tmpfs that the test fills up. Only root may mount one; root that
// cannot fails the test rather than let it pass untested.
class FullFileSystem : public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to mount a tmpfs";
    mount_point_ = path("fs");
    ASSERT_EQ(mkdir(mount_point_.c_str(), 0755), 0) << std::strerror(errno);
    if (mount("tmpfs", mount_point_.c_str(), "tmpfs", 0, "size=64k") != 0)
      FAIL() << "cannot mount a tmpfs here: " << std::strerror(errno);
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_)
      umount2(mount_point_.c_str(), MNT_DETACH);
    TalvenTest::TearDown();
  }
  // Takes every free block, so that any growth of another file fails.
  void fill_up() {
    int fd = open((mount_point_ + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    while (write(fd, block.data(), 1) > 0) {
    }
    close(fd);
  }
  std::string mount_point_;
  bool mounted_ = false;
};

TEST_F(FullFileSystem, RewriteThatDoesNotFitKeepsTheOldContents) {
  std::string old_contents;
  for (int i = 0; i < 500; ++i)
    old_contents += "\t\tx\n";  // 4 bytes a line now, 20 after expansion
  struct Case {
    const char* name;
    mode_t mode;
    std::vector<std::string> options;
  };
  const Case cases[] = {{"w.txt", 0644, {}}, {"ro.txt", 0444, {"+f"}}, {"d.txt", 0600, {"+d"}}};
  for (const Case& c : cases) {
    std::string file = mount_point_ + "/" + c.name;
    write_bytes(file, old_contents);
    chmod(file.c_str(), c.mode);
    set_old_date(file);
  }
  fill_up();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = mount_point_ + "/" + c.name;
    ino_t inode = inode_of(file);
    std::vector<std::string> arguments = {"talven"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(c.name);
    RunSettings settings;
    settings.directory = mount_point_;
    ProgramRun r = run_program(TALVEN_PATH, arguments, settings);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, std::string(c.name) + ": size=2000 cr=0 lf=500 tab=1000 eof=0\n");
    // The recovery copy does not fit beside the file: it goes to the
    // private folder, on another file system, and is gone again once the
    // old contents are back.
    EXPECT_EQ(r.err, "Error writing to file " + std::string(c.name) + ".\n");
    EXPECT_TRUE(std::filesystem::is_empty(recovery_folder()));
    EXPECT_EQ(read_bytes(file), old_contents);
    EXPECT_FALSE(file_exists(mount_point_ + "/." + c.name + ".talven-recovery"));
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(permission_bits(file), c.mode);
    EXPECT_TRUE(has_old_date(file));
  }
}

// A file of some MiB, which two threads convert and write piece by piece,
// meets the full file system at whichever block: the old contents go back
// over the blocks the file had. A file large enough to be streamed from its
// copy is streamed from the private folder, on another file system, and put
// back from there.
TEST_F(FullFileSystem, ALargeRewriteThatDoesNotFitKeepsTheOldContents) {
  ASSERT_EQ(mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT, "size=40m"), 0)
      << std::strerror(errno);
  for (int lines : {1000000, 3000000}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string old_contents;
    for (int i = 0; i < lines; ++i)
      old_contents += "\tline\n";  // grows to 18 bytes a line
    std::string file = mount_point_ + "/big.txt";
    write_bytes(file, old_contents);
    set_old_date(file);
    ino_t inode = inode_of(file);
    fill_up();
    RunSettings settings;
    settings.directory = mount_point_;
    ProgramRun r = run_program(TALVEN_PATH, {"talven", "big.txt"}, settings);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "big.txt: size=" + std::to_string(6 * lines) + " cr=0 lf=" +
                         std::to_string(lines) + " tab=" + std::to_string(lines) + " eof=0\n");
    EXPECT_EQ(r.err, "Error writing to file big.txt.\n");
    EXPECT_TRUE(std::filesystem::is_empty(recovery_folder()));
    EXPECT_TRUE(read_whole(file) == old_contents);
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_TRUE(has_old_date(file));
    std::filesystem::remove(mount_point_ + "/filler");
  }
}

}  // namespace
