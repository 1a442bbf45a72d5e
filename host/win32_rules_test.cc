#include "host/win32_rules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using host::long_name_matches;
using host::long_path;

// The process works in C:\work; drive D: was last left in D:\data\old.
std::string current_folder(char drive) {
  switch (drive) {
    case '\0':
      return "C:\\work";
    case 'D':
      return "D:\\data\\old";
    default:
      return std::string(1, drive) + ":\\";
  }
}

TEST(LongPath, EveryNameBecomesAbsoluteBehindTheVerbatimPrefix) {
  struct Case {
    std::string name;
    std::string path;
  };
  const Case cases[] = {
      {"a.txt", "\\\\?\\C:\\work\\a.txt"},
      {"sub/x.c", "\\\\?\\C:\\work\\sub\\x.c"},
      // Trailing dots and blanks, and device names, stay what was typed.
      {"pair.txt.", "\\\\?\\C:\\work\\pair.txt."},
      {"blank.txt ", "\\\\?\\C:\\work\\blank.txt "},
      {"nul.txt", "\\\\?\\C:\\work\\nul.txt"},
      {"com1", "\\\\?\\C:\\work\\com1"},
      {".\\a\\..\\..\\b.txt", "\\\\?\\C:\\b.txt"},
      {"..\\..\\..\\b.txt", "\\\\?\\C:\\b.txt"},  // never above the root
      {"\\top.txt", "\\\\?\\C:\\top.txt"},
      {"c:\\x\\.\\y.txt", "\\\\?\\C:\\x\\y.txt"},
      {"d:notes.txt", "\\\\?\\D:\\data\\old\\notes.txt"},
      {"D:..\\n.txt", "\\\\?\\D:\\data\\n.txt"},
      {"e:n.txt", "\\\\?\\E:\\n.txt"},
      {"d:", "\\\\?\\D:\\data\\old"},
      {"dir\\", "\\\\?\\C:\\work\\dir\\"},
      {"c:\\", "\\\\?\\C:\\"},
      {"\\\\server\\share\\a\\..\\b.txt", "\\\\?\\UNC\\server\\share\\b.txt"},
      {"//server/share/../b.txt", "\\\\?\\UNC\\server\\share\\b.txt"},
      // Typed in the host's own long forms: taken exactly.
      {"\\\\?\\C:\\x\\a.txt.", "\\\\?\\C:\\x\\a.txt."},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(long_path(c.name, current_folder), c.path) << c.name;
}

// A process whose current folder is on a network share.
TEST(LongPath, RootedNamesStayOnTheCurrentShare) {
  auto on_share = [](char drive) {
    return drive == '\0' ? std::string("\\\\srv\\docs\\team") : std::string(1, drive) + ":\\";
  };
  EXPECT_EQ(long_path("a.txt", on_share), "\\\\?\\UNC\\srv\\docs\\team\\a.txt");
  EXPECT_EQ(long_path("\\a.txt", on_share), "\\\\?\\UNC\\srv\\docs\\a.txt");
  EXPECT_EQ(long_path("..\\..\\a.txt", on_share), "\\\\?\\UNC\\srv\\docs\\a.txt");
}

// Names of any length keep every character: the prefix lifts the host's
// 260-character limit, which would otherwise cut the name or fail it.
TEST(LongPath, LongNamesStayWhole) {
  std::string name;
  for (int i = 0; i < 40; ++i)
    name += "folder" + std::to_string(i) + "\\";
  name += "last.txt";
  std::string path = long_path(name, current_folder);
  EXPECT_EQ(path, "\\\\?\\C:\\work\\" + name);
  EXPECT_GT(path.size(), 260u);
}

TEST(WithoutLongPrefix, GivesTheSamePathInItsPlainForm) {
  struct Case {
    std::string path;
    std::string plain;
  };
  const Case cases[] = {
      {"\\\\?\\C:\\work\\a.txt", "C:\\work\\a.txt"},
      {"\\\\?\\C:\\", "C:\\"},
      {"\\\\?\\UNC\\srv\\docs\\a.txt", "\\\\srv\\docs\\a.txt"},
      // Nothing else has a plain form to give: kept as it is.
      {"\\\\?\\GLOBALROOT\\Device\\x", "\\\\?\\GLOBALROOT\\Device\\x"},
      {"\\\\.\\COM1", "\\\\.\\COM1"},
      {"C:\\work\\a.txt", "C:\\work\\a.txt"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(host::without_long_prefix(c.path), c.plain);
  }
  // A path long_path makes comes back plain and absolute.
  EXPECT_EQ(host::without_long_prefix(long_path("sub\\..\\x.c", current_folder)), "C:\\work\\x.c");
}

TEST(NamesFileOnVolume, OnlyNamesBelowADriveOrShare) {
  EXPECT_TRUE(host::names_file_on_volume("\\\\?\\C:\\a.txt"));
  EXPECT_TRUE(host::names_file_on_volume("\\\\?\\UNC\\srv\\docs\\a.txt"));
  for (const char* device : {"\\\\?\\C:", "\\\\?\\C:\\", "\\\\.\\C:", "\\\\.\\PhysicalDrive0",
                             "\\\\.\\pipe\\x", "\\\\?\\GLOBALROOT\\Device\\HarddiskVolume1",
                             "\\\\?\\Volume{0}", "\\\\?\\UNC\\srv\\docs", "C:\\a.txt", ""}) {
    EXPECT_FALSE(host::names_file_on_volume(device)) << device;
  }
}

TEST(LiteralPrefix, OnlyTheVerbatimPrefixIsLiteral) {
  EXPECT_EQ(host::literal_prefix_length("\\\\?\\C:\\*.txt"), 4u);
  EXPECT_EQ(host::literal_prefix_length("\\\\.\\C:\\*.txt"), 0u);
  EXPECT_EQ(host::literal_prefix_length("?.txt"), 0u);
  EXPECT_EQ(host::literal_prefix_length("\\\\?"), 0u);
}

TEST(LongNameMatches, FollowsTheSearchRulesOnTheLongNameOnly) {
  struct Case {
    std::u16string pattern;
    std::u16string name;
    bool matches;
  };
  const Case cases[] = {
      // What the search finds only through a short name is no match.
      {u"*.svg", u"icon.svgz", false},
      {u"*.htm", u"page.html", false},
      {u"*.txt", u"notes.txt~", false},
      {u"*1", u"LongFile name", false},
      {u"*.svg", u"icon.svg", true},
      {u"*.TXT", u"a.txt", true},  // ASCII letters in either case
      {u"*.txt", u"a.b.txt", true},
      // The search's MS-DOS rules, on the long name.
      {u"*", u"abc", true},
      {u"*.*", u"abc", true},
      {u"*.*", u"a.b", true},
      {u"*.", u"abc", true},
      {u"*.", u"a.b", false},
      {u"a*.", u"ab", true},
      {u"?", u"a", true},
      {u"?", u"ab", false},
      {u"??", u"a", true},  // a question mark at the end may match nothing
      {u"a?.txt", u"a.txt", true},
      {u"a?.txt", u"ab.txt", true},
      {u"a?.txt", u"abc.txt", false},
      {u"a?c", u"ac", false},
      {u"x.?", u"x", true},
      {u"x.*", u"x", true},
      {u"x.*", u"x.y.z", true},
      {u"*a*", u"banana", true},
      {u"*a*", u"xyz", false},
      {u"a*b*c", u"aXbYc", true},
      {u"a*b*c", u"aXbY", false},
      {u"\u00e9*", u"\u00e9t\u00e9", true},
      {u"", u"a", true},
      // '?' takes one character, an emoji's surrogate pair whole, as on
      // POSIX; an unpaired surrogate is a character of its own.
      {u"?.txt", u"\U0001F600.txt", true},
      {u"??.txt", u"\U0001F600.txt", true},  // the second '?' takes the dot's nothing
      {u"?x.txt", u"\U0001F600x.txt", true},
      {u"?.txt", u"\U0001F600\U0001F600.txt", false},
      {u"\U0001F600?", u"\U0001F600a", true},
      {u"?.txt", std::u16string(u"\xD83D.txt"), true},
      // Letters beyond ASCII match only as they are, as on POSIX: the
      // search's own folding is checked again here.
      {u"\u0444\u0430\u0439\u043b*", u"\u0424\u0430\u0439\u043b.txt", false},
      {u"\u0424\u0430\u0439\u043b*", u"\u0424\u0430\u0439\u043b.txt", true},
      {u"*.\u00c9", u"a.\u00e9", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(long_name_matches(c.pattern, c.name), c.matches)
        << std::string(c.pattern.begin(), c.pattern.end()) << " / "
        << std::string(c.name.begin(), c.name.end());
  }
}

// Backtracking over many stars would take exponential time; this must not.
TEST(LongNameMatches, ManyStarsCostLittle) {
  std::u16string pattern;
  for (int i = 0; i < 30; ++i)
    pattern += u"*a";
  pattern += u"b";
  EXPECT_FALSE(long_name_matches(pattern, std::u16string(200, u'a')));
}

TEST(Attributes, ReadOnlyBackExactlyArchiveAsTheWriteLeftIt) {
  constexpr uint32_t kReadOnly = 0x1, kHidden = 0x2, kArchive = 0x20, kNormal = 0x80;
  constexpr uint32_t kDirectory = 0x10, kCompressed = 0x800, kNotIndexed = 0x2000;
  struct Case {
    uint32_t kept;
    uint32_t now;
    uint32_t restored;
  };
  const Case cases[] = {
      {kReadOnly, kArchive, kReadOnly | kArchive},  // +f on a read-only file
      {kReadOnly | kArchive, kArchive, kReadOnly | kArchive},
      {kNormal, kArchive, kArchive},
      {kArchive, kNormal, kNormal},  // nothing written: the mark stays off
      {kHidden | kNotIndexed, kArchive, kHidden | kNotIndexed | kArchive},
      // Attributes that cannot be set are left out; none at all is "normal".
      {kCompressed, kCompressed, kNormal},
      {kDirectory | kReadOnly, 0, kReadOnly},
  };
  for (const Case& c : cases)
    EXPECT_EQ(host::attributes_to_restore(c.kept, c.now), c.restored) << c.kept << " " << c.now;
  EXPECT_EQ(host::without_read_only(kReadOnly | kArchive), kArchive);
  EXPECT_EQ(host::without_read_only(kReadOnly), kNormal);
  EXPECT_EQ(host::with_archive(kReadOnly | kCompressed), kReadOnly | kArchive);
}

TEST(DosDeviceName, DeviceNamesWithAnyExtensionOrCaseButNothingElse) {
  const struct {
    const char* name;
    bool device;
  } cases[] = {
      {"prn", true},           {"PRN", true},           {"lpt1.lst", true}, {"Com9", true},
      {"aux.c", true},         {"nul.tar.gz", true},    {"con ", true},     {"NUL .txt", true},
      {"sub\\com1.txt", true}, {"c:lpt2", true},        {"prn:", true},     {"conout$", true},
      {"com0", false},         {"lpt10", false},        {"prnx", false},    {"xprn", false},
      {"con.d\\list", false},  {"printers.lst", false}, {"", false},        {"a/aux2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(host::is_dos_device_name(c.name), c.device);
  }
}

}  // namespace
