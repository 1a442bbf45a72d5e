// What the .editorconfig files say about a file, for many files in one run:
// each .editorconfig is read and parsed once, each section's pattern
// compiled once (normaliser/editorconfig_glob.h), and a folder's way up to
// the file that says root = true worked out once; a lookup then matches the
// path against the sections on that way and no more. The answers are the
// reference library's, pair for pair and in its order.
#ifndef NORMALISER_EDITORCONFIG_RESOLVER_H_
#define NORMALISER_EDITORCONFIG_RESOLVER_H_

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "normaliser/editorconfig_glob.h"

struct EditorConfigPair {
  std::string name;   // lower-cased
  std::string value;  // lower-cased for the properties the format defines
  bool operator==(const EditorConfigPair&) const = default;
};
using EditorConfigPairs = std::vector<EditorConfigPair>;

// Why a lookup failed: a .editorconfig that cannot be parsed (its name as
// the host writes it, and its first `line` that cannot be), or read, or a
// path that is not absolute (`file` empty). `text` is what the reference
// library says in the same case.
struct EditorConfigError {
  std::string file;
  int line = 0;
  std::string text;
};

// The codes a lookup returns besides 0 and the line of a parse error.
constexpr int kEditorConfigNotFullPath = -2;    // as the library's own
constexpr int kEditorConfigVersionTooNew = -4;  // as the library's own
constexpr int kEditorConfigUnreadable = -100;   // a read failed; `text` says why

// The most bytes a .editorconfig may hold. Real ones hold a few KiB (a large
// .NET solution's about 30 KiB); one larger than this is refused, not read,
// so that a file someone else wrote can make no run slow or large.
constexpr uint64_t kLargestEditorConfig = 1024 * 1024;

// What a reader of .editorconfig files returns besides 0 and the host's errors.
constexpr int kNoEditorConfig = -1;        // nothing has the name
constexpr int kEditorConfigTooLarge = -3;  // larger than kLargestEditorConfig
constexpr int kEditorConfigNoFile = -4;    // a folder, pipe, device or socket

// Reads the .editorconfig `name` whole into `*bytes`: 0, kNoEditorConfig,
// kEditorConfigTooLarge, kEditorConfigNoFile, or the host's error (no
// permission, a name too long for the system: a folder too deep).
using EditorConfigReader = std::function<int(const std::string& name, std::string* bytes)>;

// The reader through the host's files.
int read_editorconfig_file(const std::string& name, std::string* bytes);

struct EditorConfigVersion {
  int major = 0;
  int minor = 12;
  int patch = 6;
};

// The version of the format whose rules the resolver follows.
constexpr EditorConfigVersion kEditorConfigVersion{};

// One .editorconfig as parsed.
struct EditorConfigSection {
  GlobProgram glob;
  // The pattern can match no '/' and the section's name has none: it is
  // matched against the file's own name alone, which comes to the same.
  bool file_name_only = false;
  // The bytes a path it matches can end with, and whether it matches an
  // empty one: most paths of a run are turned away on their last byte
  // (*.cs, *.{json,yml}) without the matcher.
  std::array<uint64_t, 4> last_bytes{};
  bool matches_empty = false;
  EditorConfigPairs pairs;
};
struct EditorConfigFile {
  std::string name;          // as the host writes it
  size_t folder_length = 0;  // of its folder's path, the separator after it left out
  std::vector<EditorConfigSection> sections;
  // root = true in the preamble, before any section: no .editorconfig
  // further up counts. Said under a section, even [], it is a pair of that
  // section, as the format has it.
  bool root = false;
  int error = 0;  // the first line that cannot be parsed, or kEditorConfigUnreadable
  std::string error_text;
};

// The .editorconfig files that apply in one folder, from the top down.
struct EditorConfigChain {
  std::vector<int32_t> files;  // into EditorConfigResolver::files
  int32_t failed = -1;         // the topmost of them that cannot be used
};

// Made once per run with make_editorconfig_resolver, then asked for each
// file, by one thread at a time. The files it reads and the folders' ways up
// stay until it goes, so it reads no file twice; the answers it makes are
// kept up to a ceiling, then made again as asked.
struct EditorConfigResolver {
  std::string file_name = ".editorconfig";
  EditorConfigVersion version;
  EditorConfigReader read = read_editorconfig_file;

  struct Hash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
  };
  using Index = std::unordered_map<std::string, int32_t, Hash, std::equal_to<>>;

  std::vector<EditorConfigFile> files;
  Index file_of_folder;  // -1: the folder has none
  std::vector<EditorConfigChain> chains;
  Index chain_of_folder;
  // Folders with the same files on their way up share one chain, and so the
  // answers made for it: a tree's many folders without a .editorconfig of
  // their own hold one copy of their parents' pairs, not one each.
  Index chain_of_files;
  // The answer for each chain and set of matching sections, made once and
  // kept while they hold fewer pairs than a ceiling; `generation` goes up
  // each time the ones kept are dropped.
  std::deque<EditorConfigPairs> answers;
  Index answer_of_matches;
  size_t kept_pairs = 0;
  uint64_t generation = 0;
  std::string matches;  // scratch: the key being built
  GlobScratch scratch;
};

// `file_name` is the name the files go by (.editorconfig; the core tests use
// others); `version` asks for an older version's defaults, as the library's
// -b does (only those before 0.9.0 differ).
EditorConfigResolver make_editorconfig_resolver(std::string_view file_name = ".editorconfig",
                                                EditorConfigVersion version = {});

// The properties for the file `absolute_path` names (UTF-8, the host's
// separators; the file need not exist). Returns 0 with `*pairs` pointing at
// them (kept by the resolver, valid while its `generation` stays as it is),
// else a code with
// `*error` filled in: the line of a parse error (above 0),
// kEditorConfigNotFullPath, kEditorConfigVersionTooNew or
// kEditorConfigUnreadable.
int look_up_editorconfig(EditorConfigResolver* resolver, std::string_view absolute_path,
                         const EditorConfigPairs** pairs, EditorConfigError* error);

// One .editorconfig's bytes parsed: what the resolver does with each file it
// reads, apart for the tests.
EditorConfigFile parse_editorconfig(std::string_view bytes);

#endif  // NORMALISER_EDITORCONFIG_RESOLVER_H_
