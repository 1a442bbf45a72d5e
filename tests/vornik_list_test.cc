// vornik's list files as a careful and as a hostile user would try them, run
// as a user runs vornik in a fresh folder: a report from a vek that failed,
// writes that fail on a full tmpfs or past a size limit, list files that
// cannot be read, other users' lists, ACLs and extended attributes, links and
// second names, one file named twice, a name swapped for a link at the last
// moment, a failed or killed exchange, a vek that hangs, and signals. Exact
// standard output, standard error, exit codes and list files.
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "tests/applet_messages.h"
#include "tests/vornik_kit.h"

namespace {

constexpr int kAlice = 1234;    // a user and group with no name, owning alice's files
constexpr int kNobody = 65534;  // the user the unprivileged runs run as

// The catalog and lists of a run with 3,000 clients a side: vek shows
// WS00000 to WS02999 with the object X, list file 1 names LS00000 to LS02999,
// so that each new list holds 3,000 lines (24,000 bytes).
struct Clients {
  std::string catalog, list1, new_list1, new_list2;
};
Clients three_thousand() {
  Clients c;
  c.catalog = "object X\n";
  for (int n = 0; n < 3000; ++n) {
    char ws[16], ls[16];
    std::snprintf(ws, sizeof ws, "WS%05d", n);
    std::snprintf(ls, sizeof ls, "LS%05d", n);
    c.catalog += std::string("  ") + ws + " INRU\n";
    c.list1 += std::string(ls) + "\n";
    c.new_list2 += std::string(ws) + "\n";
  }
  c.catalog += "object Y\n  WS00000 INRU\n";
  c.new_list1 = c.list1;
  return c;
}

class Lists : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    // Other users reach the programs and the work folder; the work folder
    // is world-writable only where a case makes it so.
    chmod(folder_.c_str(), 0755);
    work_ = path("work");
    mkdir(work_.c_str(), 0755);
    mkdir(path("bin").c_str(), 0755);
    std::filesystem::copy_file(std::string(VEK_FOLDER) + "/vek", path("bin/vek"));
    chmod(path("bin/vek").c_str(), 0755);
    clients_ = three_thousand();
    write_bytes(path("catalog.txt"), clients_.catalog);
    chmod(path("catalog.txt").c_str(), 0644);
  }

  // vek on PATH becomes a script running `body`.
  void vek_doing(const std::string& body) {
    write_bytes(path("bin/vek"), "#!/bin/sh\n" + body + "\n");
    chmod(path("bin/vek").c_str(), 0755);
  }

  RunSettings settings(RunSettings given = {}) {
    if (given.directory.empty())
      given.directory = work_;
    given.environment.push_back("PATH=" + path("bin") + ":/usr/bin:/bin");
    bool catalog_given = false;
    for (const std::string& entry : given.environment)
      catalog_given = catalog_given || entry.rfind("VEK_CATALOG=", 0) == 0;
    if (!catalog_given)
      given.environment.push_back("VEK_CATALOG=" + path("catalog.txt"));
    return given;
  }
  ProgramRun vornik(const std::string& operands, RunSettings given = {},
                    const std::string& program = VORNIK_PATH) {
    return run_program(program, {"vornik", operands}, settings(given));
  }

  void put(const std::string& name, const std::string& bytes) {
    write_bytes(work_ + "/" + name, bytes);
  }
  std::string got(const std::string& name) { return read_bytes(work_ + "/" + name); }

  // The QXTEMP files in `folder`.
  static std::vector<std::string> temporaries(const std::string& folder) {
    return temporaries_in(folder);
  }

  static bool root() { return geteuid() == 0; }

  std::string work_;
  Clients clients_;
};

// ---------------------------------------------------------------------------
// vek's failure is never the truth.

TEST_F(Lists, AReportFromAVekThatFailedIsNeverTaken) {
  const Clients& c = clients_;
  const std::string report = "/usr/bin/env VEK_CATALOG='" + path("catalog.txt") + "' '" +
                             std::string(VEK_FOLDER) + "/vek' \"$@\"";
  const struct {
    const char* what;
    std::string vek;  // the body of the vek double; empty: the stand-in
    long long file_size_limit;
    std::string catalog;
    std::string err;
  } cases[] = {
      {"half a report, a message and exit 3",
       report + " | /usr/bin/head -c 40000; echo 'vek: lost the server' >&2; exit 3", -1,
       path("catalog.txt"), "vek: lost the server\n"},
      // The report is about 90 KB: the stand-in dies at the first write past
      // the limit, with the default action vornik gave it back.
      {"killed by the file-size limit mid-report", "", 16384, path("catalog.txt"),
       "vornik: vek was ended by signal 25 (File size limit exceeded)\n"},
      {"a catalog that cannot be read", "", -1, "/nonexistent",
       "vek: cannot read the catalog /nonexistent: No such file or directory\n"},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(t.what);
    vek_doing(t.vek.empty() ? "exec '" + std::string(VEK_FOLDER) + "/vek' \"$@\"" : t.vek);
    put("l1.lst", c.list1);
    put("l2.lst", "old\n");
    RunSettings given;
    given.file_size_limit = t.file_size_limit;
    given.environment = {"VEK_CATALOG=" + t.catalog};
    ProgramRun r = vornik("X,l1.lst,l2.lst", given);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, calculating("X"));  // no warning: vek did not run normally
    EXPECT_EQ(r.err, t.err);
    EXPECT_TRUE(got("l1.lst") == c.list1);
    EXPECT_EQ(got("l2.lst"), "old\n");
    EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// A write that fails is never a success.

// A 64 KiB tmpfs filled to a given free size holds the lists (and, in one
// case, the current folder, where vek writes its report). Object Y has one
// client, so that the new list 1 (24,000 bytes) and the rest fit when the
// disk is empty.
class FullDisk : public Lists {
 protected:
  void SetUp() override {
    Lists::SetUp();
    disk_ = path("disk");
    mkdir(disk_.c_str(), 0755);
    if (mount("tmpfs", disk_.c_str(), "tmpfs", 0, "size=64k") != 0) {
      if (root())
        FAIL() << "cannot mount a tmpfs as root: " << std::strerror(errno);
      GTEST_SKIP() << "mounting a tmpfs needs root";
    }
    mounted_ = true;
  }
  void TearDown() override {
    if (mounted_)
      umount2(disk_.c_str(), MNT_DETACH);
    Lists::TearDown();
  }
  // Fills the disk with a file until `free_bytes` are left.
  void fill_leaving(long long free_bytes) {
    std::string filler = disk_ + "/filler";
    std::remove(filler.c_str());
    int fd = open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    close(fd);
    struct stat st;
    stat(filler.c_str(), &st);
    ASSERT_EQ(truncate(filler.c_str(), std::max<off_t>(0, st.st_size - free_bytes)), 0);
  }
  std::string disk_;
  bool mounted_ = false;
};

TEST_F(FullDisk, ListsThatCannotBeWrittenWholeStayAsTheyWere) {
  const Clients& c = clients_;
  for (long long free_bytes : {8192LL, 0LL}) {
    SCOPED_TRACE(std::to_string(free_bytes) + " bytes free");
    std::filesystem::remove(disk_ + "/filler");
    write_bytes(disk_ + "/l1.lst", c.list1);
    write_bytes(disk_ + "/l2.lst", "old\n");
    fill_leaving(free_bytes);
    ProgramRun r = vornik("Y," + disk_ + "/l1.lst," + disk_ + "/l2.lst,no");
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    // With no byte left, the run's record in the lists' folder is the
    // first thing that cannot be written.
    EXPECT_EQ(r.err, free_bytes > 0 ? "vornik: cannot write list file " + disk_ +
                                          "/l1.lst: No space left on device\n"
                                    : "vornik: cannot keep the run's record in folder " + disk_ +
                                          ": No space left on device\n");
    EXPECT_TRUE(read_bytes(disk_ + "/l1.lst") == c.list1);
    EXPECT_EQ(read_bytes(disk_ + "/l2.lst"), "old\n");
    EXPECT_EQ(temporaries(disk_), std::vector<std::string>{});
    EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
  }

  // With room, the same run rewrites both.
  std::filesystem::remove(disk_ + "/filler");
  ProgramRun r = vornik("Y," + disk_ + "/l1.lst," + disk_ + "/l2.lst,no");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_TRUE(read_bytes(disk_ + "/l1.lst") == c.new_list1);
  EXPECT_EQ(read_bytes(disk_ + "/l2.lst"), "WS00000\n");
  EXPECT_EQ(temporaries(disk_), std::vector<std::string>{});
}

// vek's report cannot be written whole in a full current folder: the
// stand-in fails, and the lists elsewhere stay. Its message went into its
// error file on the same full disk, so vornik says how it ended.
TEST_F(FullDisk, AVekThatCannotWriteItsReportFails) {
  put("l1.lst", clients_.list1);
  put("l2.lst", "old\n");
  fill_leaving(4096);
  RunSettings on_disk;
  on_disk.directory = disk_;
  ProgramRun r = vornik("X," + work_ + "/l1.lst," + work_ + "/l2.lst", on_disk);
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_EQ(r.out, calculating("X"));
  EXPECT_EQ(r.err, "vornik: vek ended with exit code 4\n");
  EXPECT_TRUE(got("l1.lst") == clients_.list1);
  EXPECT_EQ(got("l2.lst"), "old\n");
  EXPECT_EQ(temporaries(disk_), std::vector<std::string>{});
}

// A write past the file-size limit (ulimit -f) fails like a full disk,
// instead of ending vornik half-way.
TEST_F(Lists, AListPastTheFileSizeLimitIsAWriteError) {
  put("l1.lst", clients_.list1);  // 24,000 bytes for the new list 1
  put("l2.lst", "old\n");
  RunSettings limited;
  limited.file_size_limit = 8192;
  ProgramRun r = vornik("Y,l1.lst,l2.lst,no", limited);
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: cannot write list file l1.lst: File too large\n");
  EXPECT_TRUE(got("l1.lst") == clients_.list1);
  EXPECT_EQ(got("l2.lst"), "old\n");
  EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// An unreadable list, other users' lists: refused before anything runs.

TEST_F(Lists, ListsThatCannotBeReadOrWhoseOwnerCannotBeKeptAreRefused) {
  if (!root())
    GTEST_SKIP() << "running vornik as another user needs root";
  const struct {
    const char* what;
    mode_t folder;
    int list1_owner, list1_group;
    mode_t list1_mode;
    int list2_owner, list2_group;  // -1: no list file 2
    std::string err;
  } cases[] = {
      {"list 1 unreadable to its owner", 0777, kNobody, kNobody, 0200, -1, -1,
       "vornik: cannot read list file l1.lst: Permission denied\n"},
      {"list 2 another user's, writable by all, in a sticky folder", 01777, kNobody, kNobody, 0644,
       kAlice, kAlice,
       "vornik: list file l2.lst belongs to another user or to a group not yours\n"},
      {"list 2 another user's, writable by all", 0777, kNobody, kNobody, 0644, kAlice, kAlice,
       "vornik: list file l2.lst belongs to another user or to a group not yours\n"},
      {"list 1 the user's, of a group not theirs", 0777, kNobody, kAlice, 0664, -1, -1,
       "vornik: list file l1.lst belongs to another user or to a group not yours\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove_all(work_);
    mkdir(work_.c_str(), c.folder);
    chmod(work_.c_str(), c.folder);
    put("l1.lst", "WS00001\n");
    ASSERT_EQ(chown((work_ + "/l1.lst").c_str(), c.list1_owner, c.list1_group), 0);
    chmod((work_ + "/l1.lst").c_str(), c.list1_mode);
    if (c.list2_owner >= 0) {
      put("l2.lst", "old\n");
      ASSERT_EQ(chown((work_ + "/l2.lst").c_str(), c.list2_owner, c.list2_group), 0);
      chmod((work_ + "/l2.lst").c_str(), 0666);
    }
    RunSettings as_nobody;
    as_nobody.user = kNobody;
    ProgramRun r = vornik("X,l1.lst,l2.lst", as_nobody);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(got("l1.lst"), "WS00001\n");
    if (c.list2_owner >= 0) {
      EXPECT_EQ(got("l2.lst"), "old\n");
    }
    EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
  }
}

// ---------------------------------------------------------------------------
// The list keeps its identity.

TEST_F(Lists, RootKeepsTheOwnerGroupAndBitsOfAnotherUsersList) {
  if (!root())
    GTEST_SKIP() << "giving a file another user's owner needs root";
  const std::string alices = path("alice");
  mkdir(alices.c_str(), 0755);
  ASSERT_EQ(chown(alices.c_str(), kAlice, kAlice), 0);
  for (mode_t mode : {06755, 0640, 0600}) {
    SCOPED_TRACE(std::to_string(mode));
    write_bytes(alices + "/l1.lst", "WS00000\nZZ\n");
    ASSERT_EQ(chown((alices + "/l1.lst").c_str(), kAlice, kAlice), 0);
    ASSERT_EQ(chmod((alices + "/l1.lst").c_str(), mode), 0);
    ProgramRun r = vornik("Y," + alices + "/l1.lst," + alices + "/l2.lst");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    struct stat st;
    ASSERT_EQ(stat((alices + "/l1.lst").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, static_cast<uid_t>(kAlice));
    EXPECT_EQ(st.st_gid, static_cast<gid_t>(kAlice));
    EXPECT_EQ(st.st_mode & 07777, mode);
    EXPECT_EQ(read_bytes(alices + "/l1.lst"), "ZZ\n");
    EXPECT_EQ(temporaries(alices), std::vector<std::string>{});
  }
  // Alice's own next run reads her list, as hers.
  chmod(alices.c_str(), 0777);
  RunSettings as_alice;
  as_alice.user = kAlice;
  as_alice.directory = alices;
  std::remove((alices + "/l2.lst").c_str());
  ProgramRun r = vornik("Y," + alices + "/l1.lst," + alices + "/l2.lst,no", as_alice);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(alices + "/l1.lst"), "ZZ\n");
  EXPECT_EQ(read_bytes(alices + "/l2.lst"), "WS00000\n");
}

std::string attribute(const std::string& file, const char* name) {
  char value[4096];
  ssize_t size = getxattr(file.c_str(), name, value, sizeof value);
  return size < 0 ? "(none: " + std::string(std::strerror(errno)) + ")" : std::string(value, size);
}

TEST_F(Lists, ACLsAndExtendedAttributesComeWithTheList) {
  const std::string list = work_ + "/l1.lst";
  put("l1.lst", "WS00000\nZZ\n");
  chmod(list.c_str(), 0640);
  if (std::system(("setfacl -m u:1234:rw- '" + list + "' 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "the temporary folder's file system takes no ACLs (setfacl failed)";
  if (std::system(
          ("setfattr -n user.note -v 'kept with the list' '" + list + "' 2>/dev/null").c_str()) !=
      0)
    GTEST_SKIP() << "the temporary folder's file system takes no user attributes (setfattr failed)";
  const std::string acl = attribute(list, "system.posix_acl_access");
  mode_t mode = permission_bits(list);
  ProgramRun r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(got("l1.lst"), "ZZ\n");
  EXPECT_EQ(attribute(list, "system.posix_acl_access"), acl);
  EXPECT_EQ(attribute(list, "user.note"), "kept with the list");
  EXPECT_EQ(permission_bits(list), mode);  // the group bits: the ACL's mask, rw-

  // In a folder whose default ACL every new file inherits, a list without
  // an ACL stays without one.
  ASSERT_EQ(std::system(("setfacl -d -m u:4321:r-- '" + work_ + "'").c_str()), 0);
  std::remove(list.c_str());
  put("l1.lst", "WS00000\nZZ\n");
  ASSERT_EQ(std::system(("setfacl -b '" + list + "'").c_str()), 0);
  chmod(list.c_str(), 0600);
  r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(attribute(list, "system.posix_acl_access"), "(none: No data available)");
  EXPECT_EQ(permission_bits(list), 0600u);
}

TEST_F(Lists, ALinkStaysALinkAndItsTargetIsTheList) {
  mkdir(path("real").c_str(), 0755);
  const std::string target = path("real/list1");
  write_bytes(target, "WS00000\nZZ\n");
  ASSERT_EQ(symlink(target.c_str(), (work_ + "/l1.lst").c_str()), 0);
  ProgramRun r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(target), "ZZ\n");
  EXPECT_EQ(std::filesystem::read_symlink(work_ + "/l1.lst").string(), target);
  EXPECT_EQ(temporaries(path("real")), std::vector<std::string>{});

  // A link to a read-only list is refused as the list would be, and a link
  // that leads nowhere is no list.
  chmod(target.c_str(), 0444);
  r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: list file l1.lst is read-only\n");
  EXPECT_EQ(read_bytes(target), "ZZ\n");
  std::remove((work_ + "/l2.lst").c_str());
  ASSERT_EQ(symlink(path("real/none").c_str(), (work_ + "/l2.lst").c_str()), 0);
  chmod(target.c_str(), 0644);
  r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "vornik: list file l2.lst is a link that leads nowhere\n");
  EXPECT_FALSE(file_exists(path("real/none")));
}

TEST_F(Lists, AListWithASecondNameIsRefused) {
  put("l1.lst", "WS00000\nZZ\n");
  ASSERT_EQ(link((work_ + "/l1.lst").c_str(), (work_ + "/other-name").c_str()), 0);
  ProgramRun r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "vornik: list file l1.lst has more than one name (hard links)\n");
  EXPECT_EQ(got("l1.lst"), "WS00000\nZZ\n");
  EXPECT_EQ(got("other-name"), "WS00000\nZZ\n");
}

// One file named as both lists, however spelled, gets both lists, list 1's
// first, as when it is spelled the same twice.
TEST_F(Lists, OneFileNamedTwiceHoweverSpelledIsOneList) {
  mkdir((work_ + "/sub").c_str(), 0755);
  ASSERT_EQ(symlink("l1.lst", (work_ + "/link.lst").c_str()), 0);
  for (const char* second : {"l1.lst", "./l1.lst", "sub/../l1.lst", "link.lst"}) {
    SCOPED_TRACE(second);
    put("l1.lst", "ZZ\n");
    ProgramRun r = vornik(std::string("Y,l1.lst,") + second + ",no");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(got("l1.lst"), "ZZ\nWS00000\n");
  }
  // Neither there yet: one new file with both.
  ProgramRun r = vornik("Y,new.lst,./new.lst,no");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(got("new.lst"), "WS00000\n");
  EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
}

// ---------------------------------------------------------------------------
// New lists go through their own descriptors and are checked at the rename;
// both lists change together or not at all.

// Stops the hooked vornik at `step`, runs `meanwhile` while it is stopped,
// and lets it go on.
ProgramRun run_stopped_at(const std::string& step, const std::vector<std::string>& arguments,
                          const std::string& directory, const std::string& path_variable,
                          const std::function<void()>& meanwhile) {
  std::string out = directory + "/../hooked-out", err = directory + "/../hooked-err";
  pid_t child = fork();
  if (child == 0) {
    int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(o, 1);
    dup2(e, 2);
    setenv("PATH", path_variable.c_str(), 1);
    setenv("VEK_CATALOG", (directory + "/../catalog.txt").c_str(), 1);
    setenv("VORNIK_TEST_SIGNAL", std::to_string(SIGSTOP).c_str(), 1);
    setenv("VORNIK_TEST_STEP", step.c_str(), 1);
    if (chdir(directory.c_str()) != 0)
      _exit(126);
    std::vector<char*> argv;
    for (const std::string& argument : arguments)
      argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(HOOKED_VORNIK_PATH, argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(child, &status, WUNTRACED);
  ProgramRun run;
  if (WIFSTOPPED(status)) {
    meanwhile();
    kill(child, SIGCONT);
    waitpid(child, &status, 0);
  } else {
    ADD_FAILURE() << "the hooked vornik never came to " << step;
  }
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  run.out = read_bytes(out);
  run.err = read_bytes(err);
  return run;
}

// Root runs in a folder anyone may write (no sticky bit) while another user
// swaps the new list 1 for a link to a file of root's just before the
// rename: nothing is written through the link, and it never takes the
// list's place.
TEST_F(Lists, ANewListSwappedForALinkAtTheLastMomentIsCaught) {
  if (!root())
    GTEST_SKIP() << "the swap as another user needs root";
  const std::string shared = path("shared");
  mkdir(shared.c_str(), 0777);
  chmod(shared.c_str(), 0777);
  write_bytes(shared + "/l1.lst", "WS00000\nZZ\n");
  write_bytes(shared + "/l2.lst", "old\n");
  write_bytes(path("roots-file"), "root's own\n");
  ProgramRun r =
      run_stopped_at("exchange_files#1", {"vornik", "Y,../shared/l1.lst,../shared/l2.lst"}, work_,
                     path("bin") + ":/usr/bin:/bin", [&] {
                       pid_t swapper = fork();
                       if (swapper == 0) {
                         if (setgid(kNobody) != 0 || setuid(kNobody) != 0)
                           _exit(1);
                         for (const std::string& name : temporaries(shared)) {
                           std::string file = shared + "/" + name;
                           if (read_bytes(file) == "ZZ\n") {  // the new list 1
                             if (rename(file.c_str(), (shared + "/moved").c_str()) != 0 ||
                                 symlink(path("roots-file").c_str(), file.c_str()) != 0)
                               _exit(2);
                             _exit(0);
                           }
                         }
                         _exit(3);
                       }
                       int status = 0;
                       waitpid(swapper, &status, 0);
                       EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
                     });
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex("vornik: cannot replace \\.\\./shared/l1\\.lst: its new contents in "
                        "\\.\\./shared/QXTEMP\\.[0-9]{3} were replaced meanwhile\n")))
      << r.err;
  EXPECT_EQ(read_bytes(path("roots-file")), "root's own\n");
  struct stat st;
  ASSERT_EQ(lstat((shared + "/l1.lst").c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(read_bytes(shared + "/l1.lst"), "WS00000\nZZ\n");
  EXPECT_EQ(read_bytes(shared + "/l2.lst"), "old\n");
}

TEST_F(Lists, ASecondReplacementThatFailsPutsTheFirstBack) {
  const struct {
    const char* step;
    bool list2_exists;
    std::string err;
  } cases[] = {
      {"exchange_files#2", true,
       "vornik: cannot replace l2\\.lst with QXTEMP\\.[0-9]{3}: Input/output error\n"},
      {"rename_exclusively#1", false,
       "vornik: cannot replace l2\\.lst with QXTEMP\\.[0-9]{3}: Input/output error\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    put("l1.lst", "WS00000\nZZ\n");
    std::remove((work_ + "/l2.lst").c_str());
    if (c.list2_exists)
      put("l2.lst", "old\n");
    RunSettings failing;
    failing.environment = {std::string("VORNIK_TEST_FAIL=") + c.step};
    ProgramRun r = vornik("Y,l1.lst,l2.lst", failing, HOOKED_VORNIK_PATH);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_TRUE(std::regex_match(r.err, std::regex(c.err))) << r.err;
    EXPECT_EQ(got("l1.lst"), "WS00000\nZZ\n");
    EXPECT_EQ(file_exists(work_ + "/l2.lst"), c.list2_exists);
    if (c.list2_exists) {
      EXPECT_EQ(got("l2.lst"), "old\n");
    }
    EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
  }
}

// What SIGKILL between the two exchanges leaves: list 1 new, list 2 old,
// beside them a QXTEMP file with list 1's old contents and one with list 2's
// new contents, and the run's record of them. The next run in that folder
// puts list 1 back, removes what the killed run made, and then does its own
// work on the lists as they were; another program's file under a name of
// the pattern stays.
TEST_F(Lists, AKillBetweenTheTwoExchangesIsPutBackByTheNextRun) {
  put("l1.lst", "WS00000\nZZ\n");
  put("l2.lst", "old\n");
  put("QXTEMP.999", "another program's\n");
  RunSettings killed;
  killed.environment = {"VORNIK_TEST_SIGNAL=9", "VORNIK_TEST_STEP=exchange_files#2"};
  ProgramRun r = vornik("Y,l1.lst,l2.lst,no", killed, HOOKED_VORNIK_PATH);
  EXPECT_EQ(r.exit_code, 128 + SIGKILL);
  EXPECT_EQ(got("l1.lst"), "ZZ\n");
  EXPECT_EQ(got("l2.lst"), "old\n");
  std::vector<std::string> left;
  for (const std::string& name : temporaries(work_)) {
    if (name.rfind("QXTEMP.vornik-run.", 0) != 0)
      left.push_back(got(name));
  }
  std::sort(left.begin(), left.end());
  // The two temporary files of vek's report are erased before the lists are
  // written; these two are the lists'.
  EXPECT_EQ(left, (std::vector<std::string>{"", "WS00000\nZZ\n", "another program's\n"}));

  r = vornik("Y,l1.lst,l2.lst,no");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "vornik: list file l1.lst was put back as it was before a run that was ended on the "
            "way\n");
  EXPECT_EQ(got("l1.lst"), "ZZ\n");
  EXPECT_EQ(got("l2.lst"), "");
  EXPECT_EQ(temporaries(work_), std::vector<std::string>{"QXTEMP.999"});
  EXPECT_EQ(got("QXTEMP.999"), "another program's\n");
}

// ---------------------------------------------------------------------------
// vek can be stopped; every ending that can be caught cleans up.

TEST_F(Lists, VekStartsWithNothingBlockedAndNothingIgnored) {
  // vek itself (the shell makes way for grep) tells what it was given.
  vek_doing("exec /bin/grep -E '^Sig(Blk|Ign)' /proc/self/status >'" + path("signals") + "'");
  put("l1.lst", "WS00000\n");
  ProgramRun r = vornik("Y,l1.lst,l2.lst");
  EXPECT_EQ(r.exit_code, 2);  // it printed no report
  // Signals 1 to 31. The C library's own two above them (32, 33) are left
  // ignored by its posix_spawn whatever it is asked.
  std::string signals = read_bytes(path("signals"));
  std::smatch found;
  ASSERT_TRUE(std::regex_match(signals, found,
                               std::regex("SigBlk:\t([0-9a-f]{16})\nSigIgn:\t([0-9a-f]{16})\n")))
      << signals;
  EXPECT_EQ(std::stoull(found[1], nullptr, 16), 0u) << "blocked in vek: " << found[1];
  EXPECT_EQ(std::stoull(found[2], nullptr, 16) & 0x7fffffff, 0u) << "ignored in vek: " << found[2];
}

TEST_F(Lists, AVekThatHangsIsStoppedByTimeoutAndByAnInterruptFromTheTerminal) {
  vek_doing(": >'" + path("running") + "'\nexec /bin/sleep 1000");
  put("l1.lst", "WS00001\n");
  put("l2.lst", "old\n");

  // timeout sends TERM to vornik and its process group, vek included (4 s:
  // time enough for vornik to start vek, even when built with sanitizers).
  auto started = std::chrono::steady_clock::now();
  RunSettings bounded;
  bounded.time_limit = 60;
  ProgramRun r = run_program("/usr/bin/timeout", {"timeout", "4", VORNIK_PATH, "Y,l1.lst,l2.lst"},
                             settings(bounded));
  EXPECT_EQ(r.exit_code, 124);  // timeout's own: the time ran out
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_EQ(r.out, calculating("Y"));
  EXPECT_TRUE(std::regex_search(r.err, std::regex("Program interrupted\n$"))) << r.err;
  EXPECT_EQ(got("l1.lst"), "WS00001\n");
  EXPECT_EQ(got("l2.lst"), "old\n");
  EXPECT_EQ(temporaries(work_), std::vector<std::string>{});

  // Ctrl-C at a terminal interrupts the whole foreground process group.
  std::remove(path("running").c_str());
  pid_t child = fork();
  if (child == 0) {
    setpgid(0, 0);
    int null = open("/dev/null", O_RDWR);
    dup2(null, 1);
    dup2(null, 2);
    setenv("PATH", (path("bin") + ":/usr/bin:/bin").c_str(), 1);
    alarm(60);
    if (chdir(work_.c_str()) != 0)
      _exit(126);
    execl(VORNIK_PATH, "vornik", "Y,l1.lst,l2.lst", static_cast<char*>(nullptr));
    _exit(127);
  }
  setpgid(child, child);
  for (int wait = 0; wait < 2000 && !file_exists(path("running")); ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(file_exists(path("running")));
  kill(-child, SIGINT);
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 256 - 4) << status;
  EXPECT_EQ(got("l1.lst"), "WS00001\n");
  EXPECT_EQ(temporaries(work_), std::vector<std::string>{});
}

}  // namespace
