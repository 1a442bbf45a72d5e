#include "normaliser/editorconfig_resolver.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "host/file.h"
#include "tests/e2e_support.h"

namespace {

// The pairs as the reference command prints them, one name=value a line.
std::string listed(const EditorConfigPairs& pairs) {
  std::string text;
  for (const EditorConfigPair& pair : pairs)
    text += pair.name + "=" + pair.value + "\n";
  return text;
}

// --- parse_editorconfig: one file's bytes ---

std::string sections_of(const EditorConfigFile& file) {
  std::string text;
  for (const EditorConfigSection& section : file.sections)
    text += "[" + listed(section.pairs) + "]";
  return text;
}

struct ParseCase {
  const char* name;
  std::string bytes;
  const char* sections;
  bool root;
  int error;
};

TEST(ParseEditorConfig, ReadsTheFormat) {
  const ParseCase kCases[] = {
      {"byte-order mark, CR LF and comments",
       "\xEF\xBB\xBFroot = true\r\n; one\r\n# two\r\n[*]\r\nA = B\r\n", "[a=B\n]", true, 0},
      {"names lower-cased, the defined values too", "[*]\nIndent_Style = TAB\nMy_Key = My Value\n",
       "[indent_style=tab\nmy_key=My Value\n]", false, 0},
      {"a ';' or '#' in a value is part of it; ':' also separates",
       "[*]\na = b ; c\nd:e#f\nend_of_line = LF # unix\n",
       "[a=b ; c\nd=e#f\nend_of_line=lf # unix\n]", false, 0},
      {"a later value of a name takes its place", "[*]\na=1\nb=2\na=3\n", "[a=3\nb=2\n]", false, 0},
      {"names over 1024 bytes and values over 4096 are passed over",
       "[*]\n" + std::string(1025, 'n') + "=v\nk=" + std::string(4097, 'v') + "\nok=1\n",
       "[ok=1\n]", false, 0},
      {"root = true counts in the preamble only; under [] it is a pair of no file",
       "[*]\na=1\n[]\nROOT=True\nb=2\n[*]\nc=3\n", "[a=1\n][c=3\n]", false, 0},
      {"root = true under a section is one of its pairs", "[*]\nroot = true\n", "[root=true\n]",
       false, 0},
      {"a section header may still end in a comment", "[*.md] # docs\nk=v\n", "[k=v\n]", false, 0},
      {"a line is read in pieces of 4999 bytes", "[*]\nk=" + std::string(6000, 'v') + "\n", "[]",
       false, 3},
      {"a NUL ends the line", std::string("[*]\na=b\0c\nd\0=e\n", 15), "[a=b\n]", false, 3},
      {"a line neither section nor pair: its number", "[*]\na=1\n\njust words\n[x\n", "[a=1\n]",
       false, 4},
  };
  for (const ParseCase& c : kCases) {
    EditorConfigFile file = parse_editorconfig(c.bytes);
    EXPECT_EQ(sections_of(file), c.sections) << c.name;
    EXPECT_EQ(file.root, c.root) << c.name;
    EXPECT_EQ(file.error, c.error) << c.name;
  }
}

// --- look_up_editorconfig: a real tree ---

class EditorConfigResolverTest : public TempFolderTest {
 protected:
  // The answer for `file`, or "error LINE FILE: TEXT".
  std::string look_up(EditorConfigResolver* resolver, const std::string& file) {
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    int code = look_up_editorconfig(resolver, path(file), &pairs, &error);
    if (code != 0)
      return "error " + std::to_string(error.line) + " " + error.file + ": " + error.text;
    return listed(*pairs);
  }
};

// A vendored project says root = true: nothing above it counts, not even a
// file above that cannot be parsed; the files beside that one fail.
TEST_F(EditorConfigResolverTest, StopsAtANestedRoot) {
  std::filesystem::create_directories(path("vendor/lib"));
  write_bytes(path(".editorconfig"), "root = true\n[*]\nindent_size = 8\nnot a pair\n");
  write_bytes(path("vendor/.editorconfig"), "root = TRUE\n[*.c]\nindent_style = Tab\n");
  EditorConfigResolver resolver = make_editorconfig_resolver();
  EXPECT_EQ(look_up(&resolver, "vendor/lib/a.c"), "indent_style=tab\nindent_size=tab\n");
  EXPECT_EQ(look_up(&resolver, "vendor/a.h"), "");
  EXPECT_EQ(look_up(&resolver, "a.c"),
            "error 4 " + path(".editorconfig") + ": Failed to parse file.");
}

// unset over a parent's value is a value like any other, in the parent's
// place; tab_width follows indent_size.
TEST_F(EditorConfigResolverTest, UnsetTakesTheParentsPlace) {
  std::filesystem::create_directories(path("sub"));
  write_bytes(path(".editorconfig"), "root=true\n[*]\nend_of_line = lf\nindent_size = 4\n");
  write_bytes(path("sub/.editorconfig"), "[*.txt]\nindent_size = UNSET\n");
  EditorConfigResolver resolver = make_editorconfig_resolver();
  EXPECT_EQ(look_up(&resolver, "sub/a.txt"),
            "end_of_line=lf\nindent_size=unset\ntab_width=unset\n");
  EXPECT_EQ(look_up(&resolver, "sub/a.c"), "end_of_line=lf\nindent_size=4\ntab_width=4\n");
}

// A file that cannot be parsed fails every lookup below it, naming itself
// and its first bad line; a folder beside it is not affected.
TEST_F(EditorConfigResolverTest, NamesTheLineThatCannotBeParsed) {
  std::filesystem::create_directories(path("bad/deeper"));
  std::filesystem::create_directories(path("good"));
  write_bytes(path(".editorconfig"), "root=true\n[*]\nk=v\n");
  write_bytes(path("bad/.editorconfig"), "[*]\nk=w\n[*.c\n");
  EditorConfigResolver resolver = make_editorconfig_resolver();
  std::string failure = "error 3 " + path("bad/.editorconfig") + ": Failed to parse file.";
  EXPECT_EQ(look_up(&resolver, "bad/deeper/a.c"), failure);
  EXPECT_EQ(look_up(&resolver, "bad/a.c"), failure);
  EXPECT_EQ(look_up(&resolver, "good/a.c"), "k=v\n");
}

// Each file is read once a run: a change (or a new file) after the first
// lookup is seen by the next run's resolver, not by this one.
TEST_F(EditorConfigResolverTest, ReadsEachFileOncePerRun) {
  std::filesystem::create_directories(path("sub"));
  write_bytes(path(".editorconfig"), "root=true\n[*]\nk=1\n");
  EditorConfigResolver run = make_editorconfig_resolver();
  EXPECT_EQ(look_up(&run, "sub/a"), "k=1\n");
  write_bytes(path(".editorconfig"), "root=true\n[*]\nk=2\n");
  write_bytes(path("sub/.editorconfig"), "[*]\nj=3\n");
  EXPECT_EQ(look_up(&run, "sub/b"), "k=1\n");
  EditorConfigResolver next_run = make_editorconfig_resolver();
  EXPECT_EQ(look_up(&next_run, "sub/b"), "k=2\nj=3\n");
}

// Folders with the same files on their way up share one answer for the same
// matching sections, so that a tree of many folders keeps one copy of a long
// file's pairs; a section naming a folder, or a file of a folder's own, still
// tells them apart.
TEST_F(EditorConfigResolverTest, FoldersWithTheSameFilesShareTheirAnswers) {
  for (const char* folder : {"a", "e/f", "b/c", "d"})
    std::filesystem::create_directories(path(folder));
  write_bytes(path(".editorconfig"), "root=true\n[*.c]\nk=1\n[b/**]\nj=2\n");
  write_bytes(path("d/.editorconfig"), "[*.c]\nk=3\n");
  EditorConfigResolver resolver = make_editorconfig_resolver();
  auto answer = [&](const char* file) {
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    EXPECT_EQ(look_up_editorconfig(&resolver, path(file), &pairs, &error), 0) << file;
    return pairs;
  };
  const EditorConfigPairs* first = answer("a/x.c");
  EXPECT_EQ(listed(*first), "k=1\n");
  EXPECT_EQ(answer("e/f/y.c"), first);
  EXPECT_EQ(answer("z.c"), first);
  EXPECT_EQ(listed(*answer("b/c/y.c")), "k=1\nj=2\n");
  EXPECT_EQ(listed(*answer("d/y.c")), "k=3\n");
  EXPECT_EQ(answer("a/w.c"), first);
}

TEST_F(EditorConfigResolverTest, WantsAnAbsolutePath) {
  EditorConfigResolver resolver = make_editorconfig_resolver();
  const EditorConfigPairs* pairs = nullptr;
  EditorConfigError error;
  EXPECT_EQ(look_up_editorconfig(&resolver, "relative/a.c", &pairs, &error),
            kEditorConfigNotFullPath);
  EXPECT_EQ(error.text, "Input file must be a full path name.");
}

// A file that is there but cannot be read is never taken for none: whatever
// the reason (the host's words, or the limit), every lookup below it fails
// naming it, and nothing above it is read: whether it says root = true is
// unknown. A folder beside it is not affected.
TEST_F(EditorConfigResolverTest, AFileThatCannotBeReadFailsTheLookupsBelowIt) {
  struct Case {
    int read_result;
    std::string text;
  };
  const Case cases[] = {
      {EACCES, host::error_text(EACCES)},
      {ENAMETOOLONG, host::error_text(ENAMETOOLONG)},
      {kEditorConfigTooLarge, "larger than 1024 KiB, the most talven reads"},
      {kEditorConfigNoFile, "not a regular file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::string> read;
    EditorConfigResolver resolver = make_editorconfig_resolver();
    resolver.read = [&](const std::string& name, std::string* bytes) {
      read.push_back(name);
      if (name == "/top/locked/.editorconfig")
        return c.read_result;
      if (name == "/top/.editorconfig") {
        *bytes = "[*]\nk=v\n";
        return 0;
      }
      return kNoEditorConfig;
    };
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    EXPECT_EQ(look_up_editorconfig(&resolver, "/top/locked/deep/a.c", &pairs, &error),
              kEditorConfigUnreadable);
    EXPECT_EQ(error.file, "/top/locked/.editorconfig");
    EXPECT_EQ(error.line, 0);
    EXPECT_EQ(error.text, c.text);
    EXPECT_EQ(read, (std::vector<std::string>{"/top/locked/deep/.editorconfig",
                                              "/top/locked/.editorconfig"}));
    EXPECT_EQ(look_up_editorconfig(&resolver, "/top/open/a.c", &pairs, &error), 0);
    EXPECT_EQ(listed(*pairs), "k=v\n");
  }
}

// The limit is checked before a byte is read, and again as the bytes come.
TEST_F(EditorConfigResolverTest, ReadsNoFileLargerThanTheLimit) {
  std::string bytes;
  write_bytes(path("at-limit"), std::string(kLargestEditorConfig, ';'));
  EXPECT_EQ(read_editorconfig_file(path("at-limit"), &bytes), 0);
  EXPECT_EQ(bytes.size(), kLargestEditorConfig);
  write_bytes(path("past-limit"), std::string(kLargestEditorConfig + 1, ';'));
  EXPECT_EQ(read_editorconfig_file(path("past-limit"), &bytes), kEditorConfigTooLarge);
  EXPECT_EQ(read_editorconfig_file(path("none"), &bytes), kNoEditorConfig);
  std::filesystem::create_directories(path("folder"));
  EXPECT_EQ(read_editorconfig_file(path("folder"), &bytes), kEditorConfigNoFile);
}

// Files that each match another set of sections get answers made for them,
// not one kept for each for the whole run: past a ceiling the ones kept are
// dropped (the generation goes up) and made again, each still whole.
TEST_F(EditorConfigResolverTest, KeepsABoundedNumberOfAnswers) {
  std::string text = "root=true\n[*]\n";
  for (int k = 0; k < 3000; ++k)
    text += "key" + std::to_string(k) + "=v\n";
  for (char x = 'A'; x <= 'L'; ++x)
    text += std::string("[*") + x + "*]\nonly_" + x + "=1\n";
  write_bytes(path(".editorconfig"), text);
  EditorConfigResolver resolver = make_editorconfig_resolver();
  size_t most_kept = 0;
  for (int n = 0; n < 4096; n += 37) {
    std::string name = "f";
    for (int bit = 0; bit < 12; ++bit)
      if ((n >> bit) & 1)
        name += static_cast<char>('A' + bit);
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    ASSERT_EQ(look_up_editorconfig(&resolver, path(name + ".txt"), &pairs, &error), 0);
    EXPECT_EQ(pairs->size(), 3000u + name.size() - 1) << name;
    EXPECT_EQ(pairs->back().name,
              name.size() > 1 ? std::string("only_") + static_cast<char>(name.back() - 'A' + 'a')
                              : "key2999");
    most_kept = std::max(most_kept, resolver.kept_pairs);
  }
  EXPECT_GT(resolver.generation, 0u);
  EXPECT_LE(most_kept, size_t{64 * 1024});
}

}  // namespace
