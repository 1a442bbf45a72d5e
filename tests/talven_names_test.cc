// What a name handed to talven leads to: no file, a folder, a link, a
// pattern and its matches, a name that looks like an option, a pipe, socket,
// device or kernel file, a file that cannot be rewritten at all, and the
// links and folders another user may plant or swap. talven converts the
// regular file a name leads to, or says in one line why it did not and goes
// on; it never writes anything else.
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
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

#include "tests/talven_kit.h"

namespace {

class Names : public TalvenTest {};

TEST_F(Names, OperandsThatNameNoFileAreSkipped) {
  make("b.txt", "b\n");
  ProgramRun r = talven({"missing.txt", "*.none", "?.x", "b.txt", ""});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err,
            "Error extracting directory info for missing.txt\n"
            "No files match pattern \"*.none\"\n"
            "Error extracting directory info for ?.x\n"
            "Error extracting directory info for \n");
  EXPECT_EQ(r.out, "b.txt: size=2 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(bytes("b.txt"), "b\r\n\x1a");

  r = talven({"-q", "missing.txt", "*.none"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "");
}

// A shell's * hands folders over among the files: each is skipped with one
// line, and the run goes on.
TEST_F(Names, DirectoryOperandIsSkippedAndTheRunGoesOn) {
  mkdir(path("d").c_str(), 0755);
  make("after.txt", "a\n");
  make("before.txt", "b\n");
  ProgramRun r = talven({"missing", "before.txt", "d", "after.txt"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Error extracting directory info for missing\nd is a folder; it was skipped.\n");
  EXPECT_EQ(bytes("before.txt"), "b\r\n\x1a");
  EXPECT_EQ(bytes("after.txt"), "a\r\n\x1a");
}

TEST_F(Names, SymbolicLinkConvertsItsTargetAndStaysALink) {
  make("target.txt", "x  \n");
  ASSERT_EQ(symlink("target.txt", path("link.txt").c_str()), 0);
  ProgramRun r = talven({"link.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(bytes("target.txt"), "x\r\n\x1a");
  struct stat st;
  ASSERT_EQ(lstat(path("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(has_old_date(path("target.txt")));
}

// Wildcard expansion as the driver sees it. Each case runs in a folder of its
// own where every file holds "x\n"; the statistics lines show which operands
// arrived and in what order, and every other file must be left as it was.
struct ExpansionCase {
  std::vector<std::string> files;  // a name ending in '/' is a folder
  std::vector<std::string> typed;
  std::vector<std::string> converted;
  std::string err;
  int exit_code;
};

const ExpansionCase kExpansionCases[] = {
    // Ascending unsigned bytes: upper case first, non-ASCII last.
    {{"c.txt", "B.TXT", "a.txt", "\xc3\xa9.txt"},
     {"*.txt"},
     {"B.TXT", "a.txt", "c.txt", "\xc3\xa9.txt"},
     "",
     0},
    {{"ab", "a", "a.b", "b"}, {"a*"}, {"a", "a.b", "ab"}, "", 0},
    // Each argument's names are sorted among themselves only.
    {{"z.txt", "a.txt", "b.c", "a.c"},
     {"*.txt", "-t", "*.c"},
     {"a.txt", "z.txt", "a.c", "b.c"},
     "",
     0},
    {{"src/", "src/y.c", "src/x.c", "w.c"}, {"src/*.c"}, {"src/x.c", "src/y.c"}, "", 0},
    {{"a.txt", ".h.txt", "d/", "d/t.txt"}, {"*"}, {"a.txt"}, "", 0},
    {{"a", "b", "ab"}, {"-r", "?"}, {"a", "b"}, "", 0},
    {{"ab"}, {"-r", "?"}, {}, "Error extracting directory info for ?\n", 4},
    // A colon other than a drive letter's is never searched; no drive exists here.
    {{"x.txt", "abc:x.txt"}, {"abc:*.txt"}, {}, "No files match pattern \"abc:*.txt\"\n", 4},
    {{"x.txt", "c:x.txt"}, {"c:*.txt"}, {}, "No files match pattern \"c:*.txt\"\n", 4},
    {{"d/", "d/x.c"}, {"*/x.c"}, {}, "No files match pattern \"*/x.c\"\n", 4},
    // A backslash is no folder separator here, and x.c could not follow "src\".
    {{"src/", "src/x.c", "src\\x.c"}, {"src\\*.c"}, {}, "No files match pattern \"src\\*.c\"\n", 4},
    // The usage test sees the first argument after expansion.
    {{"a.txt", "b.txt", "ab.txt"}, {"?.txt"}, {"a.txt", "b.txt"}, "", 0},
    {{"ab.txt"}, {"?.txt", "ab.txt"}, {}, kTalvenUsage, 4},
};

class Expansion : public TalvenTest {};

TEST_F(Expansion, DriverReceivesSortedMatchesOrThePatternAsTyped) {
  int number = 0;
  for (const ExpansionCase& c : kExpansionCases) {
    std::string folder = path("case" + std::to_string(++number));
    mkdir(folder.c_str(), 0755);
    for (const std::string& name : c.files) {
      if (name.back() == '/') {
        mkdir((folder + "/" + name).c_str(), 0755);
      } else {
        write_bytes(folder + "/" + name, "x\n");
      }
    }
    ProgramRun r = talven(c.typed, in_folder(folder));
    std::string out;
    for (const std::string& name : c.converted)
      out += name + ": size=2 cr=0 lf=1 tab=0 eof=0\n";
    SCOPED_TRACE("case " + std::to_string(number) + ": " + c.typed[0]);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(r.out, out);
    EXPECT_EQ(r.err, c.err);
    for (const std::string& name : c.files) {
      if (name.back() == '/')
        continue;
      bool converted = std::find(c.converted.begin(), c.converted.end(), name) != c.converted.end();
      EXPECT_EQ(read_bytes(folder + "/" + name) == "x\n", !converted) << name;
    }
  }
}

// The program name goes through expansion like every argument: with no
// argument typed, "?" becomes the names a and b, and b is then the first one.
TEST_F(Expansion, ProgramNameIsExpandedToo) {
  write_bytes(path("a"), "x\n");
  write_bytes(path("b"), "x\n");
  RunSettings settings;
  settings.directory = folder_;
  ProgramRun r = run_program(TALVEN_PATH, {"?"}, settings);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "b: size=2 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(read_bytes(path("a")), "x\n");
}

// Names that the expansion found are file names, whatever they begin with.
TEST_F(Names, ExpandedNamesAreNeverOptions) {
  make("+f", "plus  \n", 0644);
  make("-r.txt", "minus  \n", 0644);
  make("?x.txt", "question  \n", 0644);
  make("ro.txt", "read only  \n", 0444);
  ProgramRun r = talven({"*"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out,
            "+f: size=7 cr=0 lf=1 tab=0 eof=0\n"
            "-r.txt: size=8 cr=0 lf=1 tab=0 eof=0\n"
            "?x.txt: size=11 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "Error: file \"ro.txt\" is readonly and force (-f) option is not specified.\n");
  // Default settings throughout: CR LF line ends, a control-Z.
  EXPECT_EQ(read_bytes(path("+f")), "plus\r\n\x1a");
  EXPECT_EQ(read_bytes(path("-r.txt")), "minus\r\n\x1a");
  EXPECT_EQ(read_bytes(path("?x.txt")), "question\r\n\x1a");
  EXPECT_EQ(read_bytes(path("ro.txt")), "read only  \n");

  // The first name found is no usage request either.
  std::remove(path("+f").c_str());
  std::remove(path("-r.txt").c_str());
  chmod(path("ro.txt").c_str(), 0644);
  std::remove(path("ro.txt").c_str());
  make("?x.txt", "question  \n", 0644);
  r = talven({"*"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "?x.txt: size=11 cr=0 lf=1 tab=0 eof=0\n");
  EXPECT_EQ(r.err, "");

  // Typed, the same texts keep their meaning: an option, the usage request.
  r = talven({"-r.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "Unsupported option \".\" ignored.Unsupported option \"x\" ignored.");
  r = talven({"?"});  // matches no name, so it stays as typed
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err.rfind("Syntax:\n", 0), 0u);
}

// After "--" every argument is one file's own name, as pre-commit and
// `git ls-files` hand names over: never option letters, never a pattern (a
// name may hold a '*' of its own), and a second "--" is a name too.
TEST_F(Names, AfterTheEndOfOptionsEveryArgumentIsAFileName) {
  make("-notes.txt", "notes  \r\n");
  make("+x", "\tx \n");
  make("*.txt", "star \n");
  make("--", "dashes\r\n");
  make("a.txt", "a  \n");
  ProgramRun r = talven({"-r", "-z", "--", "-notes.txt", "+x", "*.txt", "--", "-q", "-missing"});
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, statistics("-notes.txt", "notes  \r\n") + statistics("+x", "\tx \n") +
                       statistics("*.txt", "star \n") + statistics("--", "dashes\r\n"));
  EXPECT_EQ(r.err,
            "Error extracting directory info for -q\n"
            "Error extracting directory info for -missing\n");
  EXPECT_EQ(bytes("-notes.txt"), "notes\n");
  EXPECT_EQ(bytes("+x"), "        x\n");
  EXPECT_EQ(bytes("*.txt"), "star\n");
  EXPECT_EQ(bytes("--"), "dashes\n");
  EXPECT_EQ(bytes("a.txt"), "a  \n") << "the pattern was expanded";
  EXPECT_TRUE(has_old_date(path("a.txt")));

  // With nothing after it, or nothing at all, there is nothing to do: a list
  // of names that came out empty (xargs runs its command once even so) is no
  // usage error.
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--"}, std::vector<std::string>{"-r", "--"}}) {
    SCOPED_TRACE(arguments.size());
    r = talven(arguments);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
  }

  // Without it, such a name is option letters, each unknown one said in
  // turn, with no line end between them.
  make("-notes.txt", "notes  \r\n");
  r = talven({"-r", "-z", "-notes.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err,
            "Unsupported option \"o\" ignored."
            "Unsupported option \".\" ignored."
            "Unsupported option \"x\" ignored.");
  EXPECT_EQ(bytes("-notes.txt"), "notes  \r\n");
}

// Only regular files: whatever else a name leads to is never read, written or
// waited on.

struct SpecialFile {
  const char* name;
  bool needs_root;
  bool (*make)(const std::string& path);  // false: cannot be made here
};

bool make_fifo(const std::string& path) {
  return mkfifo(path.c_str(), 0666) == 0;
}

bool make_socket(const std::string& path) {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
  bool made = bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return made;
}

bool make_null_device(const std::string& path) {
  return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
}

bool make_read_only_folder(const std::string& path) {
  return mkdir(path.c_str(), 0555) == 0;
}

bool make_link_to_dev_null(const std::string& path) {
  return symlink("/dev/null", path.c_str()) == 0;
}

const SpecialFile kSpecialFiles[] = {
    {"fifo", false, make_fifo},
    {"socket", false, make_socket},
    {"mynull", true, make_null_device},
    {"folder", false, make_read_only_folder},
    {"null.txt", false, make_link_to_dev_null},
};

// A case that needs root is left out only where the test does not run as
// root, and the test then ends as skipped, not passed; as root, a name that
// cannot be made fails it.
TEST_F(Names, NamesOfAnythingButARegularFileAreNeverOpened) {
  std::string left_out;
  for (const SpecialFile& special : kSpecialFiles) {
    SCOPED_TRACE(special.name);
    if (special.needs_root && geteuid() != 0) {
      left_out += std::string(" ") + special.name;
      continue;
    }
    ASSERT_TRUE(special.make(path(special.name)))
        << "cannot make " << special.name << ": " << std::strerror(errno);
    struct stat before;
    lstat(path(special.name).c_str(), &before);
    // A run that waits on the name would be ended by timeout with 124.
    std::vector<std::string> arguments = {"timeout", "10", TALVEN_PATH, "+f", special.name};
    RunSettings settings;
    settings.directory = folder_;
    ProgramRun r = run_program("/usr/bin/timeout", arguments, settings);
    // A folder is skipped, no failure, and the run goes on; nothing else is
    // opened.
    bool folder = S_ISDIR(before.st_mode);
    EXPECT_EQ(r.exit_code, folder ? 0 : 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, folder ? std::string(special.name) + " is a folder; it was skipped.\n"
                            : std::string("Error opening ") + special.name + "\n");
    struct stat after;
    lstat(path(special.name).c_str(), &after);
    EXPECT_EQ(after.st_mode, before.st_mode);
    EXPECT_EQ(after.st_ino, before.st_ino);
  }
  // /dev/null itself, named directly, as root would.
  ProgramRun r = talven({"+f", "/dev/null"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err, "Error opening /dev/null\n");
  struct stat null_device;
  ASSERT_EQ(stat("/dev/null", &null_device), 0);
  EXPECT_TRUE(S_ISCHR(null_device.st_mode));
  if (!left_out.empty())
    GTEST_SKIP() << "needs root for" << left_out;
}

// A block device holding data: not one byte of it may change. Root that
// cannot attach a loop device fails the test: it would test nothing.
TEST_F(Names, ABlockDeviceKeepsItsData) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to attach a loop device";
  std::string image = path("disk.img");
  std::string data = "IMPORTANT DATA\n" + std::string(64 * 1024 - 15, 'x');
  write_bytes(image, data);
  std::string device_file = path("device");
  std::string why_file = path("losetup-errors");
  std::string command = "losetup -f --show " + image + " >" + device_file + " 2>" + why_file;
  if (std::system(command.c_str()) != 0)
    FAIL() << "no loop device can be attached here: " << command << ": " << read_bytes(why_file);
  std::string device = read_bytes(device_file);
  device.erase(device.find_last_not_of('\n') + 1);
  ProgramRun r = talven({"+f", device});
  std::system(("losetup -d " + device).c_str());
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Error opening " + device + "\n");
  EXPECT_EQ(read_bytes(image), data);
}

// The kernel's files stat as regular files, often of size 0, and hold its
// settings. talven refuses them as it refuses a device, before anything is
// written: strace records every attempt to write or cut a file, and fails it
// so that no setting changes even where one is made. The host name is the
// one of a UTS namespace of the run's own; the cgroup is one the test makes.
TEST_F(Names, KernelFilesAreRefusedAndNeverWritten) {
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
    settings.environment = {leak_check_off()};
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
  ProgramRun r =
      talven({"append.txt", "fixed.txt", "program", "after.txt"}, in_folder(mount_point_));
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

// talven's own expansion in a folder that another user (nobody) owns and may
// fill with links. The expansion delivers a link only when the link's owner
// is the user running talven or owns the file it leads to, so a planted link
// never sends talven to a file its planter does not own. A link named on the
// command line is followed: naming it is the user's choice.
class OtherUsersLinks : public TalvenTest {
 protected:
  void SetUp() override {
    TalvenTest::SetUp();
    if (geteuid() != 0)
      GTEST_SKIP() << "needs root to give files and links to another user";
    chmod(folder_.c_str(), 0755);
    ASSERT_EQ(mkdir(path("shared").c_str(), 0755), 0);
    ASSERT_EQ(chown(path("shared").c_str(), kNobody, kNobody), 0);
  }
  // NAME (under the test's folder) holding "x  \n", owned by `owner`.
  void make(const std::string& name, int owner, mode_t mode = 0644) {
    write_bytes(path(name), kBefore);
    ASSERT_EQ(chmod(path(name).c_str(), mode), 0);
    ASSERT_EQ(chown(path(name).c_str(), owner, owner), 0);
    set_old_date(path(name));
  }
  // shared/NAME -> TARGET (under the test's folder), the link owned by `owner`.
  void link(const std::string& name, const std::string& target, int owner) {
    std::string at = path("shared/" + name);
    ASSERT_EQ(symlink(path(target).c_str(), at.c_str()), 0);
    ASSERT_EQ(lchown(at.c_str(), owner, owner), 0);
  }
  // talven in the shared folder, run by root or by `user`.
  ProgramRun talven(const std::vector<std::string>& arguments, int user = -1) {
    RunSettings settings = in_folder(path("shared"));
    settings.user = user;
    return TalvenTest::talven(arguments, settings);
  }
  static std::string line(const std::string& name) {
    return name + ": size=4 cr=0 lf=1 tab=0 eof=0\n";
  }
  static constexpr const char* kBefore = "x  \n";
  static constexpr const char* kAfter = "x\r\n\x1a";
};

TEST_F(OtherUsersLinks, RootsExpansionLeavesOutALinkToAFileItsOwnerDoesNotOwn) {
  make("decoy.txt", 0);  // stands for /etc/shadow
  make("theirs.txt", kNobody);
  make("roots.txt", 0);
  make("shared/a.txt", kNobody);
  link("trap.txt", "decoy.txt", kNobody);
  link("their-link.txt", "theirs.txt", kNobody);
  link("root-link.txt", "roots.txt", 0);

  ProgramRun r = talven({"*.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("a.txt") + line("root-link.txt") + line("their-link.txt"));
  EXPECT_EQ(read_bytes(path("decoy.txt")), kBefore);
  EXPECT_TRUE(has_old_date(path("decoy.txt")));
  for (const char* name : {"shared/a.txt", "theirs.txt", "roots.txt"}) {
    EXPECT_EQ(read_bytes(path(name)), kAfter) << name;
  }

  // Named directly, the same link is followed.
  r = talven({"trap.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("trap.txt"));
  EXPECT_EQ(read_bytes(path("decoy.txt")), kAfter);
  struct stat st;
  ASSERT_EQ(lstat(path("shared/trap.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
}

// The rule speaks of the user running talven, whoever that is: run as nobody,
// nobody's own link counts, and a third user's link to nobody's file does not.
TEST_F(OtherUsersLinks, TheRunnersOwnLinksAreExpandedAndAThirdUsersAreNot) {
  const int third_user = 4242;
  make("roots-shared.txt", 0, 0666);
  make("theirs.txt", kNobody);
  link("mine.txt", "roots-shared.txt", kNobody);
  link("planted.txt", "theirs.txt", third_user);

  ProgramRun r = talven({"+d", "*.txt"}, kNobody);  // +d: only the owner may set the date
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, line("mine.txt"));
  EXPECT_EQ(read_bytes(path("roots-shared.txt")), kAfter);
  EXPECT_EQ(read_bytes(path("theirs.txt")), kBefore);
  EXPECT_TRUE(has_old_date(path("theirs.txt")));
}

bool same_times(const struct stat& a, const struct stat& b) {
  return a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Another user swaps the folder that holds root's file, in a shared sticky
// folder as /tmp is, for a link to a third folder of root's, while root's run
// is held: just before the recovery copy is named, and just before it is
// removed. Every name in the file's folder is looked up through the folder the
// run opened at its start: the copy is named, checked and removed there, the
// file converted, and the third folder never touched.
TEST_F(Names, AFolderSwappedForALinkNeverRedirectsTheCopy) {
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
    EXPECT_EQ(names_in(path("victim.real")), "x.txt\n");
    EXPECT_EQ(names_in(path("third")), "keep.txt\n");
    EXPECT_TRUE(same_times(status_of(path("third")), third_before)) << "the third folder changed";
    unlink(path("victim").c_str());
  }
}

// Under +s a file swapped for a link between its status and its open (the
// run held there) is still never followed: the open itself refuses the link,
// and the run passes over it as over any link, no failure.
TEST_F(Names, UnderPlusSALinkSwappedInBeforeTheOpenIsNotFollowed) {
  make("x.txt", "x  \n");
  ASSERT_EQ(mkdir(path("outside").c_str(), 0755), 0);
  make("outside/victim.txt", "victim  \n");
  int errors = open(path("errors").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t run = start_program(HOOKED_TALVEN_PATH, {"talven", "+s", "x.txt"}, folder_, -1,
                            {"TALVEN_TEST_SIGNAL=" + std::to_string(SIGSTOP),
                             "TALVEN_TEST_STEP=open/open_for_reading_no_link#1"},
                            errors);
  close(errors);
  int status = 0;
  ASSERT_EQ(waitpid(run, &status, WUNTRACED), run);
  ASSERT_TRUE(WIFSTOPPED(status));
  ASSERT_EQ(rename(path("x.txt").c_str(), path("x.real").c_str()), 0);
  ASSERT_EQ(symlink("outside/victim.txt", path("x.txt").c_str()), 0);
  kill(run, SIGCONT);
  ASSERT_EQ(waitpid(run, &status, 0), run);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << read_bytes(path("errors"));
  EXPECT_EQ(read_bytes(path("errors")),
            "x.txt is a symbolic link; it was skipped (-s follows it).\n");
  EXPECT_EQ(bytes("outside/victim.txt"), "victim  \n");
  EXPECT_TRUE(has_old_date(path("outside/victim.txt")));
  EXPECT_EQ(bytes("x.real"), "x  \n");
}

// A link another user planted under the recovery copy's name, in a shared
// folder, is no copy: it is neither followed nor reported as one, the file is
// left as it was, and the run goes on.
TEST_F(Names, ALinkPlantedUnderTheCopysNameIsSaidForWhatItIs) {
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

}  // namespace
