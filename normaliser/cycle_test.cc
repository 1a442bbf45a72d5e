// The cycle's answer to "would this file change" on both sides of the size
// from which a file is no longer read whole but through a window: the same
// answer for every rule set and both kinds of line end.
#include "normaliser/cycle.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "normaliser/named_rules.h"
#include "normaliser/transform.h"
#include "tests/e2e_support.h"

namespace {

// From this size on the cycle reads a file through a window.
constexpr size_t kWindowedSize = size_t{16} << 20;

std::string reference(const TextRules& rules, const std::string& text) {
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  TextCounts counts = count_text(data, text.size());
  std::string out(output_bound(rules, text.size(), counts), '\0');
  out.resize(normalise_reference(rules, data, text.size(), reinterpret_cast<uint8_t*>(out.data())));
  return out;
}

// A few kilobytes of source-like lines, with `line_end` after each: tabs and
// blanks in the indentation and after it, trailing blanks, empty lines.
std::string some_lines(const std::string& line_end) {
  const char* const lines[] = {
      "int main(void)", "{", "\tint a = 1;  ", "        return a;\t", "", "a\tb   c\t\td", "    ",
      "  \t x = y;",    "}",
  };
  std::string text;
  while (text.size() < 4000) {
    for (const char* line : lines)
      text.append(line).append(line_end);
  }
  return text + "end" + line_end;
}

// Lines of 64 bytes, visible bytes and the line end `line_end`, which every
// rule set leaves as they are where its line ends are that line end.
std::string filler_lines(size_t size, const std::string& line_end) {
  std::string line = std::string(64 - line_end.size(), 'x') + line_end;
  std::string text;
  text.reserve(size);
  while (text.size() < size)
    text += line;
  return text;
}

// `lines` made a whole number of filler lines long by a line of visible
// bytes after them.
std::string padded(std::string lines, const std::string& line_end) {
  size_t pad = (64 - lines.size() % 64) % 64;
  if (pad != 0 && pad <= line_end.size())
    pad += 64;
  if (pad != 0)
    lines += std::string(pad - line_end.size(), 'x') + line_end;
  return lines;
}

class WindowedCompare : public TempFolderTest {
 protected:
  void SetUp() override {
    TempFolderTest::SetUp();
    start_cycles(&resources_);
  }
  void TearDown() override {
    end_cycles(&resources_);
    TempFolderTest::TearDown();
  }

  // Writes `bytes` over the file `name` at `offset`, and where `end`, cuts
  // it after them.
  void write_at(const std::string& name, uint64_t offset, const std::string& bytes,
                bool end = false) {
    int file = ::open(path(name).c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::pwrite(file, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
              static_cast<ssize_t>(bytes.size()));
    if (end) {
      ASSERT_EQ(::ftruncate(file, static_cast<off_t>(offset + bytes.size())), 0);
    }
    ::close(file);
  }

  // What a check (+l) under `rules` makes of the file `name`.
  FileOutcome checked(const std::string& name, const TextRules& rules) {
    std::string operand = path(name);
    Options options;
    options.text = rules;
    options.cycle.list_only = true;
    Job job = job_for(operand.c_str(), options);
    RunReport report;
    FileResult result = convert_file(job, &resources_, &report);
    EXPECT_EQ(result.failure, FileFailure::None);
    return result.outcome;
  }

  CycleResources resources_;
};

// For each rule set and each kind of line end, a file just under the size
// and one just over it that the rules leave as they are: lines of visible
// bytes, with a few kilobytes of source-like lines the rules were applied to
// after the first line, across the middle (where a window ends) and at the
// end (there with the rules about the end of the text applied too), and a
// byte-order mark where the rules want one. Neither needs a change. Then
// the same with the lines at the end as they were before the rules: both
// sides give one answer. Only those parts of the files are written anew for
// each rule set.
TEST_F(WindowedCompare, AgreesWithTheWholeReadAcrossTheSize) {
  std::vector<const char*> names(std::begin(kLetterRuleSets), std::end(kLetterRuleSets));
  names.insert(names.end(), std::begin(kOtherRuleSets), std::end(kOtherRuleSets));
  const uint64_t under = kWindowedSize - 65536, over = kWindowedSize;
  const uint64_t middle = kWindowedSize / 2 - 2048;  // where the first window ends
  int fixed_points = 0, changes = 0;
  for (const std::string filler_end : {"\n", "\r\n"}) {
    const std::string filler = filler_lines(kWindowedSize + 65536, filler_end);
    write_at("under.txt", 0, filler.substr(0, under), true);
    write_at("over.txt", 0, filler.substr(0, over), true);
    for (const std::string line_end : {"\n", "\r\n"}) {
      const std::string lines = some_lines(line_end);
      for (const char* name : names) {
        TextRules rules;
        ASSERT_TRUE(parse_rules(name, &rules));
        // The line ends the rules leave as they are in the filler.
        std::string kept = line_end;
        if (rules.line_ends != LineEnds::AsItIs)
          kept = rules.line_ends == LineEnds::CrLf ? "\r\n" : "\n";
        if (kept != filler_end)
          continue;
        SCOPED_TRACE(std::string(name) + (line_end == "\n" ? ", LF text" : ", CR LF text"));
        TextRules within = rules;  // the rules that apply inside a text
        within.end_of_file = EndOfFile::AsItIs;
        within.final_line_end = FinalLineEnd::AsItIs;
        within.byte_order_mark = ByteOrderMark::AsItIs;
        TextRules at_the_end = rules;
        at_the_end.byte_order_mark = ByteOrderMark::AsItIs;
        const std::string copy = padded(reference(within, lines), kept);
        const std::string last = reference(at_the_end, copy);
        const std::string head =
            rules.byte_order_mark == ByteOrderMark::Ensure ? "\xEF\xBB\xBF" : filler.substr(0, 3);
        for (const char* file : {"under.txt", "over.txt"}) {
          write_at(file, 0, head);
          write_at(file, 64, copy);
          write_at(file, middle, copy);
        }
        write_at("under.txt", under, last, true);
        write_at("over.txt", over, last, true);
        EXPECT_EQ(checked("under.txt", rules), FileOutcome::Unchanged);
        EXPECT_EQ(checked("over.txt", rules), FileOutcome::Unchanged);
        write_at("under.txt", under, lines, true);
        write_at("over.txt", over, lines, true);
        FileOutcome expected = reference(at_the_end, lines) == lines ? FileOutcome::Unchanged
                                                                     : FileOutcome::WouldChange;
        EXPECT_EQ(checked("under.txt", rules), expected);
        EXPECT_EQ(checked("over.txt", rules), expected);
        ++fixed_points;
        changes += expected == FileOutcome::WouldChange;
        for (const char* file : {"under.txt", "over.txt"}) {
          write_at(file, 64, filler.substr(64, copy.size()));
          write_at(file, middle, filler.substr(middle, copy.size()));
        }
      }
    }
  }
  // Every rule set, with text of both kinds where its line ends allow.
  EXPECT_GE(fixed_points, static_cast<int>(names.size()));
  EXPECT_GT(changes, fixed_points / 2);
}

}  // namespace
