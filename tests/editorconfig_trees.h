// Small random trees of .editorconfig files and the paths to ask about in
// them, and the check that the resolver answers each path as the reference
// library does. The differential test draws the choices from a seeded
// generator, the fuzz target from its input.
#ifndef TESTS_EDITORCONFIG_TREES_H_
#define TESTS_EDITORCONFIG_TREES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "normaliser/editorconfig_resolver.h"

// A number below `count` (count > 0).
using Pick = std::function<uint32_t(uint32_t count)>;

struct EditorConfigTree {
  std::vector<std::string> folders;   // relative to the tree's top, which is ""
  std::vector<std::string> contents;  // each folder's .editorconfig
  std::vector<bool> has_file;
  std::vector<std::string> paths;  // the files to ask about, relative
};

// Only the cases where the library follows the format. It differs, and the
// current format and its core tests win, where:
// - a value holds ';' or '#' after white space (key = lf # unix): the
//   library takes the rest for a comment; the format has no comment after a
//   value, and the core test semicolon_or_hash_in_property says so. So no
//   value holds one.
// - root = true stands under a section, even []: the library honours it
//   under []; the format counts it in the preamble only (under a named
//   section it is one more pair, for both).
// - a {n..m} or the number it meets passes 32 bits: the library cuts them
//   to an int; the format says integers. The bounds stay small.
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
// The resolver keeps the library's reading, a departure from the current
// format, where:
// - a section header ends in a comment ([*.md] # docs): the format has no
//   comment there, so such a line is no header; the library, and the
//   editors built on it, read the header, and taking the whole file for
//   one that cannot be parsed would skip every file below it.
// - ? and [...] meet a character of more than one byte in UTF-8: the
//   library takes bytes, the format characters. Patterns of bytes below 128
//   are the same either way; [é] stays a set of two bytes.
// The generator makes none of these; `raw` lines (bytes from the input) are
// never section headers.
EditorConfigTree make_editorconfig_tree(const Pick& pick, bool raw_lines);

// Writes the tree under `top` (an empty folder) and asks about every path
// through a fresh resolver and through the library. Returns "" when every
// answer agrees, else what differed, with the tree.
std::string compare_with_library(const std::string& top, const EditorConfigTree& tree);

// The tree's .editorconfig files as they would lie under `top`: each one's
// absolute name and its bytes.
std::map<std::string, std::string> tree_files(const std::string& top, const EditorConfigTree& tree);

// As compare_with_library, for a tree the library can already reach under
// `top`, the resolver reading its files through `read`: the fuzz target
// serves both from memory.
std::string compare_answers(const std::string& top, const EditorConfigTree& tree,
                            const EditorConfigReader& read);

#endif  // TESTS_EDITORCONFIG_TREES_H_
