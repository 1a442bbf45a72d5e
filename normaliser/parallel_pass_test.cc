#include "normaliser/parallel_pass.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "normaliser/named_rules.h"

namespace {

TextRules rules_named(const char* name) {
  TextRules rules;
  if (!parse_rules(name, &rules))
    ADD_FAILURE() << "unknown rules \"" << name << "\"";
  return rules;
}

// The rule sets the pieces are tested under.
const char* const kRuleSets[] = {
    "+r -t +z", "+r -t -z", "+r +t +z", "+r +t -z", "-r -t +z", "-r -t -z", "-r +t +z", "-r +t -z",
};

// Lines of words, blank runs, tabs, stray CRs and control-Z, with every kind
// of line end, and after two thirds of them a line longer than any piece,
// where the pieces stop and the stream takes the rest.
std::string make_text(size_t size, uint32_t seed) {
  std::mt19937 random{seed};
  bool long_line = false;
  const char* const parts[] = {"word", " ", "  ", "\t", " \t", "x\x1a", "\x1a", "\r", "(a, b);"};
  const char* const ends[] = {"\r\n", "\n", "  \r\n", "\t\n", "\x1a\r\n", "\r\r\n", "\n\n"};
  std::string text;
  while (text.size() < size) {
    size_t words = random() % 12;
    if (!long_line && text.size() > size / 3 * 2) {
      words = 30000;
      long_line = true;
    }
    for (size_t w = 0; w < words; ++w)
      text += parts[random() % (sizeof parts / sizeof parts[0])];
    text += ends[random() % (sizeof ends / sizeof ends[0])];
  }
  return text;
}

// The output as a file written at the pieces' offsets, then the rest streamed
// after them and the file cut to length.
struct PiecedRun {
  PiecesDone done;
  std::string file;
  int calls = 0;
};

PiecedRun convert(const std::string& text, const TextRules& rules, size_t buffer_size,
                  bool two_threads, int failing_call) {
  auto input = reinterpret_cast<const uint8_t*>(text.data());
  TextCounts counts = count_text(input, text.size());
  std::vector<uint8_t> buffers[2] = {std::vector<uint8_t>(buffer_size),
                                     std::vector<uint8_t>(buffer_size)};
  PiecedRun run;
  std::mutex file_lock;
  run.done = normalise_in_pieces(rules, input, text.size(), counts, buffers[0].data(),
                                 two_threads ? buffers[1].data() : nullptr, buffer_size,
                                 [&](uint64_t offset, const uint8_t* data, size_t size) {
                                   std::lock_guard<std::mutex> hold(file_lock);
                                   if (++run.calls == failing_call)
                                     return 28;  // ENOSPC
                                   if (run.file.size() < offset + size)
                                     run.file.resize(offset + size, '\0');
                                   std::memcpy(run.file.data() + offset, data, size);
                                   return 0;
                                 });
  if (run.done.error != 0)
    return run;
  EXPECT_EQ(run.file.size(), run.done.out);
  StreamedText rest = normalise_stream(rules, input + run.done.in, text.size() - run.done.in,
                                       count_text(input + run.done.in, text.size() - run.done.in),
                                       buffers[0].data(), nullptr, buffer_size,
                                       [&](uint64_t offset, const uint8_t* data, size_t size) {
                                         // The last piece may go back over
                                         // a tail the rules took back.
                                         EXPECT_LE(run.done.out + offset, run.file.size());
                                         run.file.resize(run.done.out + offset);
                                         run.file.append(reinterpret_cast<const char*>(data), size);
                                         return 0;
                                       });
  EXPECT_EQ(rest.error, 0);
  run.file.resize(run.done.out + rest.size);
  return run;
}

std::string reference(const std::string& text, const TextRules& rules) {
  auto input = reinterpret_cast<const uint8_t*>(text.data());
  TextBuffer out = normalise_text(rules, input, text.size(), count_text(input, text.size()));
  return std::string(reinterpret_cast<const char*>(out.data.get()), out.size);
}

// Two threads, or one, with pieces of a few hundred bytes and of a few KiB:
// dozens to thousands of pieces whose places in the output are handed from
// thread to thread, each split off near its limit.
TEST(PiecesOnTwoThreads, GiveTheOutputOfThePassInOne) {
  std::string text = make_text(3 << 20, 7);
  for (const char* name : kRuleSets) {
    SCOPED_TRACE(name);
    TextRules rules = rules_named(name);
    std::string expected = reference(text, rules);
    for (size_t buffer_size : {size_t{4096}, size_t{65536}}) {
      for (bool two_threads : {true, false}) {
        SCOPED_TRACE("buffer " + std::to_string(buffer_size) +
                     (two_threads ? ", two threads" : ", one thread"));
        PiecedRun run = convert(text, rules, buffer_size, two_threads, 0);
        ASSERT_EQ(run.done.error, 0);
        EXPECT_GT(run.done.in, text.size() / 2);
        EXPECT_LT(run.done.in, text.size() / 3 * 2 + 100);
        size_t limit = piece_limit(
            rules, count_text(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
            buffer_size);
        EXPECT_GT(run.calls, 30);
        EXPECT_LE(static_cast<size_t>(run.calls), 2 * run.done.in / limit + 1);
        ASSERT_EQ(run.file.size(), expected.size());
        ASSERT_TRUE(run.file == expected);
      }
    }
  }
}

// A text without any line end has no piece: the stream takes all of it.
TEST(PiecesOnTwoThreads, LeaveALongLineToTheStream) {
  std::string text = "a" + std::string(100000, ' ') + "b\tc\n";
  TextRules rules = rules_named("+r -t +z");
  PiecedRun run = convert(text, rules, 4096, true, 0);
  EXPECT_EQ(run.done.in, 0u);
  EXPECT_EQ(run.calls, 0);
  EXPECT_EQ(run.file, reference(text, rules));
}

// A failed write ends the work of both threads, and the failure is returned.
TEST(PiecesOnTwoThreads, StopAtAFailedWrite) {
  std::string text = make_text(1 << 20, 11);
  TextRules rules = rules_named("+r -t +z");
  PiecedRun clean = convert(text, rules, 4096, true, 0);
  for (int failing : {1, 2, 50}) {
    SCOPED_TRACE("failing call " + std::to_string(failing));
    PiecedRun run = convert(text, rules, 4096, true, failing);
    EXPECT_EQ(run.done.error, 28);
    EXPECT_LT(run.calls, clean.calls / 2) << "the pieces went on after call " << failing;
  }
}

}  // namespace
