#include "startup/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tests/e2e_support.h"

namespace {

// While set, every allocation in this program fails, as where the address
// space is spent.
bool fail_allocations = false;

}  // namespace

// These replace the global allocation functions, so a delete that frees what
// this new took from malloc is matched; GCC, seeing the inlined sized delete
// beside a new-expression, says otherwise.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(size_t size) {
  void* block = fail_allocations ? nullptr : std::malloc(size != 0 ? size : 1);
  if (block == nullptr)
    throw std::bad_alloc();
  return block;
}

void operator delete(void* block) noexcept {
  std::free(block);
}

void operator delete(void* block, size_t) noexcept {
  std::free(block);
}

// The standard library's temporary buffers come from the nothrow form: it
// must take from the same heap as the delete above gives back to.
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return fail_allocations ? nullptr : std::malloc(size != 0 ? size : 1);
}

void operator delete(void* block, const std::nothrow_t&) noexcept {
  std::free(block);
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

namespace {

using Arguments = std::vector<std::string>;

// The marker is written as \x01.
struct SplitCase {
  const char* text;
  Arguments expected;
};

// A marker followed by a hex digit has to stand apart, so this table is laid out by hand.
// clang-format off
const SplitCase kSplitCases[] = {
    {"", {}},
    {"  \t ", {}},
    {"a b", {"a", "b"}},
    {"a   \t\t b", {"a", "b"}},
    {"\"my file.txt\"", {"\x01my file.txt"}},
    {"\"*.txt\"", {"\x01*.txt"}},
    {"ab\"c d\"e", {"abc de"}},
    {"\"\"", {"\x01"}},
    {"a \"\" b", {"a", "\x01", "b"}},
    {"\\b", {"\\b"}},
    {"a\\\\b", {"a\\\\b"}},
    {"\\\\\"x y\"", {"\\x y"}},
    {"\\\"x", {"\"x"}},
    {"\\\\\\\"x", {"\\\"x"}},
    {"\\\\\\\\\"a b\"", {"\\\\a b"}},
    {"\"unclosed quote", {"\x01unclosed quote"}},
    {"\"a\"b \"c d\"",
     {"\x01"
      "ab",
      "\x01"
      "c d"}},
    {"x\"\"", {"x"}},
    {"\\", {"\\"}},
    {"a\\ b", {"a\\", "b"}},
    {"\"a\\\"b\"",
     {"\x01"
      "a\"b"}},
    {"\x01raw", {"\x01raw"}},
};
// clang-format on

TEST(SplitCommandLine, FollowsQuoteAndBackslashRules) {
  for (const SplitCase& c : kSplitCases) {
    Arguments expected = {"prog"};
    expected.insert(expected.end(), c.expected.begin(), c.expected.end());
    EXPECT_EQ(split_command_line("prog", c.text, QuoteMarking::Mark), expected) << c.text;
  }
}

TEST(SplitCommandLine, LeavesProgramNameAndUnmarkedQuotes) {
  Arguments expected = {"C:\\x y\\vornik.exe", "a  b", "", "c"};
  EXPECT_EQ(split_command_line("C:\\x y\\vornik.exe", "\"a  b\" \"\" c", QuoteMarking::DoNotMark),
            expected);
}

using ExpandOperands = TempFolderTest;

// Only the unmarked copy of the same pattern is expanded, though both match.
TEST_F(ExpandOperands, RemovesMarkerAndNeverExpandsMarkedArguments) {
  write_bytes(path("b.txt"), "b");
  write_bytes(path("a.txt"), "a");
  std::string pattern = folder_ + "/*.txt";
  Arguments expected = {"prog", pattern, "", "-r", path("a.txt"), path("b.txt")};
  EXPECT_EQ(expand_operands({"prog", "\x01" + pattern, "\x01", "-r", pattern}), expected);
}

// After the first "--", quoted or not, nothing is expanded: a name of its own
// may hold a '*'; before it, patterns are, and a "--" a pattern finds is a
// name like any other.
TEST_F(ExpandOperands, NothingAfterTheEndOfOptionsIsExpanded) {
  write_bytes(path("b.txt"), "b");
  write_bytes(path("a.txt"), "a");
  std::string pattern = folder_ + "/*.txt";
  const std::string a = path("a.txt"), b = path("b.txt");
  struct Case {
    Arguments given, expected;
    std::vector<char> file_names;
  };
  const Case kCases[] = {
      {{"prog", pattern, "--", pattern, "\x01" + pattern},
       {"prog", a, b, "--", pattern, pattern},
       {0, 1, 1, 0, 0, 0}},
      {{"prog", "-r", "\x01--", pattern, "--"},
       {"prog", "-r", "--", pattern, "--"},
       {0, 0, 0, 0, 0}},
      {{"prog", "--", "--", "?"}, {"prog", "--", "--", "?"}, {0, 0, 0, 0}},
      // The program's own name ends nothing.
      {{"--", pattern}, {"--", a, b}, {0, 1, 1}},
  };
  for (const Case& c : kCases) {
    std::vector<char> file_names;
    EXPECT_EQ(expand_operands(c.given, &file_names), c.expected) << c.given[1];
    EXPECT_EQ(file_names, c.file_names) << c.given[1];
  }
}

// Without memory the one line goes straight to standard error, ended as the
// host ends console text.
TEST(CollectArguments, OutOfMemorySaysSoInOneLine) {
  char program[] = "prog";
  char operand[] = "*.txt";
  char* argv[] = {program, operand, nullptr};
  StartupArguments arguments;
  testing::internal::CaptureStderr();
  fail_allocations = true;
  bool collected = collect_arguments(2, argv, "talven", StartupMode::SplitAndExpand, &arguments);
  fail_allocations = false;
  EXPECT_FALSE(collected);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "talven: not enough memory to start\n");
}

}  // namespace
