/*
 * Tests the editorconfig layer that turns name and value pairs into a typed FileProperties record,
 * finds that record for a path through a real folder tree, and turns it into the TextRules for one
 * file. take_property is checked one pair at a time against a case table. look_up_properties is
 * checked against a temp tree built in SetUp, with one EditorConfigLookups shared by the cases of
 * each test. apply_properties is checked against every combination of per-property row tables, and
 * expected_rules builds each answer field by field. The describe helpers print a record as one
 * line, so a mismatch shows its differing field before operator== is checked.
 */
#include "normaliser/editorconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

// Every field of a record as one line, so that a mismatch shows which.
std::string describe(const FileProperties& p) {
  // Each table is indexed by the enum's integer value, so its names must follow that enum's order,
  // with "-" for Absent at index 0.
  const char* eol[] = {"-", "lf", "crlf", "cr"};
  const char* on[] = {"-", "true", "false"};
  const char* style[] = {"-", "tab", "space"};
  // Absent prints "-", Tab prints "tab" and Columns prints the column count; for example, Columns
  // with 4 prints "4".
  std::string size = p.indent_size == IndentSize::Absent ? "-"
                     : p.indent_size == IndentSize::Tab  ? "tab"
                                                         : std::to_string(p.indent_columns);
  // A column count left in a record whose size is Absent or Tab is shown too, so two records that
  // differ only there do not both print as "-" or "tab".
  if (p.indent_size != IndentSize::Columns && p.indent_columns != 0)
    size += "(columns " + std::to_string(p.indent_columns) + ")";
  // A tab width of 0 prints as "-", since 0 is how an unset width is held; the charset prints as
  // its integer value.
  return std::string("end_of_line=") + eol[static_cast<int>(p.end_of_line)] +
         " trim=" + on[static_cast<int>(p.trim_trailing_whitespace)] +
         " final_newline=" + on[static_cast<int>(p.insert_final_newline)] +
         " indent_style=" + style[static_cast<int>(p.indent_style)] + " indent_size=" + size +
         " tab_width=" + (p.tab_width != 0 ? std::to_string(p.tab_width) : "-") +
         " charset=" + std::to_string(static_cast<int>(p.charset));
}

// Prints one TextRules as a line, used both in traces and in comparisons, with lone_crs_are_data
// shown as crs-data or crs-dropped.
std::string describe(const TextRules& r) {
  const char* ends[] = {"lf", "crlf", "ends-as-they-are"};
  const char* tabs[] = {"expand", "compress", "keep"};
  // The end-of-file names are listed in a different order from the final-line-end and mark names,
  // because each table follows its own enum.
  const char* eof[] = {"remove", "ensure", "as-it-is"};
  const char* final[] = {"as-it-is", "ensure", "remove"};
  const char* mark[] = {"as-it-is", "ensure", "remove"};
  return std::string(ends[static_cast<int>(r.line_ends)]) + " " + tabs[static_cast<int>(r.tabs)] +
         (r.tab_scope == TabScope::Indentation ? " indentation" : " everywhere") +
         " stops=" + std::to_string(r.tab_stops.width) +
         (r.trim_trailing_blanks ? " trim" : " keep-blanks") + " eof-" +
         eof[static_cast<int>(r.end_of_file)] + " final-" +
         final[static_cast<int>(r.final_line_end)] + " mark-" +
         mark[static_cast<int>(r.byte_order_mark)] +
         (r.lone_crs_are_data ? " crs-data" : " crs-dropped");
}

// Builds a record from the line and indentation properties only; charset keeps its default, so a
// caller that needs one sets it afterwards.
FileProperties props(EndOfLine eol, Switch trim, Switch final_newline, IndentStyle style,
                     IndentSize size, int32_t columns, int32_t tab_width) {
  FileProperties p;
  p.end_of_line = eol;
  p.trim_trailing_whitespace = trim;
  p.insert_final_newline = final_newline;
  p.indent_style = style;
  p.indent_size = size;
  p.indent_columns = columns;
  p.tab_width = tab_width;
  return p;
}

// Short names for the Absent values, which mean a property that no file set or that held an
// unusable value.
constexpr EndOfLine kNoEol = EndOfLine::Absent;
constexpr Switch kNo = Switch::Absent;
constexpr IndentStyle kNoStyle = IndentStyle::Absent;
constexpr IndentSize kNoSize = IndentSize::Absent;

// --- take_property: one name and value as the lookups hand them over ---

TEST(TakeProperty, KnownWordsInEitherCaseOthersAbsent) {
  struct Case {
    const char* name;
    const char* value;
    FileProperties expected;
  };
  // A default record: every case whose pair is unknown, out of range or "unset" must leave exactly
  // this.
  const FileProperties none;
  // Each helper gives a record with one property set, so a case fails if take_property also
  // touches any other field.
  auto eol = [](EndOfLine e) { return props(e, kNo, kNo, kNoStyle, kNoSize, 0, 0); };
  auto trim = [](Switch s) { return props(kNoEol, s, kNo, kNoStyle, kNoSize, 0, 0); };
  auto final_nl = [](Switch s) { return props(kNoEol, kNo, s, kNoStyle, kNoSize, 0, 0); };
  auto style = [](IndentStyle s) { return props(kNoEol, kNo, kNo, s, kNoSize, 0, 0); };
  auto size = [](IndentSize s, int32_t c) { return props(kNoEol, kNo, kNo, kNoStyle, s, c, 0); };
  auto tab = [](int32_t w) { return props(kNoEol, kNo, kNo, kNoStyle, kNoSize, 0, w); };
  auto charset = [](Charset c) {
    FileProperties p;
    p.charset = c;
    return p;
  };
  // indent_size and tab_width take 1 to 32, and leading zeros are allowed ("004" gives 4). A sign,
  // a decimal point, 0, 33 or a number too large to hold leaves the property absent, and
  // indent_size = tab sets no column count.
  const Case cases[] = {
      {"end_of_line", "lf", eol(EndOfLine::Lf)},
      {"end_of_line", "crlf", eol(EndOfLine::CrLf)},
      {"end_of_line", "cr", eol(EndOfLine::Cr)},
      {"end_of_line", "CRLF", eol(EndOfLine::CrLf)},
      {"END_OF_LINE", "Lf", eol(EndOfLine::Lf)},
      {"end_of_line", "unset", none},
      {"end_of_line", "native", none},
      {"end_of_line", "", none},
      {"end_of_line", "lf ", none},
      {"trim_trailing_whitespace", "true", trim(Switch::True)},
      {"trim_trailing_whitespace", "FALSE", trim(Switch::False)},
      {"trim_trailing_whitespace", "yes", none},
      {"trim_trailing_whitespace", "unset", none},
      {"insert_final_newline", "True", final_nl(Switch::True)},
      {"insert_final_newline", "false", final_nl(Switch::False)},
      {"insert_final_newline", "1", none},
      {"insert_final_newline", "unset", none},
      {"indent_style", "tab", style(IndentStyle::Tab)},
      {"indent_style", "Space", style(IndentStyle::Space)},
      {"indent_style", "tabs", none},
      {"indent_style", "unset", none},
      {"indent_size", "4", size(IndentSize::Columns, 4)},
      {"indent_size", "1", size(IndentSize::Columns, 1)},
      {"indent_size", "32", size(IndentSize::Columns, 32)},
      {"indent_size", "004", size(IndentSize::Columns, 4)},
      {"indent_size", "tab", size(IndentSize::Tab, 0)},
      {"indent_size", "TAB", size(IndentSize::Tab, 0)},
      {"indent_size", "0", none},
      {"indent_size", "33", none},
      {"indent_size", "99999999999999999999", none},
      {"indent_size", "-4", none},
      {"indent_size", "+4", none},
      {"indent_size", "4.0", none},
      {"indent_size", "unset", none},
      {"tab_width", "8", tab(8)},
      {"tab_width", "32", tab(32)},
      {"tab_width", "33", none},
      {"tab_width", "0", none},
      {"tab_width", "tab", none},
      {"tab_width", "UNSET", none},
      {"charset", "utf-8", charset(Charset::Utf8)},
      {"charset", "UTF-8-BOM", charset(Charset::Utf8Bom)},
      {"charset", "latin1", charset(Charset::Latin1)},
      {"charset", "utf-16be", charset(Charset::Utf16Be)},
      {"charset", "utf-16le", charset(Charset::Utf16Le)},
      {"charset", "utf-32", none},
      {"charset", "unset", none},
      {"max_line_length", "80", none},
      {"root", "true", none},
      {"indent", "tab", none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " = " + c.value);
    // A fresh record for each case, so nothing from an earlier pair can show through.
    FileProperties p;
    take_property(c.name, c.value, &p);
    // The describe comparison names the differing field in the failure message; the == comparison
    // is the check that counts.
    EXPECT_EQ(describe(p), describe(c.expected));
    EXPECT_EQ(p, c.expected);
  }
}

// A later value replaces an earlier one, an unusable one included.
TEST(TakeProperty, TheLastValueCounts) {
  FileProperties p;
  // After "4" and then "tab", the size is Tab and none of the 4 columns remains.
  take_property("indent_size", "4", &p);
  take_property("indent_size", "tab", &p);
  EXPECT_EQ(describe(p), describe(props(kNoEol, kNo, kNo, kNoStyle, IndentSize::Tab, 0, 0)));
  // 40 is out of range, and it clears the size instead of keeping Tab. Each "unset" below clears
  // its property in the same way, so the record ends up default.
  take_property("indent_size", "40", &p);
  take_property("tab_width", "3", &p);
  take_property("tab_width", "unset", &p);
  take_property("end_of_line", "crlf", &p);
  take_property("end_of_line", "unset", &p);
  EXPECT_EQ(describe(p), describe(FileProperties()));
}

// --- look_up_properties: a real tree of .editorconfig files ---

// One run's lookups serve every case of a test, as they serve every file of
// a run.
class LookUpProperties : public TempFolderTest {
 protected:
  // One lookups object per test serves every lookup the test makes, the way one object serves all
  // files of a run.
  EditorConfigLookups lookups_;

  void SetUp() override {
    TempFolderTest::SetUp();
    std::filesystem::create_directories(path("src"));
    std::filesystem::create_directories(path("lib/deep/er/still/five"));
    std::filesystem::create_directories(path("vendor"));
    std::filesystem::create_directories(path("island"));
    std::filesystem::create_directories(path("broken/deep"));
    // root = true makes this file the top of every lookup in the tree. Its [*] gives charset =
    // utf-8 to every file that has no root of its own nearer.
    write_bytes(path(".editorconfig"),
                "# the project's own rules\n"
                "root = true\n"
                "\n"
                "[*]\n"
                "end_of_line = lf\n"
                "insert_final_newline = true\n"
                "trim_trailing_whitespace = true\n"
                "charset = utf-8\n"
                "\n"
                "[*.{c,h}]\n"
                "indent_style = space\n"
                "indent_size = 4\n"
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
                "[*.mac]\n"
                "end_of_line = cr\n"
                "\n"
                "[*.wide]\n"
                "indent_style = space\n"
                "indent_size = 40\n"
                "\n"
                "[*.odd]\n"
                "End_Of_Line = Native\n"
                "trim_trailing_whitespace = yes\n"
                "indent_style = TAB\n"
                "tab_width = 3\n"
                "\n"
                "[*.up]\n"
                "END_OF_LINE = CRLF\n"
                "Insert_Final_Newline = FALSE\n");
    // One property overridden below the root.
    write_bytes(path("lib/.editorconfig"), "[*.c]\nindent_size = 2\n");
    // Properties taken away again.
    write_bytes(path("vendor/.editorconfig"),
                "[*]\n"
                "end_of_line = unset\n"
                "insert_final_newline = unset\n"
                "\n"
                "[*.c]\n"
                "indent_size = unset\n");
    // A root of its own that says nothing.
    write_bytes(path("island/.editorconfig"), "root = true\n");
    // The third line is neither a section, a property nor a comment.
    write_bytes(path("broken/.editorconfig"),
                "[*]\n"
                "indent_style = tab\n"
                "this line says nothing\n"
                "tab_width = 4\n");
  }
};

TEST_F(LookUpProperties, EachFileGetsWhatItsFoldersSay) {
  struct Case {
    const char* name;
    FileProperties expected;
  };
  const Switch yes = Switch::True;
  const Switch no = Switch::False;
  const EndOfLine lf = EndOfLine::Lf;
  // The tab width 4 is written nowhere in the tree; it follows from indent_size = 4.
  const FileProperties c_file = props(lf, yes, yes, IndentStyle::Space, IndentSize::Columns, 4, 4);
  // Files matched only by [*] get the line and charset properties and nothing about indentation.
  const FileProperties text = props(lf, yes, yes, kNoStyle, kNoSize, 0, 0);
  // For x.odd, [*] sets lf and trim true. Then [*.odd] replaces both with the unusable Native and
  // yes, so both end absent, while [*]'s insert_final_newline stays. tab_width = 3 with
  // indent_style = tab also gives indent_size 3 columns.
  const Case cases[] = {
      {"notes.txt", text},
      {"src/main.c", c_file},
      {"src/main.h", c_file},
      {"src/main.cc", text},
      // indent_style = tab alone: the format says indent_size = tab.
      {"Makefile", props(lf, yes, yes, IndentStyle::Tab, IndentSize::Tab, 0, 0)},
      {"src/Makefile", props(lf, yes, yes, IndentStyle::Tab, IndentSize::Tab, 0, 0)},
      {"README.md", props(lf, no, yes, kNoStyle, kNoSize, 0, 0)},
      {"run.bat", props(EndOfLine::CrLf, yes, yes, kNoStyle, kNoSize, 0, 0)},
      {"old.mac", props(EndOfLine::Cr, yes, yes, kNoStyle, kNoSize, 0, 0)},
      // 40 columns are past the widest tab stop: the size and the tab width
      // derived from it are absent.
      {"table.wide", props(lf, yes, yes, IndentStyle::Space, kNoSize, 0, 0)},
      // Unknown values are absent; names and values count in either case, and
      // makes indent_size the tab width where indent_style is tab.
      {"x.odd", props(kNoEol, kNo, yes, IndentStyle::Tab, IndentSize::Columns, 3, 3)},
      {"x.up", props(EndOfLine::CrLf, yes, no, kNoStyle, kNoSize, 0, 0)},
      // lib/.editorconfig overrides indent_size for *.c alone; the tab width
      // follows it.
      {"lib/x.c", props(lf, yes, yes, IndentStyle::Space, IndentSize::Columns, 2, 2)},
      {"lib/x.h", c_file},
      {"lib/deep/er/still/five/x.c",
       props(lf, yes, yes, IndentStyle::Space, IndentSize::Columns, 2, 2)},
      {"lib/deep/er/still/five/x.txt", text},
      {"vendor/v.c", props(kNoEol, yes, kNo, IndentStyle::Space, kNoSize, 0, 0)},
      {"vendor/v.txt", props(kNoEol, yes, kNo, kNoStyle, kNoSize, 0, 0)},
      {"island/a.c", FileProperties()},
      // The file need not exist, nor its folder.
      {"nowhere/new.c", c_file},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts from values no case expects, so the lookup must write every field instead of leaving
    // what was there.
    FileProperties found = props(EndOfLine::Cr, no, no, IndentStyle::Tab, IndentSize::Tab, 9, 9);
    LookupFailure failure;
    // On failure, the lookup's own text is printed, so the cause shows at once.
    ASSERT_EQ(look_up_properties(&lookups_, path(c.name).c_str(), &found, &failure), 0)
        << failure.text;
    // The root file's [*] gives every file below it charset = utf-8; the
    // island has a root file of its own.
    FileProperties expected = c.expected;
    // rfind at position 0 is a prefix test: every name outside island/ also expects the root's
    // utf-8 charset.
    if (std::string(c.name).rfind("island/", 0) != 0)
      expected.charset = Charset::Utf8;
    EXPECT_EQ(describe(found), describe(expected));
    EXPECT_EQ(found, expected);
    EXPECT_EQ(failure.file, "");
    EXPECT_EQ(failure.line, 0);
  }
}

TEST_F(LookUpProperties, FailuresNameTheirCause) {
  struct Case {
    std::string name;
    int code;
    std::string file;
    int line;
    std::string text;
  };
  const Case cases[] = {
      {path("broken/b.c"), 3, path("broken/.editorconfig"), 3, "Failed to parse file."},
      {path("broken/deep/d.c"), 3, path("broken/.editorconfig"), 3, "Failed to parse file."},
      {"src/main.c", -2, "", 0, "Input file must be a full path name."},
      {"", -2, "", 0, "Input file must be a full path name."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // found starts with lf set, so the test can see a failure reset it to a default record.
    FileProperties found = props(EndOfLine::Lf, kNo, kNo, kNoStyle, kNoSize, 0, 0);
    // Stale values, so the test shows a failure writes file, line and text instead of keeping old
    // ones.
    LookupFailure failure{"stale", 99, "stale"};
    EXPECT_EQ(look_up_properties(&lookups_, c.name.c_str(), &found, &failure), c.code);
    EXPECT_EQ(failure.file, c.file);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.text, c.text);
    EXPECT_EQ(found, FileProperties());
  }
}

// What a run's lookups keep is read, never carried over: a file looked up
// after a failure or after another file gets exactly its own properties.
TEST_F(LookUpProperties, NothingCarriesOverBetweenLookups) {
  FileProperties found;
  LookupFailure failure;
  // The Makefile lookup sets the tab style, and the failed lookup fills the failure. README.md
  // must then end with neither that style nor the failure's file and line.
  ASSERT_EQ(look_up_properties(&lookups_, path("Makefile").c_str(), &found, &failure), 0);
  ASSERT_EQ(look_up_properties(&lookups_, path("broken/b.c").c_str(), &found, &failure), 3);
  ASSERT_EQ(look_up_properties(&lookups_, path("README.md").c_str(), &found, &failure), 0);
  FileProperties readme =
      props(EndOfLine::Lf, Switch::False, Switch::True, kNoStyle, kNoSize, 0, 0);
  readme.charset = Charset::Utf8;
  EXPECT_EQ(describe(found), describe(readme));
  EXPECT_EQ(failure.file, "");
  EXPECT_EQ(failure.line, 0);
}

// --- apply_properties: one table for each property, then every combination ---

TextRules run_rules(LineEnds line_ends, TabRule tabs, TabScope scope, int32_t width, bool trim,
                    EndOfFile end_of_file, FinalLineEnd final_line_end) {
  // Only the fields the row tables vary are set; byte_order_mark and lone_crs_are_data keep their
  // defaults.
  TextRules r;
  r.line_ends = line_ends;
  r.tabs = tabs;
  r.tab_scope = scope;
  r.tab_stops.width = width;
  r.trim_trailing_blanks = trim;
  r.end_of_file = end_of_file;
  r.final_line_end = final_line_end;
  return r;
}

// Two runs that differ in every rule, so that "the run's" cannot be mistaken
// for a fixed answer.
const TextRules kRuns[] = {
    run_rules(LineEnds::CrLf, TabRule::Keep, TabScope::Everywhere, 5, true, EndOfFile::Ensure,
              FinalLineEnd::AsItIs),
    run_rules(LineEnds::Lf, TabRule::Expand, TabScope::Everywhere, 3, false, EndOfFile::Remove,
              FinalLineEnd::Ensure),
};

// Nothing typed, and a letter typed for every aspect.
const TypedAspects kNothingTyped;
// The braces fill TypedAspects' five fields in declared order, all true.
const TypedAspects kAllTyped{true, true, true, true, true};

// Only line_ends is read, because the tests use no mix other than nothing typed and all typed.
std::string describe(const TypedAspects& typed) {
  return typed.line_ends ? "all typed" : "nothing typed";
}

// Each row: the property's value, and the rule it gives where it is set
// (`absent`: it is not, and the letter typed or the file decides).
struct EndOfLineRow {
  EndOfLine property;
  // A skipped row is one apply_properties refuses, leaving the run's rules; its line_ends is then
  // never read.
  bool skipped;
  bool absent;
  LineEnds line_ends;
};
const EndOfLineRow kEndOfLineRows[] = {
    {EndOfLine::Absent, false, true, LineEnds::AsItIs},
    {EndOfLine::Lf, false, false, LineEnds::Lf},
    {EndOfLine::CrLf, false, false, LineEnds::CrLf},
    {EndOfLine::Cr, true, false, LineEnds::Lf},
};

struct TrimRow {
  Switch property;
  bool absent;
  bool trim;
};
// A trim property of true or false gives that answer; an absent one leaves it to the typed letter.
const TrimRow kTrimRows[] = {
    {Switch::Absent, true, false},
    {Switch::True, false, true},
    {Switch::False, false, false},
};

struct FinalRow {
  Switch property;
  bool absent;
  FinalLineEnd final_line_end;
};
const FinalRow kFinalRows[] = {
    {Switch::Absent, true, FinalLineEnd::AsItIs},
    {Switch::True, false, FinalLineEnd::Ensure},
    {Switch::False, false, FinalLineEnd::Remove},
};

struct IndentRow {
  IndentStyle style;
  IndentSize size;
  int32_t columns;
  int32_t tab_width;
  bool absent;  // no style: the tab rule typed, else tabs and blank runs kept
  TabRule tabs;
  // The expected tab stop width is tab_width when set, else the column count, else 8. For example,
  // Tab with Columns 4 and tab_width 2 gives 2, and Space with a Tab size and no width gives 8.
  int32_t width;
};
// The first three rows have no style: whatever their size, the tab rule comes from the letter or
// stays Keep.
const IndentRow kIndentRows[] = {
    {kNoStyle, kNoSize, 0, 0, true, TabRule::Keep, 0},
    // Sizes without a style change nothing.
    {kNoStyle, IndentSize::Columns, 4, 4, true, TabRule::Keep, 0},
    {kNoStyle, IndentSize::Tab, 0, 2, true, TabRule::Keep, 0},
    {IndentStyle::Tab, kNoSize, 0, 0, false, TabRule::Compress, 8},
    {IndentStyle::Tab, IndentSize::Tab, 0, 0, false, TabRule::Compress, 8},
    {IndentStyle::Tab, IndentSize::Tab, 0, 3, false, TabRule::Compress, 3},
    {IndentStyle::Tab, IndentSize::Columns, 4, 0, false, TabRule::Compress, 4},
    {IndentStyle::Tab, IndentSize::Columns, 4, 2, false, TabRule::Compress, 2},
    {IndentStyle::Space, kNoSize, 0, 0, false, TabRule::Expand, 8},
    {IndentStyle::Space, kNoSize, 0, 6, false, TabRule::Expand, 6},
    {IndentStyle::Space, IndentSize::Columns, 2, 0, false, TabRule::Expand, 2},
    {IndentStyle::Space, IndentSize::Columns, 1, 0, false, TabRule::Expand, 1},
    {IndentStyle::Space, IndentSize::Columns, 32, 0, false, TabRule::Expand, 32},
    {IndentStyle::Space, IndentSize::Columns, 2, 32, false, TabRule::Expand, 32},
    {IndentStyle::Space, IndentSize::Tab, 0, 0, false, TabRule::Expand, 8},
};

struct CharsetRow {
  Charset property;
  ByteOrderMark mark;
};
// Only the two UTF-8 values decide the mark: utf-8-bom asks for one and utf-8 for none. Every
// other charset, absent included, leaves the mark as it is.
const CharsetRow kCharsetRows[] = {
    {Charset::Absent, ByteOrderMark::AsItIs},  {Charset::Utf8Bom, ByteOrderMark::Ensure},
    {Charset::Utf8, ByteOrderMark::Remove},    {Charset::Latin1, ByteOrderMark::AsItIs},
    {Charset::Utf16Be, ByteOrderMark::AsItIs}, {Charset::Utf16Le, ByteOrderMark::AsItIs},
};

// The rules one combination must give, each field from its own row alone: a
// property set gives its rule, an absent one the run's where a letter was
// typed for it, and otherwise the file as it is.
TextRules expected_rules(const TextRules& run, const TypedAspects& typed, const EndOfLineRow& eol,
                         const TrimRow& trim, const FinalRow& final_row, const IndentRow& indent,
                         const CharsetRow& charset) {
  // A skipped file keeps the run's rules untouched, lone_crs_are_data included, which is what
  // CrLineEnds leaves in the output.
  if (eol.skipped)
    return run;
  TextRules r = run;
  // For example, an absent eol gives CrLf when typed under kRuns[0] and AsItIs when nothing is
  // typed.
  r.line_ends = !eol.absent ? eol.line_ends : typed.line_ends ? run.line_ends : LineEnds::AsItIs;
  // An absent trim with no letter typed gives false, so blanks are kept whatever the run says.
  r.trim_trailing_blanks = !trim.absent            ? trim.trim
                           : typed.trailing_blanks ? run.trim_trailing_blanks
                                                   : false;
  r.final_line_end = !final_row.absent      ? final_row.final_line_end
                     : typed.final_line_end ? run.final_line_end
                                            : FinalLineEnd::AsItIs;
  // A style sets the tab rule, limits it to indentation and sets the width. Without a style, the
  // run's tab rule stays only where tabs was typed, and the run's scope and width stay either way.
  if (!indent.absent) {
    r.tabs = indent.tabs;
    r.tab_scope = TabScope::Indentation;
    r.tab_stops.width = indent.width;
  } else if (!typed.tabs) {
    r.tabs = TabRule::Keep;
  }
  // The mark always comes from the charset row, typed or not, since no letter covers it.
  r.byte_order_mark = charset.mark;
  // No property affects the end of file: it is the run's where typed, and as it is otherwise.
  r.end_of_file = typed.end_of_file ? run.end_of_file : EndOfFile::AsItIs;
  // Every applied file treats CRs that end no line as data, whatever the run holds.
  r.lone_crs_are_data = true;
  return r;
}

// A file whose .editorconfig says nothing, with nothing typed, keeps every
// aspect as it has it; with every letter typed, it gets the run's rules, but
// that CRs that end no line are data.
TEST(ApplyProperties, NothingSetLeavesTheFileOrTheTypedLetters) {
  for (const TextRules& run : kRuns) {
    SCOPED_TRACE(describe(run));
    TextRules file;
    ASSERT_EQ(apply_properties(FileProperties(), run, kNothingTyped, &file), ApplyResult::Applied);
    EXPECT_EQ(file.line_ends, LineEnds::AsItIs);
    EXPECT_FALSE(file.trim_trailing_blanks);
    EXPECT_EQ(file.tabs, TabRule::Keep);
    EXPECT_EQ(file.final_line_end, FinalLineEnd::AsItIs);
    EXPECT_EQ(file.end_of_file, EndOfFile::AsItIs);
    EXPECT_EQ(file.byte_order_mark, ByteOrderMark::AsItIs);
    EXPECT_TRUE(file.lone_crs_are_data);
    // The same output record goes in again, so the second call must overwrite it whole to match
    // the run.
    ASSERT_EQ(apply_properties(FileProperties(), run, kAllTyped, &file), ApplyResult::Applied);
    TextRules expected = run;
    expected.lone_crs_are_data = true;
    EXPECT_EQ(describe(file), describe(expected));
  }
}

// end_of_line = cr skips the file: its rules stay the run's.
TEST(ApplyProperties, LoneCrLineEndsAreSkipped) {
  FileProperties p;
  p.end_of_line = EndOfLine::Cr;
  TextRules file;
  // The output is compared whole with the run, so a skipped file gets every one of the run's
  // rules.
  EXPECT_EQ(apply_properties(p, kRuns[0], kNothingTyped, &file), ApplyResult::CrLineEnds);
  EXPECT_EQ(describe(file), describe(kRuns[0]));
}

// Every combination of the rows above, both runs, nothing typed and all
// typed: each rule comes from its own property, or its own letter, alone.
TEST(ApplyProperties, EveryCombination) {
  int combinations = 0;
  for (const TextRules& run : kRuns)
    for (const TypedAspects& typed : {kNothingTyped, kAllTyped})
      for (const EndOfLineRow& eol : kEndOfLineRows)
        for (const TrimRow& trim : kTrimRows)
          for (const FinalRow& final_row : kFinalRows)
            for (const IndentRow& indent : kIndentRows)
              for (const CharsetRow& charset : kCharsetRows) {
                // One record from one row of each table; the charset is set apart because props
                // does not take it.
                FileProperties p =
                    props(eol.property, trim.property, final_row.property, indent.style,
                          indent.size, indent.columns, indent.tab_width);
                p.charset = charset.property;
                SCOPED_TRACE(describe(run) + " / " + describe(typed) + " / " + describe(p) +
                             " / charset " + std::to_string(static_cast<int>(p.charset)));
                TextRules file;
                ApplyResult result = apply_properties(p, run, typed, &file);
                // Only the end_of_line = cr row gives CrLineEnds; every other combination is
                // applied.
                EXPECT_EQ(result, eol.skipped ? ApplyResult::CrLineEnds : ApplyResult::Applied);
                EXPECT_EQ(describe(file), describe(expected_rules(run, typed, eol, trim, final_row,
                                                                  indent, charset)));
                ++combinations;
              }
  // 2 runs, 2 typings and 4, 3, 3, 15 and 6 rows give 12,960 combinations. The count fails if a
  // table changes size while this figure stays the same.
  EXPECT_EQ(combinations, 2 * 2 * 4 * 3 * 3 * 15 * 6);
}

}  // namespace
