#include "normaliser/editorconfig_glob.h"

#include <gtest/gtest.h>

#include <string>

namespace {

bool matches(const std::string& pattern, const std::string& path) {
  GlobScratch scratch;
  return glob_matches(compile_glob(pattern), path, &scratch);
}

struct Case {
  const char* pattern;
  const char* path;
  bool expected;
};

// What the core tests leave out, and the library's reading where the format
// leaves a choice.
const Case kCases[] = {
    // ** crosses folders, * and ? do not; /**/ is also a single '/'.
    {"**/*.c", "/a/b/c.c", true},
    {"**/*.c", "/c.c", true},
    {"/*.c", "/a/c.c", false},
    {"/a/**/z", "/a/z", true},
    {"/a/**/z", "/a/b/c/z", true},
    {"/a/**/z", "/az", false},
    {"/a?c", "/a/c", false},
    // Stars side by side are one: any "**" among them crosses folders.
    {"/a***b", "/a/x/b", true},
    {"/a*****b", "/axyzb", true},
    {"/a*.*b", "/a/.b", false},
    {"/a*{1..3}*", "/ax2y", true},
    // The bytes outside braces, sets and stars must all be there, in order.
    {"/**a**a**b**", "/xaya/zbq", true},
    {"/**a**a**b**", "/xbya/za", false},
    {"/{x,y}a[bc]d", "/yacd", true},
    // Sets: ranges, negation (which, as in the library, takes '/' too), a
    // dash at the end, a '/' inside making the brackets literal.
    {"/[a-c]x", "/bx", true},
    {"/[!a-c]x", "/dx", true},
    {"/[!a-c]x", "/bx", false},
    {"/a[!b]c", "/a/c", true},
    {"/[a-]", "/-", true},
    // A dash at either end of a range is an end of it, as fnmatch, bash and
    // git read it; one after a range is itself.
    {"/v[+--]1.txt", "/v,1.txt", true},
    {"/v[+--]1.txt", "/v-1.txt", true},
    {"/v[+--]1.txt", "/v.1.txt", false},
    {"/p[--0]q.txt", "/p.q.txt", true},
    {"/p[--0]q.txt", "/p0q.txt", true},
    {"/[a--].md", "/a.md", false},
    {"/[a--].md", "/-.md", false},
    {"/[-a]", "/-", true},
    {"/[a-c-x]", "/-", true},
    {"/[a-c-x]", "/x", true},
    {"/[a-c-x]", "/d", false},
    {"/x[a/b]", "/x[a/b]", true},
    {"/x[a/b]", "/xa", false},
    // What the library cannot compile matches nothing.
    {"/[ab", "/[ab", false},
    {"/[ab", "/a", false},
    {"/[z-a]", "/m", false},
    // Numbers: signs, the bounds, no leading zero, and the first way the
    // path matches decides (greedy digits here: 155 is out of range).
    {"/{-5..5}", "/-3", true},
    {"/{-5..5}", "/+3", true},
    {"/{-5..5}", "/-6", false},
    {"/{0..5}", "/0", false},
    {"/{10..20}", "/20", true},
    {"/{10..20}*", "/155", false},
    {"/{1..3}{4..6}", "/25", true},
    // Numbers of any length, as the format says: no cut to 32 bits.
    {"/f{1..5}.txt", "/f4294967297.txt", false},
    {"/f{1..5}.txt", "/f4.txt", true},
    {"/f{0..99999999999999999999}.txt", "/f4294967297.txt", true},
    {"/f{-99999999999..-5}.txt", "/f-4294967297.txt", true},
    {"/f{-99999999999..-5}.txt", "/f-4.txt", false},
    // Escapes and what is left of the braces when they are not paired.
    {"/a\\*", "/a*", true},
    {"/a\\*", "/ab", false},
    {"/a\\", "/a\\", true},
    {"/{a,b", "/{a,b", true},
    {"/{a}", "/{a}", true},
    {"/{a,{b,c}}d", "/cd", true},
    {"/{,x}y", "/y", true},
    // Bytes are bytes.
    {"/*.TXT", "/a.txt", false},
    {"/\xC3\xA9*", "/\xC3\xA9t\xC3\xA9", true},
};

TEST(EditorConfigGlob, MatchesAsTheFormatSays) {
  for (const Case& c : kCases)
    EXPECT_EQ(matches(c.pattern, c.path), c.expected) << c.pattern << " against " << c.path;
}

// Many stars against a long path that fails: a backtracking matcher that
// tries a step twice at the same position never finishes this.
TEST(EditorConfigGlob, TakesLinearTimeOverStarsThatFail) {
  std::string pattern = "/";
  for (int i = 0; i < 16; ++i)
    pattern += "*a**";
  pattern += "b";
  EXPECT_FALSE(matches(pattern, "/" + std::string(400, 'a')));
  EXPECT_TRUE(matches(pattern, "/" + std::string(400, 'a') + "b"));
}

// One program, many paths: the scratch holds nothing from the match before.
TEST(EditorConfigGlob, OneProgramServesManyPaths) {
  GlobProgram program = compile_glob("**/{1..9}.{c,h}");
  GlobScratch scratch;
  EXPECT_TRUE(glob_matches(program, "/src/7.c", &scratch));
  EXPECT_FALSE(glob_matches(program, "/src/70.c", &scratch));
  EXPECT_TRUE(glob_matches(program, "/deep/er/5.h", &scratch));
  EXPECT_FALSE(glob_matches(program, "/5.cc", &scratch));
}

}  // namespace
