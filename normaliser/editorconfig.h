// What a project's .editorconfig files say about one file, for the properties
// talven acts on, and the text rules they give that file. The files are read
// by the resolver of normaliser/editorconfig_resolver.h, from the file's
// folder upwards until one says root = true, each once in a run.
#ifndef NORMALISER_EDITORCONFIG_H_
#define NORMALISER_EDITORCONFIG_H_

#include <cstdint>
#include <string>
#include <unordered_map>

#include "normaliser/editorconfig_resolver.h"
#include "normaliser/options.h"
#include "normaliser/text_rules.h"

enum class EndOfLine : uint8_t { Absent, Lf, CrLf, Cr };
enum class Switch : uint8_t { Absent, True, False };
enum class IndentStyle : uint8_t { Absent, Tab, Space };
enum class IndentSize : uint8_t { Absent, Columns, Tab };
enum class Charset : uint8_t { Absent, Latin1, Utf8, Utf8Bom, Utf16Be, Utf16Le };

// Each property as the last section matching the file set it. A property no
// section sets, one set to `unset` and one whose value means nothing here are
// Absent. A width outside 1..32 is absent too: talven's tab stops go no
// further, and a width it cannot keep must not change the rest of the file.
struct FileProperties {
  EndOfLine end_of_line = EndOfLine::Absent;
  Switch trim_trailing_whitespace = Switch::Absent;
  Switch insert_final_newline = Switch::Absent;
  IndentStyle indent_style = IndentStyle::Absent;
  IndentSize indent_size = IndentSize::Absent;
  int32_t indent_columns = 0;  // 1..32 where indent_size is Columns, else 0
  int32_t tab_width = 0;       // 1..32, or 0 where absent
  Charset charset = Charset::Absent;

  bool operator==(const FileProperties&) const = default;
};

// Takes one property as a .editorconfig gives it into `properties`; names
// and values count in either case, and names of no property talven acts on
// are passed over.
void take_property(const char* name, const char* value, FileProperties* properties);

// Why a lookup failed: a .editorconfig that cannot be parsed (`file`, in the
// host's own separators, and its first `line` that cannot be), or anything
// else (`line` 0), in `text`.
struct LookupFailure {
  std::string file;
  int line = 0;
  std::string text;
};

// The lookups of one run: each .editorconfig read once, and talven's
// properties made once for each answer the resolver gives, which many files
// share. Used by one thread at a time.
struct EditorConfigLookups {
  EditorConfigResolver resolver;
  // Made for each answer of the resolver's current generation.
  std::unordered_map<const EditorConfigPairs*, FileProperties> properties;
  uint64_t generation = 0;
  // The absolute name of each folder part of the operands, as typed ("src/",
  // "" for the current folder), made once: POSIX resolves it through every
  // link, a system call a level.
  std::unordered_map<std::string, std::string, EditorConfigResolver::Hash, std::equal_to<>> folders;
};

// The properties for the file `absolute_path` (UTF-8) names; host/path.h
// makes one from an operand. The file itself need not exist. Returns 0 with
// `*properties` filled in, every property Absent where no .editorconfig says
// anything, or else look_up_editorconfig's code with `*failure` filled in.
// What `lookups` has read stays for the run's later lookups.
int look_up_properties(EditorConfigLookups* lookups, const char* absolute_path,
                       FileProperties* properties, LookupFailure* failure);

// What a lookup of one operand's .editorconfig came to: `code` 0 with the
// properties, or look_up_properties' code with the failure, or the host's
// error where no absolute name could be made (its words in failure.text).
struct EditorConfigAnswer {
  int code = 0;
  FileProperties properties;
  LookupFailure failure;
};

// The lookup for a file operand as typed: its absolute name made, then its
// .editorconfig files read, or taken from what `lookups` has.
EditorConfigAnswer look_up_operand(EditorConfigLookups* lookups, const char* operand);

enum class ApplyResult : uint8_t {
  Applied,
  // end_of_line = cr: line ends of a lone CR, which talven cannot write. The
  // file is to be skipped; `*file_rules` are the run's.
  CrLineEnds,
};

// The rules for one file under +e: each aspect its properties set, as they
// say; each one they leave absent, the letter typed for it where one was
// (`typed`, with `run_rules` holding what it set), otherwise as the file has
// it. CRs that end no line are data and stay.
//   property                  set                        absent, nothing typed
//   end_of_line               lf: LF; crlf: CR LF;       each line keeps its end
//                             cr: CrLineEnds             (+r/-r typed: those)
//   trim_trailing_whitespace  true: trimmed; false: kept kept (+p/-p)
//   insert_final_newline      true: Ensure; false:       AsItIs (+n/-n)
//                             Remove
//   indent_style              tab: Compress, space:      tabs and blank runs kept
//                             Expand, both in the        (+t/-t/+k/-k: the run's
//                             indentation only, with     tab rule, scope and stops)
//                             tab stops every tab_width
//                             columns, else every
//                             indent_size (a number),
//                             else every 8
//   charset                   utf-8-bom: mark Ensure;    mark AsItIs
//                             utf-8: Remove; latin1,
//                             utf-16be, utf-16le: AsItIs
//   (control-Z: no property)                             AsItIs (+z/-z)
ApplyResult apply_properties(const FileProperties& properties, const TextRules& run_rules,
                             const TypedAspects& typed, TextRules* file_rules);

#endif  // NORMALISER_EDITORCONFIG_H_
