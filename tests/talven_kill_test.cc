// talven ended in the middle of its work. SIGKILL, which no program can
// hold: at every step of the cycle, half-way through the rewrite, and at
// random moments over a small and a large file; after each kill the file
// holds exactly its old or exactly its new contents, or its recovery copy
// holds exactly the old ones, and the next run says which, in one exact line,
// and touches neither. The signals that would end talven otherwise wait until
// the file is whole, with its date and read-only state back, and then take
// effect.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/talven_kit.h"

namespace {

// What a kill left: the file old or new, or a recovery copy beside it.
enum class Left { Old, New, Copy };

class Kill : public TalvenTest {
 protected:
  std::string file() const { return path("text.txt"); }
  std::string recovery() const { return path(".text.txt.talven-recovery"); }

  void prepare(const std::string& contents, mode_t mode) {
    unlink(recovery().c_str());
    unlink(file().c_str());
    write_bytes(file(), contents);
    chmod(file().c_str(), mode);
    set_old_date(file());
  }

  ProgramRun run(const std::string& program, const std::vector<std::string>& environment) {
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = environment;
    return run_program(program, {"talven", "+f", "-r", "text.txt"}, settings);
  }

  // What a kill left: which contents are where. Each outcome is checked, and
  // the next run must report a left copy and touch nothing, or convert.
  Left check_after_kill(const std::string& old_contents, const std::string& new_contents,
                        mode_t mode) {
    std::string now = read_bytes(file());
    Left left = Left::Old;
    if (file_exists(recovery())) {
      left = Left::Copy;
      // The copy may be cut short only while it is being made, when the
      // file itself is still untouched.
      std::string copy = read_bytes(recovery());
      EXPECT_TRUE(copy == old_contents || now == old_contents) << "neither holds the old contents";
      EXPECT_EQ(permission_bits(recovery()), 0600u);
      ProgramRun next = run(TALVEN_PATH, {});
      EXPECT_EQ(next.exit_code, 8);
      EXPECT_EQ(next.out, "");
      EXPECT_EQ(next.err,
                "Recovery copy .text.txt.talven-recovery holds the contents of "
                "text.txt from an interrupted conversion; compare them and remove it.\n");
      EXPECT_EQ(read_bytes(file()), now);
      EXPECT_EQ(read_bytes(recovery()), copy);
    } else {
      EXPECT_TRUE(now == old_contents || now == new_contents)
          << "half-written file of " << now.size() << " bytes and no recovery copy";
      left = now == old_contents ? Left::Old : Left::New;
      EXPECT_EQ(permission_bits(file()), mode);
      if (left == Left::Old) {
        EXPECT_TRUE(has_old_date(file()));
      }
    }
    return left;
  }
};

std::string sample_text(size_t size) {
  const std::string line = "\tint value = 42;   \t\r\n";
  std::string text;
  text.reserve(size);
  while (text.size() + line.size() <= size)
    text += line;
  return text + "\x1a";
}

// What a kill in each step of the cycle may leave. Until the recovery copy
// is named, the copy without a name goes with the process and the file is
// untouched; from then until the copy is removed, the copy is there; after
// that the file is whole and new.
struct StepLeaves {
  const char* step;
  std::vector<Left> may_leave;
};

const StepLeaves kStepLeaves[] = {
    {"find", {Left::Old}},         {"open", {Left::Old}},
    {"lock", {Left::Old}},         {"look-for-copy", {Left::Old}},
    {"read", {Left::Old}},         {"make-copy", {Left::Old, Left::Copy}},
    {"check", {Left::Copy}},       {"write", {Left::Copy}},
    {"put-back", {Left::Copy}},    {"restore-attributes", {Left::Copy}},
    {"remove-copy", {Left::Copy}}, {"close", {Left::New}},
};

// The row for a call named "STEP/CALL#N"; null where there is none.
const StepLeaves* leaves_for(const std::string& call) {
  std::string step = call.substr(0, call.find('/'));
  for (const StepLeaves& row : kStepLeaves) {
    if (step == row.step)
      return &row;
  }
  return nullptr;
}

// "write_at" of "write/write_at#3".
std::string call_of(const std::string& name) {
  size_t start = name.find('/') + 1;
  return name.substr(start, name.find('#') - start);
}

std::string text_of(Left left) {
  return left == Left::Old ? "old" : left == Left::New ? "new" : "a recovery copy";
}

// SIGKILL just before every host call of the cycle, and half-way through each
// write (the recovery copy's and each block of the file's), over a small file
// and one that is rewritten in several blocks, and a file large enough to be
// streamed from its copy. What each kill leaves is told by its step.
TEST_F(Kill, KilledAtEveryStepLeavesOldNewOrACopy) {
  for (size_t size : {size_t{4000}, size_t{3} << 20, size_t{17} << 20}) {
    SCOPED_TRACE("file of " + std::to_string(size) + " bytes");
    const std::string old_contents = sample_text(size);
    prepare(old_contents, 0444);
    ProgramRun listing = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_LIST_STEPS=1"});
    ASSERT_EQ(listing.exit_code, 0);
    const std::string new_contents = read_bytes(file());
    ASSERT_NE(new_contents, old_contents);
    std::vector<std::string> steps = lines_of(listing.err);
    ASSERT_GT(steps.size(), 10u);
    if (size > 4000) {
      ASSERT_NE(listing.err.find("write/write_at#3"), std::string::npos) << "not written in blocks";
    }

    int copies = 0, olds = 0, news = 0, part_way = 0;
    auto check = [&](const StepLeaves& row, Left left) {
      (left == Left::Copy ? copies : left == Left::Old ? olds : news)++;
      bool allowed = false;
      for (Left may : row.may_leave)
        allowed = allowed || may == left;
      EXPECT_TRUE(allowed) << "left " << text_of(left) << " in the step " << row.step;
    };
    for (const std::string& step : steps) {
      SCOPED_TRACE("killed before " + step);
      const StepLeaves* row = leaves_for(step);
      if (row == nullptr) {
        ADD_FAILURE() << "no step is named in " << step;
        continue;
      }
      prepare(old_contents, 0444);
      ProgramRun r = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_SIGNAL=9", "TALVEN_TEST_STEP=" + step});
      EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
      check(*row, check_after_kill(old_contents, new_contents, 0444));
      if (call_of(step) == "rewrite_contents" || call_of(step) == "write_at") {
        SCOPED_TRACE("killed half-way through " + step);
        prepare(old_contents, 0444);
        r = run(HOOKED_TALVEN_PATH, {"TALVEN_TEST_KILL_PART_WAY=" + step});
        EXPECT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
        check(*row, check_after_kill(old_contents, new_contents, 0444));
        ++part_way;
      }
    }
    std::printf(
        "calls killed before: %zu, half-way through: %d; left old: %d, new: %d, with a recovery "
        "copy: %d\n",
        steps.size(), part_way, olds, news, copies);
    EXPECT_GT(copies, 0);
    EXPECT_GT(part_way, 0);
  }
}

// SIGKILL at random moments spanning a whole run, over a small and a 32 MiB
// file (CRASH_SEED=N repeats the moments of an earlier run). Where each kill
// landed is told by what it left: the old contents (before the copy was
// named), a recovery copy (inside the rewrite) or the new contents. Over the
// large file, whose rewrite takes a good part of its run, at least a tenth
// of the kills must land inside the rewrite; a small file's rewrite is a tiny
// part of its run, and the test above kills it at each of its steps instead.
TEST_F(Kill, KilledAtRandomMomentsLeavesOldNewOrACopy) {
  const char* given_seed = std::getenv("CRASH_SEED");
  unsigned seed = given_seed != nullptr
                      ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                      : std::random_device()();
  std::mt19937 random(seed);
  for (size_t size : {size_t{4000}, size_t{32} << 20}) {
    SCOPED_TRACE("seed " + std::to_string(seed) + ", " + std::to_string(size) + " bytes");
    const std::string old_contents = sample_text(size);
    prepare(old_contents, 0644);
    auto started = std::chrono::steady_clock::now();
    int status = 0;
    waitpid(start_program(TALVEN_PATH, {"talven", "+f", "-r", "text.txt"}, folder_), &status, 0);
    long long span = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - started)
                         .count() *
                     11 / 10;
    const std::string new_contents = read_bytes(file());
    ASSERT_NE(new_contents, old_contents);
    const int kTries = 100;
    int counts[3] = {0, 0, 0};
    int part_written = 0;  // of the kills inside the rewrite, those after its first write
    for (int i = 0; i < kTries; ++i) {
      long long delay = std::uniform_int_distribution<long long>(0, span)(random);
      SCOPED_TRACE("try " + std::to_string(i) + ": SIGKILL after " + std::to_string(delay) + " us");
      prepare(old_contents, 0644);
      pid_t child = start_program(TALVEN_PATH, {"talven", "+f", "-r", "text.txt"}, folder_);
      std::this_thread::sleep_for(std::chrono::microseconds(delay));
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      Left left = check_after_kill(old_contents, new_contents, 0644);
      ++counts[static_cast<int>(left)];
      if (left == Left::Copy && read_bytes(file()) != old_contents)
        ++part_written;
    }
    int inside = counts[static_cast<int>(Left::Copy)];
    std::printf(
        "%zu-byte file, %d kills (seed %u): left old %d, new %d, with a recovery copy %d (the "
        "file part-written in %d)\n",
        size, kTries, seed, counts[static_cast<int>(Left::Old)],
        counts[static_cast<int>(Left::New)], inside, part_written);
    EXPECT_GT(counts[static_cast<int>(Left::Old)], 0) << "no kill came before the rewrite";
    if (size > 4000) {
      EXPECT_GE(inside, kTries / 10) << "too few kills landed inside the rewrite";
    }
  }
}

// A streamed file whose copy can only go to the private folder (its name is
// too long for the copy's beside it), killed half-way through its rewrite:
// the copy there holds the old contents, and the next run names it and
// stops, as for a copy beside the file.
TEST_F(Kill, AStreamedFileKilledMidRewriteLeavesItsCopyInThePrivateFolder) {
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
  EXPECT_EQ(names_in(folder_), name + "\n");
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

// A sparse file's recovery copy keeps its holes: it takes the room of the
// bytes the file has stored, not of its length. The run is killed once the
// copy is there, before the rewrite (+b: the holes read as NUL bytes).
TEST_F(Kill, ASparseFilesCopyKeepsItsHoles) {
  const std::string text = sample_text(12 << 20);
  constexpr off_t kLength = off_t{64} << 20;
  make("sparse.txt", "");
  {
    int fd = open(path("sparse.txt").c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
    ASSERT_EQ(pwrite(fd, text.data(), 4096, kLength - 4096), 4096);
    close(fd);
  }
  struct stat file = status_of(path("sparse.txt"));
  ASSERT_LT(file.st_blocks * 512, 32 << 20) << "this file system stores no holes";
  RunSettings settings;
  settings.directory = folder_;
  settings.environment = {"TALVEN_TEST_SIGNAL=9", "TALVEN_TEST_STEP=write"};
  ProgramRun r = run_program(HOOKED_TALVEN_PATH, {"talven", "+b", "sparse.txt"}, settings);
  ASSERT_EQ(r.exit_code, 128 + 9) << r.err;
  struct stat copy = status_of(path(".sparse.txt.talven-recovery"));
  EXPECT_EQ(copy.st_size, kLength);
  EXPECT_LT(copy.st_blocks * 512, 32 << 20) << "the holes were copied as bytes";
  std::string kept = read_whole(path(".sparse.txt.talven-recovery"));
  EXPECT_TRUE(kept == read_whole(path("sparse.txt"))) << "the copy is not the file";
}

// The mark of a rewrite, as the file carries it: empty where it has none.
std::string mark_on(const std::string& path) {
  char value[4096];
  ssize_t got = getxattr(path.c_str(), "user.talven.recovery", value, sizeof value);
  return got > 0 ? std::string(value, static_cast<size_t>(got)) : std::string();
}

// Killed half-way through its first write, by the hooked talven run on `name`
// in the test's folder with `arguments` before it.
ProgramRun killed_mid_write(const std::string& folder, const std::string& name,
                            std::vector<std::string> arguments = {"-r"}) {
  RunSettings settings;
  settings.directory = folder;
  settings.environment = {"TALVEN_TEST_KILL_PART_WAY=write/write_at#1"};
  arguments.insert(arguments.begin(), "talven");
  arguments.push_back(name);
  return run_program(HOOKED_TALVEN_PATH, arguments, settings);
}

// A file killed mid-rewrite through one of its names, then run through
// another: a hard link beside it, or the file a symbolic link in another
// folder leads to. The file carries the mark of its rewrite, so the run
// through any name stops and names the copy, and touches nothing; once the
// user has removed the copy, the mark goes and the file is converted.
TEST_F(Kill, AFileKilledThroughOneNameStopsTheRunThroughAnother) {
  struct Names {
    const char* how;
    const char* link;    // a shell command that makes the second name
    const char* killed;  // the name the killed run was given
    const char* other;   // the name the next run is given
    const char* copy;    // where the copy lies
  };
  const Names kNames[] = {
      {"hard link", "ln dotfiles/notes.txt dotfiles/other.txt", "dotfiles/notes.txt",
       "dotfiles/other.txt", "dotfiles/.notes.txt.talven-recovery"},
      {"symbolic link", "mkdir home && ln -s ../dotfiles/notes.txt home/notes.txt",
       "home/notes.txt", "dotfiles/notes.txt", "home/.notes.txt.talven-recovery"},
  };
  const std::string old_contents = sample_text(4000);
  const std::string full = std::filesystem::canonical(folder_).string() + "/";
  for (const Names& names : kNames) {
    SCOPED_TRACE(names.how);
    ProgramRun made =
        shell(std::string("rm -rf dotfiles home && mkdir dotfiles && : >dotfiles/notes.txt && ") +
                  names.link,
              folder_);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    write_bytes(path("dotfiles/notes.txt"), old_contents);
    ProgramRun r = killed_mid_write(folder_, names.killed);
    ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
    const std::string half = read_bytes(path("dotfiles/notes.txt"));
    ASSERT_NE(half, old_contents) << "killed before anything was written";
    EXPECT_TRUE(read_bytes(path(names.copy)) == old_contents);

    r = talven({"-r", names.other});
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "Recovery copy " + full + names.copy + " holds the contents of " +
                         names.other +
                         " from an interrupted conversion; compare them and remove it.\n");
    EXPECT_TRUE(read_bytes(path("dotfiles/notes.txt")) == half);

    ASSERT_EQ(unlink(path(names.copy).c_str()), 0);
    r = talven({"-r", names.other});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(mark_on(path("dotfiles/notes.txt")), "");
  }
}

// A file killed mid-rewrite whose folder is then renamed: the copy its mark
// names is no longer there, but a run through the same name finds the copy
// by its name and stops. The file is not known to be whole, so the mark
// stays on it, for every other name of the file.
TEST_F(Kill, ARunThatFindsTheCopyByItsNameLeavesTheMark) {
  const std::string old_contents = sample_text(4000);
  ASSERT_EQ(mkdir(path("d").c_str(), 0755), 0);
  write_bytes(path("d/a.txt"), old_contents);
  ProgramRun r = killed_mid_write(folder_, "d/a.txt");
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  const std::string half = read_bytes(path("d/a.txt"));
  const std::string mark = mark_on(path("d/a.txt"));
  ASSERT_NE(mark, "");
  ASSERT_EQ(rename(path("d").c_str(), path("e").c_str()), 0);

  r = talven({"-r", "e/a.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "Recovery copy e/.a.txt.talven-recovery holds the contents of e/a.txt from an "
            "interrupted conversion; compare them and remove it.\n");
  EXPECT_TRUE(read_bytes(path("e/a.txt")) == half);
  EXPECT_EQ(mark_on(path("e/a.txt")), mark);
}

// A check (+l, +l +w) of a file killed mid-rewrite: the file may be
// half-written, which is what a check is for. It fails (8) and names the
// copy, and changes nothing: the file, its copy and its mark stay.
TEST_F(Kill, ACheckOfAFileKilledMidRewriteNamesItsCopy) {
  const std::string old_contents = sample_text(4000);
  write_bytes(path("a.txt"), old_contents);
  ProgramRun r = killed_mid_write(folder_, "a.txt");
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  const std::string half = read_bytes(path("a.txt"));
  const std::string mark = mark_on(path("a.txt"));
  ASSERT_NE(mark, "");
  for (const std::vector<std::string>& check :
       {std::vector<std::string>{"+l", "a.txt"}, std::vector<std::string>{"+l", "+w", "a.txt"}}) {
    SCOPED_TRACE(check[1]);
    r = talven(check);
    EXPECT_EQ(r.exit_code, 8);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Recovery copy .a.txt.talven-recovery holds the contents of a.txt from an "
              "interrupted conversion; compare them and remove it.\n");
    EXPECT_TRUE(read_bytes(path("a.txt")) == half);
    EXPECT_TRUE(read_bytes(path(".a.txt.talven-recovery")) == old_contents);
    EXPECT_EQ(mark_on(path("a.txt")), mark);
  }
}

// A marked file copied with its attributes (cp -a, rsync -X, a restore from
// a backup) carries the mark to a file it was not made for: that file is
// converted as any other, the mark said once and left on it until its copy
// is gone; the file it was made for still stops its next run.
TEST_F(Kill, AMarkCarriedToAnotherFileIsSaidOnceAndNeverStopsIt) {
  const std::string old_contents = sample_text(4000);
  write_bytes(path("a.txt"), old_contents);
  ProgramRun r = killed_mid_write(folder_, "a.txt");
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  ProgramRun copied = shell("cp -a a.txt b.txt", folder_);
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  ASSERT_NE(mark_on(path("b.txt")), "") << "cp -a took no extended attributes along";
  const std::string copy = std::filesystem::canonical(folder_).string() + "/.a.txt.talven-recovery";
  const std::string half = read_bytes(path("b.txt"));

  r = talven({"-r", "b.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, statistics("b.txt", half));
  EXPECT_EQ(r.err, "File b.txt carries the recovery mark of another file, whose copy " + copy +
                       " is still there; the mark was left on it.\n");
  EXPECT_NE(read_bytes(path("b.txt")), half);
  EXPECT_NE(mark_on(path("b.txt")), "");
  write_bytes(path("b.txt"), half);
  r = talven({"-r", "b.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");

  r = talven({"-r", "a.txt"});
  EXPECT_EQ(r.exit_code, 8);
  EXPECT_EQ(r.err,
            "Recovery copy .a.txt.talven-recovery holds the contents of a.txt from an interrupted "
            "conversion; compare them and remove it.\n");

  ASSERT_EQ(unlink(path(".a.txt.talven-recovery").c_str()), 0);
  r = talven({"-r", "b.txt"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(mark_on(path("b.txt")), "");
}

// The same, on a read-only file its owner converts with +f that needs no
// change: the mark is stored as said though the file's mode refuses the
// owner a change of its attributes, so that the next run says nothing.
TEST_F(Kill, AMarkCarriedToAForcedReadOnlyFileIsSaidOnce) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to run talven as another user";
  write_bytes(path("a.txt"), sample_text(4000));
  ProgramRun r = killed_mid_write(folder_, "a.txt");
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  ProgramRun copied = shell("cp -a a.txt b.txt && printf 'b\\n' >b.txt", folder_);
  ASSERT_EQ(copied.exit_code, 0) << copied.err;
  ASSERT_NE(mark_on(path("b.txt")), "") << "cp -a took no extended attributes along";
  ASSERT_EQ(chown(folder_.c_str(), kNobody, kNobody), 0);  // their folder
  ASSERT_EQ(chown(path("b.txt").c_str(), kNobody, kNobody), 0);
  ASSERT_EQ(chmod(path("b.txt").c_str(), 0444), 0);
  const std::string copy = std::filesystem::canonical(folder_).string() + "/.a.txt.talven-recovery";
  RunSettings settings;
  settings.user = kNobody;

  r = talven({"-r", "-z", "+f", "b.txt"}, settings);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, statistics("b.txt", "b\n"));
  EXPECT_EQ(r.err, "File b.txt carries the recovery mark of another file, whose copy " + copy +
                       " is still there; the mark was left on it.\n");
  r = talven({"-r", "-z", "+f", "b.txt"}, settings);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(read_bytes(path("b.txt")), "b\n");
  EXPECT_EQ(permission_bits(path("b.txt")), 0444u);
  EXPECT_NE(mark_on(path("b.txt")).find("\nreported\n"), std::string::npos);
}

// A file on an ext4 image whose copy lies in the private folder, killed
// mid-rewrite; the image is mounted again on another loop device, which
// gives the file another device number: the mark still knows the file (by
// its inode and birth), and the next run names the copy.
class RemountedImage : public LoopImage {};

TEST_F(RemountedImage, ACopyInThePrivateFolderIsFoundAfterAMountOnAnotherDevice) {
  mount_image("ext4", "mkfs.ext4 -q", 16);
  if (HasFatalFailure() || IsSkipped())
    return;
  // Too long a name for a copy beside it.
  const std::string name = std::string(240, 'k') + ".txt";
  const std::string old_contents = sample_text(4000);
  write_bytes(in_image(name), old_contents);
  struct stat before = status_of(in_image(name));
  ProgramRun r = killed_mid_write(mount_point_, name);
  ASSERT_EQ(r.exit_code, 128 + SIGKILL) << r.err;
  const std::string half = read_bytes(in_image(name));
  ASSERT_NE(half, old_contents);
  // The loop device the image had is held by another image meanwhile (or
  // by whoever took it first: other tests use loop devices too).
  const std::string device = "/dev/loop" + std::to_string(minor(before.st_dev));
  ProgramRun moved = shell(
      "umount fs && truncate -s 1M hold.img && for try in $(seq 50); do "
      "losetup " +
          device +
          " hold.img 2>/dev/null && break; "
          "sleep 0.1; done; mount -o loop ext4.img fs",
      folder_);
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  struct stat after = status_of(in_image(name));
  EXPECT_NE(after.st_dev, before.st_dev);
  r = run_program(TALVEN_PATH, {"talven", "-r", name}, in_folder(mount_point_));
  shell("losetup -j hold.img -O NAME --noheadings | xargs -r -n1 losetup -d", folder_);
  EXPECT_EQ(r.exit_code, 8);
  char id[64];
  std::snprintf(id, sizeof id, "%016llx-%016llx", static_cast<unsigned long long>(before.st_dev),
                static_cast<unsigned long long>(before.st_ino));
  EXPECT_EQ(r.err, "Recovery copy " + recovery_folder() + "/" + id +
                       ".talven-recovery holds the contents of " + name +
                       " from an interrupted conversion; compare them and remove it.\n");
  EXPECT_TRUE(read_bytes(in_image(name)) == half);
}

// ---------------------------------------------------------------------------
// Signals: every one that would end the process waits until the file is
// whole, with its date and read-only state back, and then takes effect.

class Signal : public TalvenTest {};

struct HeldSignal {
  const char* name;
  int number;
  int exit_code;  // what the run ends with once the signal has taken effect
};

const HeldSignal kHeldSignals[] = {
    {"INT", SIGINT, 128 + SIGINT},
    {"HUP", SIGHUP, 128 + SIGHUP},
    {"TERM", SIGTERM, 128 + SIGTERM},
    {"QUIT", SIGQUIT, 128 + SIGQUIT},
    {"USR1", SIGUSR1, 128 + SIGUSR1},
    {"USR2", SIGUSR2, 128 + SIGUSR2},
    {"ALRM", SIGALRM, 128 + SIGALRM},
    {"VTALRM", SIGVTALRM, 128 + SIGVTALRM},
    {"PROF", SIGPROF, 128 + SIGPROF},
    {"XCPU", SIGXCPU, 128 + SIGXCPU},
    {"PIPE", SIGPIPE, 0},  // ignored: a closed pipe is reported, not fatal
};

TEST_F(Signal, EverySignalDuringARewriteWaitsForTheWholeFile) {
  const std::string old_contents = "one   \r\ntwo\t\r\nthree\r\n\x1a";
  const std::string new_contents = "one\ntwo\nthree\n";
  for (const HeldSignal& held : kHeldSignals) {
    SCOPED_TRACE(held.name);
    make("ro.txt", old_contents, 0444);
    RunSettings settings;
    settings.directory = folder_;
    settings.environment = {"TALVEN_TEST_SIGNAL=" + std::to_string(held.number)};
    ProgramRun r =
        run_program(HOOKED_TALVEN_PATH, {"talven", "+f", "-r", "-z", "ro.txt"}, settings);
    EXPECT_EQ(r.exit_code, held.exit_code);
    EXPECT_EQ(r.out, "ro.txt: size=22 cr=3 lf=3 tab=1 eof=1\n");
    EXPECT_EQ(read_bytes(path("ro.txt")), new_contents);
    EXPECT_EQ(permission_bits(path("ro.txt")), 0444u);
    EXPECT_TRUE(has_old_date(path("ro.txt")));
  }
}

// Interrupt, quit, hang-up and terminate sent to talven while it converts a
// 32 MiB file, after a random delay that spans its whole run. Each try starts
// from the old contents again; every try must find the file whole.
TEST_F(Signal, SignalsAtRandomMomentsNeverLeaveAHalfWrittenFile) {
  const std::string line = "\tint value = 42;   \t\n";
  std::string old_contents;
  old_contents.reserve(32 << 20);
  while (old_contents.size() + line.size() <= (32u << 20))
    old_contents += line;
  const std::string file = path("big.txt");
  bool holds_old = false;
  auto prepare = [&](mode_t mode) {
    if (!holds_old)
      write_bytes(file, old_contents);
    holds_old = true;
    chmod(file.c_str(), mode);
    set_old_date(file);
  };

  // One undisturbed run gives the new contents and how long a run takes.
  prepare(0444);
  auto started = std::chrono::steady_clock::now();
  int status = 0;
  waitpid(start_program(TALVEN_PATH, {"talven", "+f", "big.txt"}, folder_), &status, 0);
  holds_old = false;
  auto run_time = std::chrono::steady_clock::now() - started;
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const std::string new_contents = read_whole(file);
  ASSERT_NE(new_contents, old_contents);
  auto span = std::chrono::duration_cast<std::chrono::microseconds>(run_time).count() * 11 / 10;

  // INTERRUPTION_SEED repeats the moments of an earlier run.
  const char* given_seed = std::getenv("INTERRUPTION_SEED");
  unsigned seed = given_seed != nullptr
                      ? static_cast<unsigned>(std::strtoul(given_seed, nullptr, 10))
                      : std::random_device()();
  std::mt19937 random(seed);
  const int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
  const mode_t kModes[] = {0444, 0640};
  const int kTries = 50;
  int left_old = 0, left_new = 0, ended_by_signal = 0, lost = 0;
  for (int i = 0; i < kTries; ++i) {
    int sig = kSignals[random() % 4];
    mode_t mode = kModes[random() % 2];
    long long delay = std::uniform_int_distribution<long long>(0, span)(random);
    SCOPED_TRACE("seed " + std::to_string(seed) + ", try " + std::to_string(i) + ": signal " +
                 std::to_string(sig) + " after " + std::to_string(delay) + " us");
    prepare(mode);
    ino_t inode = inode_of(file);
    pid_t child = start_program(TALVEN_PATH, {"talven", "+f", "big.txt"}, folder_);
    std::this_thread::sleep_for(std::chrono::microseconds(delay));
    kill(child, sig);
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) {
      ++ended_by_signal;
      EXPECT_EQ(WTERMSIG(status), sig);
    } else {
      EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    std::string now = read_whole(file);
    holds_old = now == old_contents;
    if (holds_old) {
      ++left_old;
    } else if (now == new_contents) {
      ++left_new;
    } else {
      ++lost;
      ADD_FAILURE() << "half-written file: " << now.size() << " bytes";
    }
    EXPECT_EQ(inode_of(file), inode);
    EXPECT_EQ(permission_bits(file), mode);
    EXPECT_TRUE(has_old_date(file));
  }
  std::printf(
      "interruptions tried: %d (seed %u), ended by the signal: %d, old contents: %d, new "
      "contents: %d, files lost: %d\n",
      kTries, seed, ended_by_signal, left_old, left_new, lost);
  EXPECT_EQ(lost, 0);
}

}  // namespace
