// talven +e over a small repository made in a fresh folder, as a user runs
// it: every file gets what its .editorconfig files say, byte for byte; check
// mode; a Makefile that still runs; files it cannot follow; control-Z; tab
// widths; and the hooks of .pre-commit-hooks.yaml under the real framework.
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/talven_kit.h"

namespace {

// The tree's root .editorconfig: a typical one, with a section that takes
// properties back with `unset`.
const char kRootEditorConfig[] =
    "# The whole tree\n"
    "root = true\n"
    "\n"
    "[*]\n"
    "charset = utf-8\n"
    "end_of_line = lf\n"
    "insert_final_newline = true\n"
    "trim_trailing_whitespace = true\n"
    "\n"
    "[*.{c,h}]\n"
    "indent_style = space\n"
    "indent_size = 4\n"
    "\n"
    "[*.go]\n"
    "indent_style = tab\n"
    "tab_width = 3\n"
    "\n"
    "[Makefile]\n"
    "indent_style = tab\n"
    "\n"
    "[*.md]\n"
    "trim_trailing_whitespace = false\n"
    "\n"
    "[*.bat]\n"
    "end_of_line = crlf\n"
    "\n"
    "[templates/*.html]\n"
    "insert_final_newline = false\n"
    "\n"
    "[vendor/**]\n"
    "end_of_line = unset\n"
    "insert_final_newline = unset\n";

struct TreeFile {
  const char* name;
  std::string input;
  std::string expected;  // after `talven +e`, run with its defaults otherwise
};

const TreeFile kTree[] = {
    {".editorconfig", kRootEditorConfig, kRootEditorConfig},
    // One property overridden below the root: C files in lib/ indent by 2.
    {"lib/.editorconfig", "[*.c]\nindent_size = 2\n", "[*.c]\nindent_size = 2\n"},
    // LF, indentation as blanks every 4 columns, the tab after it kept,
    // trailing blanks gone, a final line end before the control-Z, which
    // stays: no property speaks of it.
    {"src/main.c", "int main(void)\r\n{\r\n\tint x;\t// kept\r\n  \t  return x;   \r\n}\x1a",
     "int main(void)\n{\n    int x;\t// kept\n      return x;\n}\n\x1a"},
    // Already as its .editorconfig wants it (talven's defaults alone would
    // give it CR LF and a control-Z).
    {"src/ok.h", "#define OK 1\n", "#define OK 1\n"},
    {"lib/util.c", "\tif (x)\n\t\treturn;\n", "  if (x)\n    return;\n"},
    {"lib/util.h", "\tint y;", "    int y;\n"},
    // Tabs every 3 columns with blanks for the rest; runs after the
    // indentation kept, a line of blanks emptied.
    {"src/f.go", "func f() {\n    x :=\t1\n      y  :=  2\n  \n}",
     "func f() {\n\t x :=\t1\n\t\ty  :=  2\n\n}\n"},
    // Tabs kept and made of the blanks of a continuation line, a tab inside
    // a recipe kept.
    {"Makefile",
     "SRCS = main.c \\\r\n        util.c  \r\n\r\nall:  \r\n\t@printf '%s\t%s\\n' built "
     "\"$(SRCS)\"",
     "SRCS = main.c \\\n\tutil.c\n\nall:\n\t@printf '%s\t%s\\n' built \"$(SRCS)\"\n"},
    // Trailing blanks kept, a line of blanks too; no indent_style and no
    // letter typed: tabs as they are.
    {"README.md", "# Title\r\n\r\nhard break  \r\nx\t\n\t \n",
     "# Title\n\nhard break  \nx\t\n\t \n"},
    {"tools/build.bat", "@echo off\nset X=1  \n", "@echo off\r\nset X=1\r\n"},
    {"notes.txt", "a\tb  \r\nc", "a\tb\nc\n"},
    // No final line end: the empty lines at the end go with it.
    {"templates/row.html", "<td>x</td>  \n\n", "<td>x</td>"},
    // Line ends and the final line end unset: each line's own, the last
    // line as it was.
    {"vendor/lib.txt", "a  \r\nb\tc", "a\r\nb\tc"},
};

class EditorConfigTree : public TempFolderTest {
 protected:
  ProgramRun talven(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "talven");
    RunSettings settings;
    settings.directory = folder_;
    return run_program(TALVEN_PATH, arguments, settings);
  }
  // A program found on the PATH, run in the folder `directory` names.
  ProgramRun run(std::vector<std::string> arguments, const std::string& directory = ".",
                 std::vector<std::string> environment = {}) {
    arguments.insert(arguments.begin(), "env");
    RunSettings settings;
    settings.directory = path(directory);
    settings.environment = std::move(environment);
    return run_program("/usr/bin/env", arguments, settings);
  }
  void make(const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(std::filesystem::path(path(name)).parent_path());
    write_bytes(path(name), bytes);
  }
  std::string bytes(const std::string& name) { return read_bytes(path(name)); }
  std::vector<std::string> make_tree() {
    std::vector<std::string> names;
    for (const TreeFile& file : kTree) {
      make(file.name, file.input);
      names.push_back(file.name);
    }
    return names;
  }
  // The folder as talven names it in messages: every link resolved.
  std::string resolved(const std::string& name) {
    return std::filesystem::canonical(folder_).string() + "/" + name;
  }
};

TEST_F(EditorConfigTree, OneRunGivesEveryFileItsRules) {
  std::vector<std::string> names = make_tree();
  std::vector<std::string> arguments = names;
  arguments.insert(arguments.begin(), "+e");
  ProgramRun r = talven(arguments);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  std::string out;
  for (const TreeFile& file : kTree)
    out += statistics(file.name, file.input);
  EXPECT_EQ(r.out, out);
  for (const TreeFile& file : kTree) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(bytes(file.name), file.expected);
  }
}

// Check mode lists exactly the files that break their rules, in the order
// given, and writes nothing; once they are fixed it lists none.
TEST_F(EditorConfigTree, CheckModeListsTheFilesThatBreakTheirRules) {
  std::vector<std::string> names = make_tree();
  std::vector<std::string> check = names;
  check.insert(check.begin(), {"+l", "+e"});
  ProgramRun r = talven(check);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err, "");
  std::string listed;
  for (const TreeFile& file : kTree) {
    if (file.input != file.expected)
      listed += std::string(file.name) + "\n";
  }
  EXPECT_EQ(r.out, listed);
  for (const TreeFile& file : kTree) {
    SCOPED_TRACE(file.name);
    EXPECT_EQ(bytes(file.name), file.input);
  }

  std::vector<std::string> fix = names;
  fix.insert(fix.begin(), "+e");
  ASSERT_EQ(talven(fix).exit_code, 0);
  r = talven(check);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// The Makefile's tabs are syntax: after the run make still reads it, and its
// recipe runs with the tab inside it.
TEST_F(EditorConfigTree, TheMakefileStillRuns) {
  make_tree();
  ASSERT_EQ(talven({"+e", "Makefile"}).exit_code, 0);
  ProgramRun r = run({"make", "-n"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "printf '%s\t%s\\n' built \"main.c util.c\"\n");
  r = run({"make", "--no-print-directory"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "built\tmain.c util.c\n");
}

// A file whose .editorconfig cannot be read, or asks for line ends of a lone
// CR, is skipped with one line and left as it was; the others are converted.
TEST_F(EditorConfigTree, FilesItCannotFollowAreSkippedWithOneLine) {
  make(".editorconfig", "root = true\n[*]\nend_of_line = lf\n[*.mac]\nend_of_line = cr\n");
  make("broken/.editorconfig", "[*]\nindent_style = tab\nthis line says nothing\n");
  const std::string untouched = "a  \r\n";
  for (const char* name : {"broken/a.c", "broken/deep/b.c", "old.mac", "ok.c", "z.c"})
    make(name, untouched);
  ProgramRun r = talven({"+e", "broken/a.c", "ok.c", "old.mac", "broken/deep/b.c", "z.c"});
  EXPECT_EQ(r.exit_code, 4);
  std::string broken = resolved("broken/.editorconfig");
  EXPECT_EQ(r.err, "Unable to read " + broken + ", line 3; broken/a.c was skipped.\n" +
                       "old.mac should end its lines with a lone CR, as its .editorconfig says, "
                       "which talven cannot write; it was skipped.\n" +
                       "Unable to read " + broken + ", line 3; broken/deep/b.c was skipped.\n");
  EXPECT_EQ(r.out, statistics("ok.c", untouched) + statistics("z.c", untouched));
  for (const char* name : {"broken/a.c", "broken/deep/b.c", "old.mac"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(bytes(name), untouched);
  }
  EXPECT_EQ(bytes("ok.c"), "a  \n");
  EXPECT_EQ(bytes("z.c"), "a  \n");
}

// A .editorconfig that is there but cannot be read (another user's, mode
// 000; one too large; a pipe) is never taken for none: its rules, and
// whether it says root = true, are unknown. Each file below it is not
// checked (+l: 8) or left as it is (4), with one line naming the
// .editorconfig and the reason; files elsewhere go on as ever.
TEST_F(EditorConfigTree, AnEditorConfigThatCannotBeReadFailsTheFilesBelowIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root to give the files to another user";
  ASSERT_EQ(chmod(folder_.c_str(), 0755), 0);
  make(".editorconfig", "root = true\n[*]\ntrim_trailing_whitespace = true\n");
  make("locked/.editorconfig", "[*]\nend_of_line = crlf\n");
  make("large/.editorconfig", "[*]\n" + std::string(1024 * 1024, ';') + "\n");
  std::filesystem::create_directories(path("piped"));
  ASSERT_EQ(mkfifo(path("piped/.editorconfig").c_str(), 0644), 0);
  const std::string untouched = "a  \n";
  const char* const kBelow[] = {"locked/a.c", "locked/deep/b.c", "large/c.c", "piped/d.c"};
  for (const char* name : kBelow)
    make(name, untouched);
  ASSERT_EQ(chmod(path("locked/.editorconfig").c_str(), 0), 0);
  std::vector<std::string> operands = {"locked/a.c", "ok.c", "locked/deep/b.c", "large/c.c",
                                       "piped/d.c"};
  const std::string expected_errors =
      "Unable to read " + resolved("locked/.editorconfig") +
      " (Permission denied); locked/a.c was skipped.\n" + "Unable to read " +
      resolved("locked/.editorconfig") + " (Permission denied); locked/deep/b.c was skipped.\n" +
      "Unable to read " + resolved("large/.editorconfig") +
      " (larger than 1024 KiB, the most talven reads); large/c.c was skipped.\n" +
      "Unable to read " + resolved("piped/.editorconfig") +
      " (not a regular file); piped/d.c was skipped.\n";
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "+l" : "fix");
    make("ok.c", check ? "b\n" : "b  \n");
    for (const std::string& name :
         {std::string("."), std::string("locked"), std::string("locked/deep"), std::string("large"),
          std::string("piped")})
      chown(path(name).c_str(), kNobody, kNobody);
    for (const std::string& name : operands)
      ASSERT_EQ(chown(path(name).c_str(), kNobody, kNobody), 0);
    std::vector<std::string> arguments = {"talven", "+e"};
    if (check)
      arguments.push_back("+l");
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    RunSettings settings;
    settings.directory = folder_;
    settings.user = kNobody;
    settings.time_limit = 20;  // a pipe read would never end
    ProgramRun r = run_program(TALVEN_PATH, arguments, settings);
    EXPECT_EQ(r.exit_code, check ? 8 : 4);
    EXPECT_EQ(r.err, expected_errors);
    EXPECT_EQ(r.out, check ? "" : statistics("ok.c", "b  \n"));
    EXPECT_EQ(bytes("ok.c"), "b\n");
    for (const char* name : kBelow) {
      SCOPED_TRACE(name);
      EXPECT_EQ(bytes(name), untouched);
    }
  }
}

// A folder so deep that its .editorconfig's name is longer than the system
// takes (PATH_MAX) cannot be looked in: that is said, and the file fails as
// for one that cannot be read, never passed over as if it had none.
TEST_F(EditorConfigTree, AFolderTooDeepForItsEditorConfigIsSaid) {
  make(".editorconfig", "root = true\n[*]\ntrim_trailing_whitespace = true\n");
  // The folder's own name fits, with room for "/a.c", but not for
  // "/.editorconfig".
  std::string deep = std::filesystem::canonical(folder_).string();
  const size_t length = PATH_MAX - 10;
  while (deep.size() + 201 < length)
    deep += "/" + std::string(200, 'd');
  deep += "/" + std::string(length - deep.size() - 1, 'e');
  ASSERT_EQ(deep.size(), length);
  std::filesystem::create_directories(deep);
  write_bytes(deep + "/a.c", "a  \n");
  for (bool check : {true, false}) {
    SCOPED_TRACE(check ? "+l" : "fix");
    std::vector<std::string> arguments = {"talven", "+e"};
    if (check)
      arguments.push_back("+l");
    arguments.push_back("a.c");
    RunSettings settings;
    settings.directory = deep;
    ProgramRun r = run_program(TALVEN_PATH, arguments, settings);
    EXPECT_EQ(r.exit_code, check ? 8 : 4);
    EXPECT_EQ(r.err,
              "Unable to read " + deep + "/.editorconfig (File name too long); a.c was skipped.\n");
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(read_bytes(deep + "/a.c"), "a  \n");
  }
}

// +e and -e typed between the files of one run: each file follows its
// .editorconfig exactly where +e stands before it, and the options typed
// before it elsewhere; a +z typed counts for every file after it, under +e
// too; files it cannot follow are skipped where they stand, and an unknown
// letter is said where it was typed. Many files under +e, with files under -e
// between them.
TEST_F(EditorConfigTree, PlusAndMinusEAcrossTheFilesOfOneRun) {
  make(".editorconfig",
       "root = true\n[*]\nend_of_line = lf\ninsert_final_newline = true\n"
       "trim_trailing_whitespace = true\n[*.c]\nindent_style = space\nindent_size = 4\n"
       "[*.mac]\nend_of_line = cr\n");
  make("bad/.editorconfig", "[*]\nindent_style = tab\nthis line says nothing\n");
  struct Case {
    std::vector<std::string> options;  // typed before the file
    std::string name;
    std::string input;
    std::string expected;  // the input where the file is skipped
  };
  std::vector<Case> cases = {
      {{"-z"}, "a.c", "\tint a;  \r\n", "        int a;\r\n"},
      {{"+e"}, "b.c", "\tint b;  \r\n", "    int b;\n"},
      {{}, "c.txt", "x\t \r\ny", "x\ny\n"},
      {{"-e"}, "d.c", "\tint d;  \r\n", "        int d;\r\n"},
      {{"+e", "+z"}, "e.c", "\tint e;\n", "    int e;\n\x1a"},
      {{}, "bad/f.c", "\tf  \r\n", "\tf  \r\n"},
      {{"-x"}, "old.mac", "m\r\n", "m\r\n"},
      {{"-e"}, "g.c", "\tg\n", "        g\r\n\x1a"},
  };
  for (int k = 0; k < 150; ++k) {
    std::vector<std::string> options;
    if (k % 3 == 0)
      options = {"-e"};
    else if (k % 3 == 1)
      options = {"+e"};
    cases.push_back({options, "many/" + std::to_string(k) + ".c", "\tx  \r\n",
                     k % 3 == 0 ? "        x\r\n\x1a" : "    x\n\x1a"});
  }
  std::vector<std::string> arguments;
  std::string out;
  for (const Case& c : cases) {
    make(c.name, c.input);
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    arguments.push_back(c.name);
    if (c.name != "bad/f.c" && c.name != "old.mac")
      out += statistics(c.name, c.input);
  }
  ProgramRun r = talven(arguments);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.err, "Unable to read " + resolved("bad/.editorconfig") +
                       ", line 3; bad/f.c was skipped.\n"
                       "Unsupported option \"x\" ignored."
                       "old.mac should end its lines with a lone CR, as its .editorconfig says, "
                       "which talven cannot write; it was skipped.\n");
  EXPECT_EQ(r.out, out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.name), c.expected);
  }
}

// end_of_line wins over the run's +r or -r both ways; where it is absent,
// the run's stands.
TEST_F(EditorConfigTree, LineEndsWhateverTheRunSays) {
  make(".editorconfig", "root = true\n[*.lf]\nend_of_line = lf\n[*.crlf]\nend_of_line = crlf\n");
  struct Case {
    const char* option;
    const char* name;
    std::string expected;
  };
  const Case cases[] = {
      {"+r", "a.lf", "a\nb\n"}, {"+r", "a.crlf", "a\r\nb\r\n"}, {"+r", "a.txt", "a\r\nb\r\n"},
      {"-r", "a.lf", "a\nb\n"}, {"-r", "a.crlf", "a\r\nb\r\n"}, {"-r", "a.txt", "a\nb\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " " + c.name);
    make(c.name, "a\r\nb\n");
    ProgramRun r = talven({c.option, "-z", "+e", c.name});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes(c.name), c.expected);
  }
}

// One .editorconfig, one file and the options before it, as a user has
// them: the bytes the fix leaves, and what check mode says first (1: the file
// would change) and after the fix (nothing). Each row has a folder of its
// own, whose .editorconfig says root = true and then `sections`.
struct EditorConfigRow {
  const char* label;
  const char* sections;
  const char* name;  // in the row's folder
  std::string input;
  std::vector<std::string> options;
  std::string expected;
};

const char kMark[] = "\xef\xbb\xbf";

const EditorConfigRow kEditorConfigRows[] = {
    // What the .editorconfig does not ask for stays: the Markdown hard break
    // under a line-end rule alone, and the file's own line ends.
    {"hard break kept",
     "[*]\nend_of_line = lf\n",
     "notes.md",
     "Line one  \nLine two\n",
     {"+e"},
     "Line one  \nLine two\n"},
    {"hard break kept, line ends converted",
     "[*]\nend_of_line = lf\n",
     "notes.md",
     "Line one  \r\nLine two\r\n",
     {"+e"},
     "Line one  \nLine two\n"},
    {"line ends kept, each its own",
     "[*]\ntrim_trailing_whitespace = true\n",
     "mixed.txt",
     "a \r\nb \nc\r\nd",
     {"+e"},
     "a\r\nb\nc\r\nd"},
    {"final line end like the last one",
     "[*]\ninsert_final_newline = true\n",
     "a.bat",
     "@echo off\r\nset X=1",
     {"+e"},
     "@echo off\r\nset X=1\r\n"},
    // A CR inside a line is the file's own.
    {"literal CR kept",
     "[*]\nend_of_line = lf\ntrim_trailing_whitespace = true\n",
     "t.vim",
     "call feedkeys(\"a\rb\")  \r\nlet x = 1\n",
     {"+e"},
     "call feedkeys(\"a\rb\")\nlet x = 1\n"},
    // CRs that would stand before a line end once the fix is done are taken
    // as they would be read then: every CR right before an LF is the line
    // end's, CRs among trailing blanks go with them, and those at the end go
    // before a final line end added.
    {"CRs before a line end are its own",
     "[*]\nend_of_line = lf\n",
     "a.txt",
     "a\r\r\nb\n",
     {"+e"},
     "a\nb\n"},
    {"a CR among trailing blanks goes with them",
     "[*]\ntrim_trailing_whitespace = true\n",
     "a.txt",
     "a \r \nb\r\tc\n",
     {"+e"},
     "a\nb\r\tc\n"},
    {"CRs at the end go before the final line end added",
     "[*]\ninsert_final_newline = true\n",
     "a.txt",
     "a\nb\r",
     {"+e"},
     "a\nb\n"},
    // The byte-order mark is no indentation, with and without +e.
    {"mark then 8 blanks, indent_style = tab",
     "[*]\nindent_style = tab\n",
     "a.py",
     std::string(kMark) + "        x = 1\n",
     {"+e"},
     std::string(kMark) + "\tx = 1\n"},
    {"mark then 8 blanks, +t",
     "",
     "a.txt",
     std::string(kMark) + "        x\n",
     {"-r", "-z", "+t"},
     std::string(kMark) + "\tx\n"},
    // charset.
    {"utf-8-bom adds the mark",
     "[*]\ncharset = utf-8-bom\n",
     "a.cs",
     "class A {}\n",
     {"+e"},
     std::string(kMark) + "class A {}\n"},
    {"utf-8-bom keeps the mark",
     "[*]\ncharset = utf-8-bom\n",
     "a.cs",
     std::string(kMark) + "class A {}\n",
     {"+e"},
     std::string(kMark) + "class A {}\n"},
    {"utf-8-bom, an empty file", "[*]\ncharset = utf-8-bom\n", "a.cs", "", {"+e"}, ""},
    {"utf-8 removes the mark",
     "[*]\ncharset = utf-8\n",
     "a.cs",
     std::string(kMark) + "class A {}\n",
     {"+e"},
     "class A {}\n"},
    {"latin1 leaves the bytes",
     "[*]\ncharset = latin1\n",
     "a.txt",
     std::string(kMark) + "caf\xe9\r\n",
     {"+e"},
     std::string(kMark) + "caf\xe9\r\n"},
    {"utf-16be leaves the bytes",
     "[*]\ncharset = utf-16be\n",
     "a.txt",
     std::string(kMark) + "x\r\n",
     {"+e"},
     std::string(kMark) + "x\r\n"},
    {"utf-16le leaves the bytes", "[*]\ncharset = utf-16le\n", "a.txt", "x\r\n", {"+e"}, "x\r\n"},
    // +p and +n without +e.
    {"+p keeps trailing blanks",
     "",
     "a.md",
     "hard  \r\nbreak\n",
     {"-r", "-z", "+p"},
     "hard  \nbreak\n"},
    {"-p drops them", "", "a.md", "hard  \nbreak\n", {"-r", "-z", "+p", "-p"}, "hard\nbreak\n"},
    {"+n adds a final line end", "", "a.txt", "a\nb", {"-r", "-z", "+n"}, "a\nb\n"},
    {"+n before the control-Z", "", "a.txt", "a", {"+n"}, "a\r\n\x1a"},
    {"+n, an empty file", "", "a.txt", "", {"-r", "-z", "+n"}, ""},
    // Fallbacks typed: the letter for what the .editorconfig leaves out.
    {"-r +e",
     "[*]\ntrim_trailing_whitespace = true\n",
     "a.txt",
     "a \r\nb\n",
     {"-r", "+e"},
     "a\nb\n"},
    {"+r +e",
     "[*]\ntrim_trailing_whitespace = true\n",
     "a.txt",
     "a\nb\n",
     {"+r", "+e"},
     "a\r\nb\r\n"},
    {"+e -z", "[*]\nend_of_line = lf\n", "a.txt", "a\n\x1a", {"+e", "-z"}, "a\n"},
    {"+z +e", "[*]\nend_of_line = lf\n", "a.txt", "a\n", {"+z", "+e"}, "a\n\x1a"},
    {"+k +e",
     "[*]\nend_of_line = lf\n",
     "Makefile",
     "all:\r\n\t@echo  x\r\n",
     {"+k", "+e"},
     "all:\n\t@echo  x\n"},
    {"-t +e", "[*]\nend_of_line = lf\n", "a.txt", "a\tb\n", {"-t", "+e"}, "a       b\n"},
    {"-p +e", "[*]\nend_of_line = lf\n", "a.txt", "a  \n", {"-p", "+e"}, "a\n"},
    {"+n +e", "[*]\nend_of_line = lf\n", "a.txt", "a", {"+n", "+e"}, "a\n"},
    {"a set property wins over the letter",
     "[*]\nend_of_line = crlf\n",
     "a.txt",
     "a\n",
     {"-r", "+e"},
     "a\r\n"},
    // Nothing typed, nothing set: the file as it is, no CR LF and no
    // control-Z of talven's own.
    {"bare +e, nothing set", "", "a.txt", "x \r\n\ty\nz\x1a", {"+e"}, "x \r\n\ty\nz\x1a"},
    {"bare +e, nothing set, no control-Z", "", "a.txt", "a\nb", {"+e"}, "a\nb"},
    {"bare +e, a section for other files",
     "[*.c]\nend_of_line = crlf\n",
     "a.txt",
     "a  \n\tb",
     {"+e"},
     "a  \n\tb"},
    {"bare +e, a control-Z after the final line end",
     "[*]\ninsert_final_newline = true\n",
     "a.txt",
     "a\x1a",
     {"+e"},
     "a\n\x1a"},
};

class EditorConfigTable : public TalvenTest {};

TEST_F(EditorConfigTable, EachRowGivesItsBytesAndCheckModeAgrees) {
  int number = 0;
  for (const EditorConfigRow& row : kEditorConfigRows) {
    SCOPED_TRACE(row.label);
    std::string folder = "row" + std::to_string(number++);
    std::filesystem::create_directory(path(folder));
    make(folder + "/.editorconfig", std::string("root = true\n") + row.sections);
    std::string name = folder + "/" + row.name;
    make(name, row.input);

    std::vector<std::string> check = row.options;
    check.insert(check.begin(), "+l");
    check.push_back(name);
    ProgramRun r = talven(check);
    bool changes = row.input != row.expected;
    EXPECT_EQ(r.exit_code, changes ? 1 : 0);
    EXPECT_EQ(r.out, changes ? name + "\n" : "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes(name), row.input);

    std::vector<std::string> fix = row.options;
    fix.push_back(name);
    r = talven(fix);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(bytes(name), row.expected);

    r = talven(check);
    EXPECT_EQ(r.exit_code, 0) << "listed again after the fix";
    EXPECT_EQ(r.out, "");
  }
}

// A file large enough to be streamed ends in a tail of control-Z and line
// ends longer than a buffer, which the rules take back before they add a
// line end or a control-Z: it ends as the same tail ends a small file, the
// added bytes written over the old ones even where the first difference the
// compare saw lies past them.
TEST_F(EditorConfigTree, AStreamedFileEndsAsASmallOneWhateverItsTail) {
  const std::string prefix = [] {
    std::string lines;
    while (lines.size() < (17 << 20))
      lines += "line\n";
    return lines;
  }();
  struct Case {
    const char* final_newline;
    const char* z;
    std::string tail;
  };
  auto repeated = [](const std::string& text, int count) {
    std::string all;
    for (int i = 0; i < count; ++i)
      all += text;
    return all;
  };
  const Case cases[] = {
      {"true", "-z", "x" + repeated("\x1a\r\n", 600000)},
      {"true", "-z", "x  " + repeated("\x1a \n", 600000)},
      {"false", "+z", "x" + repeated("\n\r\n", 600000)},
      {"false", "-z", "x\t" + repeated("\x1a\n", 600000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("insert_final_newline = ") + c.final_newline + ", " + c.z);
    make(".editorconfig",
         std::string("root = true\n[*]\ninsert_final_newline = ") + c.final_newline + "\n");
    make("small.txt", c.tail);
    make("large.txt", prefix + c.tail);
    ProgramRun r = talven({"-r", "-p", "+e", c.z, "small.txt", "large.txt"});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(bytes("large.txt") == prefix + bytes("small.txt"));
    EXPECT_NE(bytes("small.txt"), c.tail);
  }
}

// An 18 MB CR LF text that needs no change, with no .editorconfig and with
// one that leaves end_of_line unset: read through a window, as a file this
// large is, it is neither listed nor touched, as a small one is not; no
// recovery copy, no mark, no write.
TEST_F(EditorConfigTree, ALargeCrLfTextThatNeedsNoChangeIsLeftAlone) {
  std::string text;
  while (text.size() < 18000000)
    text += "int a = 1;\r\n\treturn a;\r\n\r\n";
  for (const char* config : {"", "root = true\n[*]\ntrim_trailing_whitespace = true\n"}) {
    SCOPED_TRACE(*config == '\0' ? "no .editorconfig" : "end_of_line unset");
    if (*config != '\0')
      make(".editorconfig", config);
    make("big.txt", text);
    std::string names = names_in(folder_);
    struct stat before = status_of(path("big.txt"));
    ProgramRun check = talven({"+l", "+e", "--", "big.txt"});
    EXPECT_EQ(check.exit_code, 0);
    EXPECT_EQ(check.out, "");
    EXPECT_EQ(check.err, "");
    ProgramRun fix = talven({"+e", "--", "big.txt"});
    EXPECT_EQ(fix.exit_code, 0);
    EXPECT_EQ(fix.out, statistics("big.txt", text));
    EXPECT_EQ(fix.err, "");
    struct stat after = status_of(path("big.txt"));
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_sec, before.st_mtim.tv_sec);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(after.st_ctim.tv_sec, before.st_ctim.tv_sec);
    EXPECT_EQ(after.st_ctim.tv_nsec, before.st_ctim.tv_nsec);
    EXPECT_EQ(names_in(folder_), names);
    const std::string recovery_folder = state_ + "/talven/recovery";
    EXPECT_FALSE(std::filesystem::exists(recovery_folder) &&
                 !std::filesystem::is_empty(recovery_folder));
    EXPECT_TRUE(bytes("big.txt") == text);
  }
}

// Indentation rewritten at tab widths 2, 3, 4 and 8, as blanks or as tabs
// with blanks for the rest; what follows it kept byte for byte, with
// trimming off: a line of blanks is all indentation, trailing blanks stay.
TEST_F(EditorConfigTree, IndentationAtEachTabWidth) {
  const std::string input =
      "\ta\n"
      "  \tb\n"
      "         c\n"
      "\t d\te  f\n"
      "  \t \n"
      "g \t\n";
  struct Case {
    const char* name;
    const char* style;
    const char* width;  // indent_size = width; and tab_width where given
    const char* tab_width;
    std::string expected;
  };
  const Case cases[] = {
      {"s2.txt", "space", "2", nullptr, "  a\n    b\n         c\n   d\te  f\n     \ng \t\n"},
      {"t2.txt", "tab", "2", nullptr, "\ta\n\t\tb\n\t\t\t\t c\n\t d\te  f\n\t\t \ng \t\n"},
      {"s3.txt", "space", "3", nullptr, "   a\n   b\n         c\n    d\te  f\n    \ng \t\n"},
      {"t3.txt", "tab", "3", nullptr, "\ta\n\tb\n\t\t\tc\n\t d\te  f\n\t \ng \t\n"},
      {"s4.txt", "space", "4", nullptr, "    a\n    b\n         c\n     d\te  f\n     \ng \t\n"},
      {"t4.txt", "tab", "4", nullptr, "\ta\n\tb\n\t\t c\n\t d\te  f\n\t \ng \t\n"},
      {"s8.txt", "space", "8", nullptr,
       "        a\n        b\n         c\n         d\te  f\n         \ng \t\n"},
      {"t8.txt", "tab", "8", nullptr, "\ta\n\tb\n\t c\n\t d\te  f\n\t \ng \t\n"},
      // tab_width sets the stops, whatever indent_size says.
      {"w8.txt", "space", "4", "8",
       "        a\n        b\n         c\n         d\te  f\n         \ng \t\n"},
  };
  std::string editorconfig =
      "root = true\n[*]\nend_of_line = lf\ntrim_trailing_whitespace = false\n";
  std::vector<std::string> arguments = {"+e"};
  for (const Case& c : cases) {
    editorconfig += std::string("[") + c.name + "]\nindent_style = " + c.style +
                    "\nindent_size = " + c.width + "\n";
    if (c.tab_width != nullptr)
      editorconfig += std::string("tab_width = ") + c.tab_width + "\n";
    make(c.name, input);
    arguments.push_back(c.name);
  }
  make(".editorconfig", editorconfig);
  ProgramRun r = talven(arguments);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.name), c.expected);
  }
}

// What the files on a file's way up say, as one run meets them: a nested
// root = true ends the way there, a folder below it still adds its own, and
// `unset` takes back a parent's value alone. One folder named three ways (a
// link to it among them) reads its .editorconfig as itself each time.
TEST_F(EditorConfigTree, EachFileGetsTheFilesOnItsWayUp) {
  make(".editorconfig", "root = true\n[*]\nend_of_line = lf\ninsert_final_newline = true\n");
  make("nested/.editorconfig", "root = true\n[*.md]\nend_of_line = lf\n");
  make("nested/deeper/.editorconfig", "[*.c]\ninsert_final_newline = true\n");
  make("unset/.editorconfig", "[*.c]\nend_of_line = unset\n");
  std::filesystem::create_directory_symlink("nested", path("link"));
  struct Case {
    std::string name;
    std::string expected;  // of "a\r\nb", under +r +e
  };
  const Case cases[] = {
      {"top.c", "a\nb\n"},
      // Below the nested root: nothing from the top; +r's line ends, the
      // last line as it is.
      {"nested/x.c", "a\r\nb"},
      {"./nested/../nested/w.c", "a\r\nb"},
      {"link/v.c", "a\r\nb"},
      {"nested/n.md", "a\nb"},
      {"link/m.md", "a\nb"},
      {"nested/deeper/y.c", "a\r\nb\r\n"},
      // The line ends the top gives taken back; its final newline kept.
      {"unset/z.c", "a\r\nb\r\n"},
      {"unset/z.txt", "a\nb\n"},
  };
  std::vector<std::string> arguments = {"+r", "+e"};
  std::string out;
  for (const Case& c : cases) {
    if (c.name.rfind("link/", 0) != 0 && c.name.rfind("./", 0) != 0)
      make(c.name, "a\r\nb");
    else
      make("nested/" + c.name.substr(c.name.rfind('/') + 1), "a\r\nb");
    arguments.push_back(c.name);
    out += statistics(c.name, "a\r\nb");
  }
  ProgramRun r = talven(arguments);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, out);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(bytes(c.name), c.expected);
  }
}

// Each run reads the .editorconfig files anew: one that appears in a folder,
// changes, breaks or goes between two runs counts from the next run on.
TEST_F(EditorConfigTree, EachRunReadsTheFilesAsTheyAreThen) {
  make(".editorconfig", "root = true\n[*]\nend_of_line = lf\n");
  struct Step {
    const char* own;  // sub/.editorconfig, or null for none
    std::string input;
    std::string expected;  // the input where the file is skipped
    std::string err;
  };
  const std::string broken =
      "Unable to read " + resolved("sub/.editorconfig") + ", line 2; sub/a.c was skipped.\n";
  const Step steps[] = {
      {nullptr, "a\r\n", "a\n", ""},
      {"[*.c]\nend_of_line = crlf\n", "a\n", "a\r\n", ""},
      {"[*.c]\nend_of_line = lf\n", "a\r\n", "a\n", ""},
      {"[*.c]\nend_of_line crlf\n", "a\r\n", "a\r\n", broken},
      {"[*.c]\nend_of_line = crlf\n", "a\n", "a\r\n", ""},
      {nullptr, "a\r\n", "a\n", ""},
  };
  int n = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE("run " + std::to_string(++n));
    if (step.own != nullptr)
      make("sub/.editorconfig", step.own);
    else
      std::filesystem::remove(path("sub/.editorconfig"));
    make("sub/a.c", step.input);
    ProgramRun r = talven({"-r", "-z", "+e", "sub/a.c"});
    EXPECT_EQ(r.exit_code, step.err.empty() ? 0 : 4);
    EXPECT_EQ(r.err, step.err);
    EXPECT_EQ(bytes("sub/a.c"), step.expected);
  }
}

// The lines a hook printed, as the framework shows them under a failed
// hook's header, sorted: the framework shuffles the files it hands over.
std::vector<std::string> hook_output(const std::string& out, const std::string& id) {
  std::vector<std::string> lines;
  size_t at = out.find("- hook id: " + id + "\n");
  if (at == std::string::npos)
    return {"(no output of " + id + ")"};
  at = out.find("\n\n", at);
  size_t end = at == std::string::npos ? at : out.find("\n\n", at + 2);
  if (at == std::string::npos || end == std::string::npos)
    return {"(no output of " + id + ")"};
  std::string text = out.substr(at + 2, end + 1 - (at + 2));
  for (size_t from = 0, to; (to = text.find('\n', from)) != std::string::npos; from = to + 1)
    lines.push_back(text.substr(from, to - from));
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The framework's lines with each run of leader dots made three, whatever
// the width it pads them to.
std::string without_leaders(const std::string& out) {
  std::string text;
  for (size_t i = 0; i < out.size();) {
    size_t run = out.find_first_not_of('.', i) - i;
    if (out[i] == '.' && run >= 3) {
      text += "...";
      i += run;
    } else {
      text += out[i++];
    }
  }
  return text;
}

// The hooks of .pre-commit-hooks.yaml, as this source tree has them, run by
// the real framework in a scratch git repository: the check lists the files
// that break their rules and changes nothing, the fixer fixes them, and then
// both pass. A Makefile the .editorconfig does not mention keeps its tabs; a
// binary file is left out, and a name beginning with - is converted as a
// file: the hooks end the options with --.
TEST_F(EditorConfigTree, PreCommitHooks) {
  std::vector<std::string> environment = {
      "PATH=" + std::string(TALVEN_FOLDER) + ":" + std::getenv("PATH"),
      "HOME=" + path("home"),
      "XDG_CACHE_HOME=" + path("cache"),
      "PRE_COMMIT_HOME=" + path("cache/pre-commit"),
      "GIT_CONFIG_NOSYSTEM=1",
      "GIT_AUTHOR_NAME=test",
      "GIT_AUTHOR_EMAIL=test@localhost",
      "GIT_COMMITTER_NAME=test",
      "GIT_COMMITTER_EMAIL=test@localhost",
  };
  mkdir(path("home").c_str(), 0755);
  // The framework takes hooks from a commit: a local repository, no network.
  make("hooks/.pre-commit-hooks.yaml", read_bytes(SOURCE_DIR "/.pre-commit-hooks.yaml"));
  for (std::vector<std::string> command : {std::vector<std::string>{"git", "init", "-q"},
                                           {"git", "add", "-A"},
                                           {"git", "commit", "-q", "-m", "hooks"}}) {
    ProgramRun r = run(command, "hooks", environment);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }
  ProgramRun r = run({"git", "rev-parse", "HEAD"}, "hooks", environment);
  ASSERT_EQ(r.exit_code, 0) << r.err;
  std::string revision = r.out.substr(0, r.out.find('\n'));

  struct File {
    const char* name;
    std::string input;
    std::string fixed;
  };
  const std::string config = "repos:\n  - repo: " + path("hooks") + "\n    rev: " + revision +
                             "\n    hooks:\n      - id: talven-editorconfig-check\n"
                             "      - id: talven-editorconfig\n";
  const std::string editorconfig =
      "root = true\n[*]\nend_of_line = lf\ninsert_final_newline = true\n"
      "trim_trailing_whitespace = true\n[*.c]\nindent_style = space\nindent_size = 4\n";
  const std::string png("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  const File files[] = {
      {".pre-commit-config.yaml", config, config},
      {".editorconfig", editorconfig, editorconfig},
      {"main.c", "int main(void)\r\n{\r\n\treturn 0;  \r\n}",
       "int main(void)\n{\n    return 0;\n}\n"},
      // A control-Z the .editorconfig says nothing of stays.
      {"sub/notes.txt", "a\tb  \n\x1a", "a\tb\n\x1a"},
      {"Makefile", "all:\n\t@echo  done\n", "all:\n\t@echo  done\n"},
      {"ok.txt", "fine\n", "fine\n"},
      {"image.png", png, png},
      {"-r.txt", "dash  \n", "dash\n"},
  };
  for (const File& file : files)
    make("tree/" + std::string(file.name), file.input);
  for (std::vector<std::string> command :
       {std::vector<std::string>{"git", "init", "-q"}, {"git", "add", "-A"}}) {
    r = run(command, "tree", environment);
    ASSERT_EQ(r.exit_code, 0) << r.err;
  }

  r = run({"pre-commit", "run", "--color", "never", "talven-editorconfig-check", "--all-files"},
          "tree", environment);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_EQ(hook_output(r.out, "talven-editorconfig-check"),
            (std::vector<std::string>{"-r.txt", "main.c", "sub/notes.txt"}))
      << r.out;
  for (const File& file : files) {
    SCOPED_TRACE(std::string("check: ") + file.name);
    EXPECT_EQ(bytes("tree/" + std::string(file.name)), file.input);
  }

  r = run({"pre-commit", "run", "--color", "never", "talven-editorconfig", "--all-files"}, "tree",
          environment);
  EXPECT_EQ(r.exit_code, 1) << r.out << r.err;
  EXPECT_NE(r.out.find("\n- files were modified by this hook\n"), std::string::npos) << r.out;
  std::vector<std::string> said;
  for (const File& file : files) {
    std::string line = statistics(file.name, file.input);
    if (std::string(file.name) != "image.png")
      said.push_back(line.substr(0, line.size() - 1));
  }
  std::sort(said.begin(), said.end());
  EXPECT_EQ(hook_output(r.out, "talven-editorconfig"), said) << r.out;
  for (const File& file : files) {
    SCOPED_TRACE(std::string("fix: ") + file.name);
    EXPECT_EQ(bytes("tree/" + std::string(file.name)), file.fixed);
  }

  ASSERT_EQ(run({"git", "add", "-A"}, "tree", environment).exit_code, 0);
  r = run({"pre-commit", "run", "--color", "never", "--all-files"}, "tree", environment);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(without_leaders(r.out),
            "talven check (.editorconfig)...Passed\ntalven (.editorconfig)...Passed\n");
}

}  // namespace
