/*
 * Tests find_files on a temporary folder holding every kind of entry a search must tell apart: the
 * wildcard cases run from inside that folder, and the second test checks the error numbers of
 * folders that cannot be searched.
 */
#include "host/directory.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

using Names = std::vector<std::string>;

// Every kind of entry a search has to tell apart, in one folder.
class FindFiles : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    for (const char* name : {"a.txt", "B.TXT", "ab.txt", "a", "x.c", ".hidden.txt", "sub/y.c",
                             "sub/z.C", "\xc3\xa9.txt"}) {
      // mkdir runs again for each name under sub; its return value is not checked, so a later call
      // that fails because sub exists changes nothing.
      if (std::string(name).find('/') != std::string::npos)
        mkdir(path("sub").c_str(), 0755);
      write_bytes(path(name), "x");
    }
    mkdir(path("dir.txt").c_str(), 0755);
    // Of the three links only link.txt leads to a regular file, so it alone shows up among the
    // *.txt results.
    symlink("a.txt", path("link.txt").c_str());
    symlink("dir.txt", path("folderlink.txt").c_str());
    symlink("missing", path("dangling.txt").c_str());
  }
  Names find(const std::string& pattern, int* result) {
    Names names;
    *result = host::find_files(pattern, &names);
    std::sort(names.begin(), names.end());  // the file system's order is its own
    return names;
  }
};

TEST_F(FindFiles, MatchesOrdinaryFilesByWildcardIgnoringAsciiCase) {
  struct Case {
    std::string pattern;
    Names expected;
  };
  const Case cases[] = {
      {"*.txt", {"B.TXT", "a.txt", "ab.txt", "link.txt", "\xc3\xa9.txt"}},
      {"?.txt", {"B.TXT", "a.txt", "\xc3\xa9.txt"}},
      {"??.txt", {"ab.txt"}},
      {"*", {"B.TXT", "a", "a.txt", "ab.txt", "link.txt", "x.c", "\xc3\xa9.txt"}},
      {"?", {"a"}},
      {"A*", {"a", "a.txt", "ab.txt"}},
      {"*a*.*t", {"a.txt", "ab.txt"}},
      {"*.c", {"x.c"}},
      {"*.\xc3\x89*", {}},  // letters beyond ASCII match only as they are
      {"*.none", {}},
      {"sub/*.c", {"y.c", "z.C"}},
      {folder_ + "/sub/?.c", {"y.c", "z.C"}},
      {"sub\\*.c", {}},
      {"*/y.c", {}},
      {"c:*.txt", {}},
      {"nowhere/*.txt", {}},
  };
  // The relative patterns are resolved against the current folder, so it is switched to the
  // temporary folder here and put back afterwards.
  char previous[4096];
  ASSERT_NE(getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(chdir(folder_.c_str()), 0);
  for (const Case& c : cases) {
    int result = -1;
    EXPECT_EQ(find(c.pattern, &result), c.expected) << c.pattern;
    // The result is checked only where names are expected: several empty cases name folders that
    // cannot exist, which give an error number, not 0.
    if (!c.expected.empty()) {
      EXPECT_EQ(result, 0) << c.pattern;
    }
  }
  ASSERT_EQ(chdir(previous), 0);
}

TEST_F(FindFiles, ReportsFoldersThatCannotBeSearched) {
  int result = -1;
  find(folder_ + "/*.none", &result);
  EXPECT_EQ(result, 0);
  find(folder_ + "/nowhere/*.txt", &result);
  EXPECT_EQ(result, ENOENT);
  // A path that runs through a regular file as if it were a folder gives ENOTDIR.
  find(folder_ + "/a.txt/*", &result);
  EXPECT_EQ(result, ENOTDIR);
  find(folder_ + "/*/y.c", &result);
  EXPECT_EQ(result, ENOENT);
  find("c:" + folder_ + "/*", &result);
  EXPECT_EQ(result, ENOENT);
}

}  // namespace
