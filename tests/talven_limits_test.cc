// talven against the limits of the machine it runs on: a file-size limit
// (ulimit -f), a full tmpfs and a full btrfs, too few descriptors, an
// address-space limit and a memory cgroup. Whatever is short, the file is
// either converted or left exactly as it was (contents, inode, permission
// bits, date, no copy left), with one line saying why, and the run goes on.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/talven_kit.h"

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

// Too few descriptors to make the recovery copy: said with its reason, never
// as a change of the file or a rewrite without a copy; nothing is written.
TEST_F(Limits, TooFewDescriptorsAreSaidForWhatTheyAre) {
  make("s.txt", "a  \nb\n");
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r =
      run_program("/usr/bin/prlimit", {"prlimit", "--nofile=5", TALVEN_PATH, "s.txt"}, settings);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "s.txt: size=6 cr=0 lf=2 tab=0 eof=0\n");
  EXPECT_EQ(r.err,
            "No recovery copy of s.txt could be made beside it (Too many open files) or in the "
            "private recovery folder (Too many open files), and nothing is rewritten without one; "
            "it was left as it was (free room, or let this user write there).\n");
  EXPECT_EQ(read_bytes(path("s.txt")), "a  \nb\n");
  EXPECT_TRUE(has_old_date(path("s.txt")));
  EXPECT_FALSE(file_exists(path(".s.txt.talven-recovery")));
}

// Where no recovery copy can be made anywhere, neither beside the file (a
// folder this user may not write, a name too long for the copy's) nor in the
// private folder (a state folder this user may not write), nothing is
// rewritten without one: the file is left exactly as it was, small or
// streamed, with one line saying why, and nothing is written first.
TEST_F(Limits, AFileNoCopyCanBeMadeOfIsLeftAsItWas) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);  // root's: nobody may make files in it
  ASSERT_EQ(chmod(state_.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(path("theirs").c_str(), 0755), 0);
  ASSERT_EQ(chown(path("theirs").c_str(), kNobody, kNobody), 0);
  const std::string too_long = "theirs/" + std::string(240, 'n') + ".txt";
  struct Case {
    const char* what;
    std::string name;
    size_t size;
    const char* beside;  // why no copy could be made beside the file
  };
  const Case cases[] = {
      {"a small file, its folder not writable", "small.txt", 4000, "Permission denied"},
      {"a streamed file, its folder not writable", "large.txt", 20 << 20, "Permission denied"},
      {"a streamed file, its name too long for the copy's", too_long, 20 << 20,
       "File name too long"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string old_contents = tabbed_text(c.size);
    make(c.name, old_contents, 0644, kNobody);
    RunSettings settings;
    settings.directory = folder_;
    settings.user = kNobody;
    ProgramRun r = talven({c.name}, settings);
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, statistics(c.name, old_contents));
    EXPECT_EQ(r.err, "No recovery copy of " + c.name + " could be made beside it (" + c.beside +
                         ") or in the private recovery folder (Permission denied), and nothing "
                         "is rewritten without one; it was left as it was (free room, or let "
                         "this user write there).\n");
    EXPECT_TRUE(read_bytes(path(c.name)) == old_contents);
    EXPECT_TRUE(has_old_date(path(c.name)));
    EXPECT_EQ(names_in(std::filesystem::path(path(c.name)).parent_path().string()),
              std::filesystem::path(c.name).filename().string() + "\n" +
                  (c.name.find('/') == std::string::npos ? "theirs\n" : ""));
    EXPECT_EQ(names_in(state_), "");
    unlink(path(c.name).c_str());
  }
}

// A file is known to be binary before any copy is made: the first window of
// a streamed one shows its NUL bytes, and no copy of it is begun, cloned,
// copied or named (strace sees every way a copy is made). Random bytes, and
// a sparse file whose text is followed by a hole, which reads as NULs.
TEST_F(Limits, AStreamedBinaryFileIsNeverCopied) {
  std::string random(20 << 20, '\0');
  uint32_t state = 12345;
  for (char& byte : random) {  // a small generator: random bytes, NULs and CR LFs among them
    state = state * 1103515245u + 12345u;
    byte = static_cast<char>(state >> 24);
  }
  std::string sparse = tabbed_text(64 << 10);
  const size_t text_size = sparse.size();
  sparse.resize(20 << 20, '\0');
  struct Case {
    const char* name;
    const std::string& bytes;
    size_t stored;  // the bytes written; the rest is a hole
  };
  const Case cases[] = {{"random.bin", random, random.size()}, {"sparse.txt", sparse, text_size}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    make(c.name, c.bytes.substr(0, c.stored));
    ASSERT_EQ(truncate(path(c.name).c_str(), static_cast<off_t>(c.bytes.size())), 0);
    set_old_date(path(c.name));
    std::string trace = path("trace");
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = {leak_check_off()};
    ProgramRun r = run_program(
        "/usr/bin/strace",
        {"strace", "-f", "-qq", "-o", trace, "-e",
         "trace=copy_file_range,sendfile,ioctl,linkat,renameat2,openat", TALVEN_PATH, c.name},
        settings);
    EXPECT_EQ(r.exit_code, 0);  // a binary file is skipped by design: no failure
    EXPECT_EQ(r.out, statistics(c.name, c.bytes));
    EXPECT_EQ(r.err, std::string(c.name) + " is a binary file; it was skipped (+b converts it).\n");
    std::string calls = read_bytes(trace);
    EXPECT_NE(calls.find(c.name), std::string::npos) << "strace recorded nothing";
    for (const char* copying : {"copy_file_range(", "sendfile(", "FICLONE", "O_TMPFILE", "linkat(",
                                "renameat2(", "talven-recovery", "talven-partial"}) {
      EXPECT_EQ(calls.find(copying), std::string::npos) << copying << " in\n" << calls;
    }
    EXPECT_TRUE(read_bytes(path(c.name)) == c.bytes);
    EXPECT_TRUE(has_old_date(path(c.name)));
    EXPECT_EQ(names_in(folder_), std::string(c.name) + "\ntrace\n");
    unlink(path(c.name).c_str());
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

// A 40 MiB file in /dev/shm, run under a 48 MiB memory cgroup: a copy
// beside it would be charged to the cgroup, and the out-of-memory killer
// would end the run half-way. The room is known first: the copy goes to the
// private folder, on disk, and a file that shrinks is converted; a file
// whose growth the cgroup cannot hold is left as it was, with the figures.
TEST_F(Limits, AFileKeptInMemoryCountsAgainstTheMemoryCgroup) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to make a memory cgroup";
  MemoryCgroup cgroup;
  if (!cgroup.made && cgroup.limit_file.empty())
    GTEST_SKIP() << cgroup.why;
  if (!cgroup.made)
    FAIL() << cgroup.why;
  write_bytes(cgroup.limit_file, std::to_string(48 << 20));
  char shm[] = "/dev/shm/talven-test.XXXXXX";
  ASSERT_NE(mkdtemp(shm), nullptr) << std::strerror(errno);
  struct Case {
    const char* name;
    std::string line;
    std::vector<std::string> options;
    std::string new_line;  // empty: left as it was
  };
  const Case kCases[] = {
      {"shrinks", "some text  \n", {"-r", "-z"}, "some text\n"},
      {"grows past the cgroup", "\t\t\tx\n", {}, ""},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::string old_contents, new_contents;
    while (old_contents.size() + c.line.size() <= (40u << 20)) {
      old_contents += c.line;
      new_contents += c.new_line;
    }
    const std::string file = std::string(shm) + "/big.txt";
    write_bytes(file, old_contents);
    set_old_date(file);
    std::vector<std::string> arguments = {"sh", "-c", "echo $$ >\"$0\" && exec \"$@\"",
                                          cgroup.folder + "/cgroup.procs", TALVEN_PATH};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back("big.txt");
    ProgramRun r = run_program("/bin/sh", arguments, in_folder(shm));
    EXPECT_EQ(r.out, statistics("big.txt", old_contents));
    if (!c.new_line.empty()) {
      EXPECT_EQ(r.exit_code, 0);
      EXPECT_EQ(r.err, "");
      EXPECT_TRUE(read_whole(file) == new_contents);
    } else {
      EXPECT_EQ(r.exit_code, 4);
      const std::string start = "big.txt would grow by " +
                                std::to_string(old_contents.size() / 5 * 22 + 1) +
                                " bytes, which with the blocks that map them does not fit in the ";
      const std::string end =
          " bytes that this run's memory cgroup leaves (its file system keeps files in memory); "
          "it was left as it was.\n";
      EXPECT_EQ(r.err.substr(0, start.size()), start) << r.err;
      EXPECT_TRUE(r.err.size() > end.size() && r.err.substr(r.err.size() - end.size()) == end)
          << r.err;
      EXPECT_TRUE(read_whole(file) == old_contents);
      EXPECT_TRUE(has_old_date(file));
    }
    EXPECT_EQ(names_in(shm), "big.txt\n") << "no recovery copy left";
  }
  std::filesystem::remove_all(shm);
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
// nothing is written. The copy goes to the private folder meanwhile. Right
// after the file is written, before anything flushed it, btrfs counts its
// bytes as free still: the count is settled before it is trusted.
TEST_F(LoopImage, OnAFullBtrfsAFileWithoutACopyIsLeftAsItWas) {
  mount_image("btrfs", "mkfs.btrfs -q", 256);
  if (HasFatalFailure() || IsSkipped())
    return;
  const std::string name(240, 'n');  // fits; ".NAME.talven-recovery" does not
  const std::string old_contents = tabbed_text(2 << 20);
  const std::string no_space = "Not enough free space to rewrite " + name +
                               " and put it back should that fail; it was left as it was.\n";
  struct Case {
    const char* name;
    uint64_t free;      // left free for the run, once the file's bytes are counted
    bool just_written;  // the file written just before the run, not flushed
    int exit_code;
    std::string err;
  };
  const Case kCases[] = {
      {"1 MiB free", 1 << 20, false, 4, no_space},
      {"64 MiB free", 64 << 20, false, 0, ""},
      // 2 MiB more where the file's bytes are not counted yet: enough to pass.
      {"3 MiB free, the file just written", 3 << 20, true, 4, no_space},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(in_image("filler"));
    std::filesystem::remove(in_image(name));
    sync();
    uint64_t free = free_space(mount_point_);
    uint64_t leave = c.free + old_contents.size();
    ASSERT_GT(free, leave + (4 << 20));
    ProgramRun fill =
        shell("fallocate -l " + std::to_string(free - leave) + " filler && sync", mount_point_);
    ASSERT_EQ(fill.exit_code, 0) << fill.err;
    write_bytes(in_image(name), old_contents);
    set_old_date(in_image(name));
    if (!c.just_written)
      sync();
    free = free_space(mount_point_);
    uint64_t seen = c.just_written ? leave : c.free;
    ASSERT_TRUE(free + (256 << 10) >= seen && free <= seen + (256 << 10))
        << "btrfs shows " << free << " bytes free, not " << seen;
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

TEST_F(FullFileSystem, ARewriteThatDoesNotFitIsNotBegun) {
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
    EXPECT_EQ(r.exit_code, 4);
    EXPECT_EQ(r.out, std::string(c.name) + ": size=2000 cr=0 lf=500 tab=1000 eof=0\n");
    // The room is looked at before anything is written, or copied: the file
    // would grow, and nothing is free.
    EXPECT_EQ(r.err, std::string(c.name) +
                         " would grow by 7501 bytes, which with the blocks that map them does "
                         "not fit in the 0 bytes free on its file system; it was left as it "
                         "was.\n");
    EXPECT_FALSE(std::filesystem::exists(recovery_folder()));
    EXPECT_EQ(read_bytes(file), old_contents);
    EXPECT_FALSE(file_exists(mount_point_ + "/." + c.name + ".talven-recovery"));
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(permission_bits(file), c.mode);
    EXPECT_TRUE(has_old_date(file));
  }
}

// A file of some MiB, which two threads convert and write piece by piece,
// meets a file system that another program fills after talven looked at the
// room (the hooked talven stops at the last look before writing, the filler
// runs, talven goes on): whichever block meets the full file system, the old
// contents go back over the blocks the file had, and the reason is said. A
// file large enough to be streamed from its copy is put back from there.
TEST_F(FullFileSystem, ALargeRewriteThatMeetsAFullFileSystemKeepsTheOldContents) {
  ASSERT_EQ(mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT, "size=80m"), 0)
      << std::strerror(errno);
  for (int lines : {1000000, 3000000}) {
    SCOPED_TRACE(std::to_string(lines) + " lines");
    std::string old_contents;
    for (int i = 0; i < lines; ++i)
      old_contents += "\tline\n";  // grows to 14 bytes a line
    std::string file = mount_point_ + "/big.txt";
    write_bytes(file, old_contents);
    set_old_date(file);
    ino_t inode = inode_of(file);
    int out = open(path("out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int err = open(path("err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t run = start_program(
        HOOKED_TALVEN_PATH, {"talven", "big.txt"}, mount_point_, out,
        {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP), "TALVEN_TEST_STEP=check"}, err);
    close(out);
    close(err);
    int status = 0;
    ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
    ASSERT_TRUE(WIFSTOPPED(status)) << read_bytes(path("err"));
    fill_up();
    kill(run, SIGCONT);
    ASSERT_EQ(waitpid(run, &status, 0), run);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 8);
    EXPECT_EQ(read_bytes(path("out")), "big.txt: size=" + std::to_string(6 * lines) +
                                           " cr=0 lf=" + std::to_string(lines) +
                                           " tab=" + std::to_string(lines) + " eof=0\n");
    EXPECT_EQ(read_bytes(path("err")),
              "Error writing to file big.txt.\ntalven: big.txt: No space left on device\n");
    EXPECT_TRUE(read_whole(file) == old_contents);
    EXPECT_FALSE(file_exists(mount_point_ + "/.big.txt.talven-recovery"));
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_TRUE(has_old_date(file));
    std::filesystem::remove(mount_point_ + "/filler");
  }
}

// Where the file can grow but not beside its recovery copy, the copy goes to
// the private folder, on another file system, and the file is converted;
// where it cannot grow at all, it is left as it was with the figures. An
// 8 MiB file that grows by 5.8 MiB, in `folder`, with the free space another
// file leaves; `run` runs talven there.
void the_copy_goes_where_it_and_the_growth_fit(
    const std::string& folder, const std::string& recovery_folder,
    const std::function<ProgramRun(const std::string& name)>& run) {
  const std::string old_contents = tabbed_text(8 << 20);
  const uint64_t growth = old_contents.size() / 11 * 8 + 1;
  struct Case {
    const char* name;
    uint64_t free;
    int exit_code;
  };
  const Case kCases[] = {
      {"room for both", 16 << 20, 0},
      {"room for the growth, not for the copy beside it", 10 << 20, 0},
      {"no room for the growth", 4 << 20, 4},
  };
  const std::string file = folder + "/big.txt";
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(folder + "/filler");
    write_bytes(file, old_contents);
    set_old_date(file);
    sync();
    uint64_t free = free_space(folder);
    ASSERT_GT(free, c.free);
    ProgramRun fill =
        shell("fallocate -l " + std::to_string(free - c.free) + " filler && sync", folder);
    ASSERT_EQ(fill.exit_code, 0) << fill.err;
    free = free_space(folder);
    ASSERT_TRUE(free + (256 << 10) >= c.free && free <= c.free + (256 << 10))
        << free << " bytes free, not " << c.free;
    ProgramRun r = run("big.txt");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, statistics("big.txt", old_contents));
    if (c.exit_code == 0) {
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(read_whole(file).size(), old_contents.size() + growth);
    } else {
      EXPECT_EQ(r.err, "big.txt would grow by " + std::to_string(growth) +
                           " bytes, which with the blocks that map them does not fit in the " +
                           std::to_string(free) +
                           " bytes free on its file system; it was left as it was.\n");
      EXPECT_TRUE(read_whole(file) == old_contents);
      EXPECT_TRUE(has_old_date(file));
    }
    EXPECT_FALSE(file_exists(folder + "/.big.txt.talven-recovery"));
    EXPECT_TRUE(!std::filesystem::exists(recovery_folder) ||
                std::filesystem::is_empty(recovery_folder));
  }
}

TEST_F(FullFileSystem, TheCopyGoesWhereItAndTheGrowthFit) {
  ASSERT_EQ(mount("tmpfs", mount_point_.c_str(), "tmpfs", MS_REMOUNT, "size=40m"), 0)
      << std::strerror(errno);
  the_copy_goes_where_it_and_the_growth_fit(
      mount_point_, recovery_folder(),
      [&](const std::string& name) { return talven({name}, in_folder(mount_point_)); });
}

TEST_F(LoopImage, OnExt4TheCopyGoesWhereItAndTheGrowthFit) {
  mount_image("ext4", "mkfs.ext4 -q -m 0", 64);
  if (HasFatalFailure() || IsSkipped())
    return;
  the_copy_goes_where_it_and_the_growth_fit(
      mount_point_, recovery_folder(),
      [&](const std::string& name) { return talven({name}, in_folder(mount_point_)); });
}

}  // namespace
