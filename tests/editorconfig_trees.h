// Small random trees of .editorconfig files and the paths to ask about in
// them, and the check that the resolver answers each path as the reference
// library does. The differential test draws the choices from a seeded
// generator, the fuzz target from its input.
#ifndef TESTS_EDITORCONFIG_TREES_H_
#define TESTS_EDITORCONFIG_TREES_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// A number below `count` (count > 0).
using Pick = std::function<uint32_t(uint32_t count)>;

struct EditorConfigTree {
  std::vector<std::string> folders;   // relative to the tree's top, which is ""
  std::vector<std::string> contents;  // each folder's .editorconfig
  std::vector<bool> has_file;
  std::vector<std::string> paths;  // the files to ask about, relative
};

// Only the cases where the library follows the format. It differs, and the
// format and its core tests win, where:
// - a .editorconfig that cannot be parsed lies above one that says
//   root = true: the library reads every file up to the file system's root
//   and fails; the format stops at the root file. So no file above a root
//   file fails to parse.
// - a pattern escapes a letter or digit (\d, \w): the library hands the pair
//   to its regular-expression engine, which reads them as classes.
// - a bracket expression starts with ']' or "!]", or holds one of * ? { } ,:
//   the library writes regular-expression syntax into the class.
// - brackets holding '/' hold more than letters and digits: the library
//   writes the bytes between them unescaped.
// - a {n..m} lies inside braces, or after a /**/: the library checks the
//   wrong captured text (or one never set) against the range.
// - a path holds a line end, which the engine's '.' and '$' treat apart.
// - patterns so long that the library's fixed buffers overflow.
// The generator makes none of these; `raw` lines (bytes from the input) are
// never section headers.
EditorConfigTree make_editorconfig_tree(const Pick& pick, bool raw_lines);

// Writes the tree under `top` (an empty folder) and asks about every path
// through a fresh resolver and through the library. Returns "" when every
// answer agrees, else what differed, with the tree.
std::string compare_with_library(const std::string& top, const EditorConfigTree& tree);

#endif  // TESTS_EDITORCONFIG_TREES_H_
