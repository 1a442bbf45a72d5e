// talven's test kit: the built talven run in a fresh folder, its usage text
// and statistics line as a user sees them, and loop images to run it on.
#ifndef TESTS_TALVEN_KIT_H_
#define TESTS_TALVEN_KIT_H_

#include <sys/types.h>

#include <string>
#include <vector>

#include "tests/e2e_support.h"

// talven's usage text, byte for byte.
extern const char kTalvenUsage[];

// The statistics line talven prints for a file `name` that held `contents`.
std::string statistics(const std::string& name, const std::string& contents);

// A fresh folder and talven (the built one, never the hooked one) to run in it.
class TalvenTest : public TempFolderTest {
 protected:
  // talven with `arguments` (argv[0] is added) in the test's folder, or in
  // the folder `settings` names.
  ProgramRun talven(std::vector<std::string> arguments, RunSettings settings = {}) const;
  // The file NAME in the test's folder holding `bytes`, owned by `owner`
  // (-1: as made), with `mode` and the old date.
  void make(const std::string& name, const std::string& bytes, mode_t mode = 0644,
            int owner = -1) const;
  std::string bytes(const std::string& name) const { return read_bytes(path(name)); }
  // The private recovery folder talven would use.
  std::string recovery_folder() const { return state_ + "/talven/recovery"; }
};

// A loop image of a file system made for the test, mounted in its folder.
// Only root may; root that cannot fails the test, except where the kernel
// has no such file system, which is a property of the machine.
class LoopImage : public TalvenTest {
 protected:
  void TearDown() override;
  // Makes an image of `megabytes` with `mkfs` and mounts it at `mount_point_`;
  // skips or fails the test where it cannot.
  void mount_image(const std::string& type, const std::string& mkfs, int megabytes);
  std::string in_image(const std::string& name) const { return mount_point_ + "/" + name; }
  std::string mount_point_;
  bool mounted_ = false;
};

#endif  // TESTS_TALVEN_KIT_H_
