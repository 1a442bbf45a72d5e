// The glob patterns of .editorconfig section names, compiled once into a
// small program of our own and then matched against any number of paths.
//
// A pattern reads as EditorConfig files have it:
//   *        any run of bytes but '/'        **       any run of bytes at all
//   ?        one byte but '/'                /**/     '/' or '/' ... '/'
//   [abc] [a-z] [!a-z]   one byte of (not of) a set; a dash at either end
//                        of a range counts ([+--], [--0]); a set that
//                        holds '/' is no set but those bytes literally
//   {a,b,}   one of the alternatives, nested at will, when every '{' of
//            the pattern has its '}'; otherwise the braces are plain bytes
//   {n..m}   an integer from n to m (a sign allowed; no leading zero; of
//            any length)
//   {word}   the braces and the word literally
//   \x       x literally; a '\' at the end is itself
// A pattern the reference library could not compile (an unclosed '[', a
// range such as [z-a]) matches nothing. Bytes are bytes: no case folding,
// and UTF-8 text matches itself.
#ifndef NORMALISER_EDITORCONFIG_GLOB_H_
#define NORMALISER_EDITORCONFIG_GLOB_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

enum class GlobOp : uint8_t {
  Byte,         // `byte`
  Class,        // a byte of classes[x]
  AnyButSlash,  // a byte but '/'
  Any,          // any byte
  Split,        // go on at x, and should that fail, at y
  Jump,         // go on at x
  Save,         // remember the position in slot x
  Match,        // the whole path is matched
};

struct GlobInstruction {
  GlobOp op = GlobOp::Match;
  uint8_t byte = 0;
  int32_t x = 0;
  int32_t y = 0;
};

// A whole number of {n..m} or of a path, of any length (the format says
// integers; the library cut them to 32 bits): its digits without leading
// zeros, "0" for zero, which is never negative.
struct GlobNumber {
  bool negative = false;
  std::string digits = "0";
};

// -1, 0 or 1 as `a` is less than, equal to or greater than `b`.
int compare_numbers(const GlobNumber& a, const GlobNumber& b);

// A {n..m}: the number between slots 2k and 2k+1 must lie from `low` to `high`.
struct GlobNumberRange {
  GlobNumber low;
  GlobNumber high;
};

struct GlobProgram {
  std::vector<GlobInstruction> code;
  std::vector<std::array<uint64_t, 4>> classes;  // 256 bits each
  std::vector<GlobNumberRange> ranges;
  // The bytes every path it matches holds, in this order (those outside
  // braces, sets and stars): a path without them is turned away in one
  // pass over it, before the matcher.
  std::string required;
  bool matches_nothing = false;
};

// What a match needs besides the program, kept by the caller so that many
// matches allocate nothing.
struct GlobScratch {
  std::vector<uint64_t> visited;
  std::vector<int64_t> jobs;
  std::vector<int64_t> slots;
};

GlobProgram compile_glob(std::string_view pattern);

// True when the whole of `text` matches. The search is the reference
// library's backtracking order, made linear by never trying a step twice at
// the same position; the numbers of {n..m} are checked on the first way the
// path matches, as the library checks them.
bool glob_matches(const GlobProgram& program, std::string_view text, GlobScratch* scratch);

#endif  // NORMALISER_EDITORCONFIG_GLOB_H_
