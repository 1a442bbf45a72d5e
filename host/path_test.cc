#include "host/path.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <string>

#include "tests/e2e_support.h"

namespace {

// Names relative to the current folder: each test works in its temporary
// folder and goes back afterwards.
class AbsolutePath : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    char here[PATH_MAX];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    previous_ = here;
    std::filesystem::create_directories(path("real/sub"));
    write_bytes(path("real/sub/a.c"), "int a;\n");
    std::filesystem::create_directory_symlink("real", path("linked"));
    std::filesystem::create_symlink("real/sub/a.c", path("file-link.c"));
    ASSERT_EQ(chdir(folder_.c_str()), 0);
    // The temporary folder itself may lie behind a link (/tmp on some hosts).
    root_ = std::filesystem::canonical(folder_).string();
  }
  void TearDown() override {
    EXPECT_EQ(chdir(previous_.c_str()), 0);
    TempFolderTest::TearDown();
  }
  std::string previous_;
  std::string root_;
};

TEST_F(AbsolutePath, FolderResolvedLastPartAsGiven) {
  struct Case {
    std::string name;
    std::string absolute;
  };
  const Case cases[] = {
      {"real/sub/a.c", root_ + "/real/sub/a.c"},
      {"./real/./sub/../sub/a.c", root_ + "/real/sub/a.c"},
      {"real//sub///a.c", root_ + "/real/sub/a.c"},
      // A linked folder is resolved; a link named as the file is kept.
      {"linked/sub/a.c", root_ + "/real/sub/a.c"},
      {"file-link.c", root_ + "/file-link.c"},
      // The file need not exist, only its folder.
      {"new.txt", root_ + "/new.txt"},
      {"real/sub/new.txt", root_ + "/real/sub/new.txt"},
      {folder_ + "/real/sub/a.c", root_ + "/real/sub/a.c"},
      // Names that end in a folder are that folder.
      {"real/sub/", root_ + "/real/sub"},
      {"real/sub/..", root_ + "/real"},
      {".", root_},
      {"/", "/"},
      {"/new.txt", "/new.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string absolute = "stale";
    EXPECT_EQ(host::absolute_path(c.name.c_str(), &absolute), 0);
    EXPECT_EQ(absolute, c.absolute);
  }
}

TEST_F(AbsolutePath, AFolderPartThatIsNoFolderFails) {
  struct Case {
    std::string name;
    int error;
  };
  const Case cases[] = {
      {"", ENOENT},
      {"missing/a.c", ENOENT},
      {"real/sub/a.c/x", ENOTDIR},
      {"real/sub/a.c/", ENOTDIR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string absolute = "kept";
    EXPECT_EQ(host::absolute_path(c.name.c_str(), &absolute), c.error);
    EXPECT_EQ(absolute, "kept");
  }
}

// The folder part absolute_path resolves on its own is what a caller may
// keep: never a name whose last part is itself a folder.
TEST(PathRules, FolderPartAndAbsoluteNames) {
  struct Case {
    std::string_view name;
    size_t folder_part;
    bool absolute;
  };
  constexpr size_t kWhole = std::string_view::npos;
  const Case cases[] = {
      {"a.c", 0, false},         {"src/a.c", 4, false},   {"/x/y/a.c", 5, true},
      {"/a.c", 1, true},         {"src/", kWhole, false}, {"src/.", kWhole, false},
      {"src/..", kWhole, false}, {"..", kWhole, false},   {"", kWhole, false},
      {"/", kWhole, true},       {"src/.a", 4, false},    {"C:\\x", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::folder_part_length(c.name), c.folder_part);
    EXPECT_EQ(host::is_absolute_path(c.name), c.absolute);
  }
  std::string path = "/a\\b/c";
  host::use_forward_slashes(&path);
  EXPECT_EQ(path, "/a\\b/c");  // a '\\' is a byte of a POSIX name
}

}  // namespace
