// The two places a file's old contents come from, whole in memory and read
// through a window over a file, against the transform's own output: the
// same counts however the read and the compare share the reading, the same
// answer to whether the file changes, and from either answer the exact new
// file after the write, then the old one after the put-back.
#include "normaliser/contents.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "normaliser/named_rules.h"
#include "tests/e2e_support.h"

namespace {

std::string repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line;
  return text;
}

struct Case {
  const char* what;
  std::string text;
};

// Texts whose new contents start to differ at their start, in their middle,
// only at their end, or in a tail that the rules take back, or not at all,
// and that cross a small window inside a run of blanks.
const Case kCases[] = {
    {"empty", ""},
    {"LF lines", "one\ntwo\n"},
    {"CR LF lines", "one\r\ntwo\r\n"},
    {"tabs and trailing blanks", "\tx  \n  \ty\t\n"},
    {"a tail the rules take back", "text\n \r\n\t\n\x1a\x1a"},
    {"blanks after the last line end", "text\r\n   "},
    {"no final line end", "the end"},
    {"a control-Z inside",
     "a\x1a"
     "b\n"},
    {"runs across windows", "x" + std::string(300, ' ') + "y\r\n" + std::string(300, '\t') + "z\n" +
                                std::string(200, ' ')},
    {"many lines", repeated("\tline  \r\n", 300) + "last\x1a"},
    {"lines as they stand", repeated("line\n", 100)},
    {"a change after many lines", repeated("line\n", 40) + "a\tb  \n" + repeated("line\n", 40)},
    {"a byte-order mark and NUL", std::string("\xff\xfe"
                                              "a\0b\r\n",
                                              7)},
};

const char* const kRules[] = {"+r -t +z", "-r -t -z", "-r +t +z -eol", "+r =t -z trail",
                              "-r -t -z indent w4 +eol"};

// Where the old contents are: whole, or through a window of this many bytes.
constexpr size_t kWhole = 0;

class Contents : public TempFolderTest {
 protected:
  // A file opened as the cycle opens it, read and write.
  host::File open_file(const std::string& name) {
    host::File file;
    file.handle = ::open(path(name).c_str(), O_RDWR);
    EXPECT_GE(file.handle, 0) << name;
    return file;
  }

  // The old contents of `source`, holding `text`, whole or windowed; read
  // and counted, through a compare first where one is given.
  OldContents read(const host::File& source, const std::string& text, size_t window, OldText* found,
                   const TextRules* compare_first = nullptr) {
    OldContents old;
    old.file = &source;
    old.size = text.size();
    if (window == kWhole) {
      old.whole.reset(new uint8_t[text.size() + 1]);
    } else {
      window_.assign(window, 0);
      old.window = window_.data();
      old.window_size = window;
    }
    if (compare_first != nullptr) {
      Difference ignored;
      EXPECT_EQ(compare_contents(old, *compare_first, counts_at_most(text.size()), buffers(4096),
                                 &ignored, found),
                0);
    }
    EXPECT_EQ(read_old_contents(&old, found), 0);
    return old;
  }

  PassBuffers buffers(size_t size) {
    first_.assign(size, 0);
    second_.assign(size, 0);
    return {first_.data(), second_.data(), size};
  }

  // Writes the new contents over `target`, which holds the old ones, from
  // where `difference` says they first differ; the file is then checked.
  void write(const OldContents& old, const TextRules& rules, const TextCounts& counts,
             const Difference& difference, size_t buffer_size) {
    host::File target = open_file("target.txt");
    host::WriteBehind at_once;
    NewContents out;
    out.writer = &target;
    out.unchanged = difference.at;
    out.writes = &at_once;
    out.buffers = buffers(buffer_size);
    ASSERT_EQ(write_new_contents(old, rules, counts, out), 0);
  }

  std::vector<uint8_t> window_, first_, second_;
};

std::string new_contents(const std::string& text, const TextRules& rules) {
  auto data = reinterpret_cast<const uint8_t*>(text.data());
  TextBuffer out = normalise_text(rules, data, text.size(), count_text(data, text.size()));
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

void expect_counts(const OldText& found, const std::string& text) {
  TextCounts expected = count_text(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  EXPECT_EQ(found.length, text.size());
  EXPECT_EQ(found.counts.cr, expected.cr);
  EXPECT_EQ(found.counts.lf, expected.lf);
  EXPECT_EQ(found.counts.tab, expected.tab);
  EXPECT_EQ(found.counts.nul, expected.nul);
  EXPECT_EQ(found.counts.eof, expected.eof);
  EXPECT_EQ(found.counts.binary_control,
            holds_binary_control_byte(reinterpret_cast<const uint8_t*>(text.data()),
                                      std::min(text.size(), kControlLook)));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(found.head), found.head_size),
            text.substr(0, sizeof found.head));
}

TEST_F(Contents, BothPlacesCountCompareWriteAndPutBackAlike) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    write_bytes(path("old.txt"), c.text);
    for (const char* name : kRules) {
      SCOPED_TRACE(name);
      TextRules rules;
      ASSERT_TRUE(parse_rules(name, &rules));
      std::string fresh = new_contents(c.text, rules);
      // One byte of window reads every block and run a byte at a time; 13
      // bytes make runs longer than it read again to be kept.
      for (size_t window : {kWhole, size_t{1}, size_t{13}, size_t{4096}}) {
        SCOPED_TRACE(window == kWhole ? "whole" : "window " + std::to_string(window));
        for (bool compared_first : {false, true}) {
          if (compared_first && window == kWhole)
            continue;  // a compare needs the contents in memory first
          SCOPED_TRACE(compared_first ? "counted by the compare" : "counted by the read");
          host::File source = open_file("old.txt");
          OldText found;
          OldContents old = read(source, c.text, window, &found, compared_first ? &rules : nullptr);
          expect_counts(found, c.text);
          if (window == kWhole) {
            EXPECT_EQ(std::memcmp(old.whole.get(), c.text.data(), c.text.size()), 0);
          }

          // The smallest buffer splits the output at nearly every byte.
          for (size_t buffer_size : {kMinStreamBuffer, size_t{4096}}) {
            SCOPED_TRACE("buffers of " + std::to_string(buffer_size));
            uint64_t length = 0;
            ASSERT_EQ(new_length(old, rules, found.counts, buffers(buffer_size), &length), 0);
            EXPECT_EQ(length, fresh.size());
            Difference difference;
            ASSERT_EQ(compare_contents(old, rules, found.counts, buffers(buffer_size), &difference),
                      0);
            EXPECT_EQ(difference.differs, fresh != c.text);
            // What the file holds up to where the difference is said to
            // start is not written again; the new contents must come out
            // whole all the same.
            write_bytes(path("target.txt"), c.text);
            write(old, rules, found.counts, difference, buffer_size);
            ASSERT_EQ(read_bytes(path("target.txt")), fresh);
            host::File target = open_file("target.txt");
            ASSERT_EQ(put_back_old_contents(old, target), 0);
            ASSERT_EQ(read_bytes(path("target.txt")), c.text);
          }
        }
      }
    }
  }
}

// A file large enough to be written piece by piece on two threads, whole or
// a window at a time, from the start or from where it first differs.
TEST_F(Contents, ALargeFileIsWrittenInPiecesFromEitherPlace) {
  for (const char* name : {"+r -t +z", "-r +t -z"}) {
    SCOPED_TRACE(name);
    TextRules rules;
    ASSERT_TRUE(parse_rules(name, &rules));
    std::string same = rules.line_ends == LineEnds::CrLf ? "same start\r\n" : "same start\n";
    std::string text = same + repeated("\tline  \r\n", 600000) + "end  ";
    write_bytes(path("old.txt"), text);
    std::string fresh = new_contents(text, rules);
    for (size_t window : {kWhole, size_t{1} << 20}) {
      SCOPED_TRACE(window == kWhole ? "whole" : "windowed");
      host::File source = open_file("old.txt");
      OldText found;
      OldContents old = read(source, text, window, &found, window == kWhole ? nullptr : &rules);
      expect_counts(found, text);
      Difference difference;
      ASSERT_EQ(compare_contents(old, rules, found.counts, buffers(size_t{1} << 20), &difference),
                0);
      ASSERT_TRUE(difference.differs);
      size_t common = 0;
      while (fresh[common] == text[common])
        ++common;
      EXPECT_GE(common, same.size());
      EXPECT_EQ(difference.at, common);
      for (Difference from : {Difference{true, 0}, difference}) {
        write_bytes(path("target.txt"), text);
        write(old, rules, found.counts, from, size_t{1} << 20);
        ASSERT_TRUE(read_bytes(path("target.txt")) == fresh);
      }
    }
  }
}

// A file cut short after it was looked at: the read says so by its length,
// the compare of windowed contents by its result.
TEST_F(Contents, AFileCutShortIsTold) {
  std::string text = repeated("line\r\n", 100);
  write_bytes(path("old.txt"), text.substr(0, 250));
  TextRules rules;
  for (size_t window : {kWhole, size_t{64}}) {
    SCOPED_TRACE(window == kWhole ? "whole" : "windowed");
    host::File source = open_file("old.txt");
    OldContents old;
    old.file = &source;
    old.size = text.size();
    std::vector<uint8_t> bytes(window == kWhole ? text.size() : window);
    if (window == kWhole) {
      old.whole.reset(new uint8_t[text.size()]);
    } else {
      old.window = bytes.data();
      old.window_size = window;
    }
    OldText found;
    ASSERT_EQ(read_old_contents(&old, &found), 0);
    EXPECT_EQ(found.length, 250u);
    if (window != kWhole) {
      TextCounts most;
      most.lf = most.tab = text.size();
      Difference difference;
      EXPECT_EQ(compare_contents(old, rules, most, buffers(4096), &difference), host::kCutShort);
    }
  }
}

}  // namespace
