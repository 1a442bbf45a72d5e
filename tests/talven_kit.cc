/*
 * Helpers for talven's tests: statistics builds the expected summary line for a file,
 * TalvenTest::talven runs the built program in the test's folder unless another is named, and make
 * writes a file and then gives it an owner, mode and old date. LoopImage::mount_image makes and
 * mounts a file system image, and TearDown unmounts it before the base teardown runs.
 */
#include "tests/talven_kit.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

// For example, "a.txt" holding "a\r\n" gives "a.txt: size=3 cr=1 lf=1 tab=0 eof=0\n".
std::string statistics(const std::string& name, const std::string& contents) {
  auto count = [&contents](char c) {
    return std::to_string(std::count(contents.begin(), contents.end(), c));
  };
  // eof=1 only when the last byte is 0x1a; empty contents give eof=0.
  bool eof = !contents.empty() && contents.back() == '\x1a';
  // Appended piece by piece: GCC 12 takes "text" + std::string for an
  // overlapping copy (-Wrestrict).
  std::string line = name;
  line += ": size=";
  line += std::to_string(contents.size());
  line += " cr=";
  line += count('\r');
  line += " lf=";
  line += count('\n');
  line += " tab=";
  line += count('\t');
  line += eof ? " eof=1\n" : " eof=0\n";
  return line;
}

ProgramRun TalvenTest::talven(std::vector<std::string> arguments, RunSettings settings) const {
  arguments.insert(arguments.begin(), "talven");
  if (settings.directory.empty())
    settings.directory = folder_;
  return run_program(TALVEN_PATH, arguments, settings);
}

void TalvenTest::make(const std::string& name, const std::string& bytes, mode_t mode,
                      int owner) const {
  write_bytes(path(name), bytes);
  // Owner first: a change of owner clears the set-ID bits.
  if (owner >= 0) {
    ASSERT_EQ(chown(path(name).c_str(), static_cast<uid_t>(owner), static_cast<gid_t>(owner)), 0)
        << std::strerror(errno);
  }
  chmod(path(name).c_str(), mode);
  // The date is set last, after the write and chmod.
  set_old_date(path(name));
}

void LoopImage::TearDown() {
  if (mounted_)
    shell("umount " + mount_point_, folder_);
  TalvenTest::TearDown();
}

void LoopImage::mount_image(const std::string& type, const std::string& mkfs, int megabytes) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to mount a loop image";
  // The type must appear as a tab-led line in /proc/filesystems; otherwise modprobe may still load
  // it, and the test is skipped only when both fail.
  if (read_bytes("/proc/filesystems").find("\t" + type + "\n") == std::string::npos &&
      std::system(("modprobe " + type + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "this kernel has no " << type << " file system";
  std::string image = path(type + ".img");
  mount_point_ = path("fs");
  // The steps are joined by &&, so the first failing one stops the rest and its stderr explains
  // the failure.
  ProgramRun made = shell("truncate -s " + std::to_string(megabytes) + "M " + image + " && " +
                              mkfs + " " + image + " >/dev/null && mkdir " + mount_point_ +
                              " && mount -o loop " + image + " " + mount_point_,
                          folder_);
  if (made.exit_code != 0)
    FAIL() << "cannot make and mount a " << type << " image here: " << made.err;
  // Set only after a successful mount, so TearDown never unmounts what was not mounted.
  mounted_ = true;
}
