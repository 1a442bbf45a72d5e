// What the transform would change in a text, and where: the findings +w
// lists under +l, one for each place, in the order they stand in the text.
// A plain pass, a byte at a time, over a text in memory or read through a
// window: it runs only on a file that would change, and needs no more
// memory for a file of any size.
#ifndef NORMALISER_FINDINGS_H_
#define NORMALISER_FINDINGS_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "normaliser/text_rules.h"
#include "normaliser/transform.h"

enum class FindingKind : uint8_t {
  TrailingBlanks,     // blanks or tabs before a line end, or at the end, that go
  CrLfWhereLf,        // a CR LF line end under LF line ends
  LfWhereCrLf,        // an LF line end under CR LF line ends
  LoneCr,             // a CR that ends no line, where such a CR is dropped
  IndentationTab,     // the indentation takes blanks for a tab
  IndentationBlanks,  // the indentation takes a tab for blanks
  Tab,                // a run after the indentation takes blanks for a tab
  Blanks,             // a run after the indentation takes a tab for blanks
  NoFinalLineEnd,     // the last line gets a line end
  FinalLineEnds,      // line ends (empty lines) at the end of the text go
  ControlZ,           // control-Z at the end goes
  NoControlZ,         // a control-Z is added at the end
  ByteOrderMark,      // the byte-order mark goes
  NoByteOrderMark,    // a byte-order mark is added
};

// The words for a finding, as they are printed.
const char* finding_text(FindingKind kind);

struct Finding {
  uint64_t line = 0;  // from 1
  // The byte in the line where what would change begins, from 1 (on the
  // first line after a byte-order mark); 0 where the finding is about the
  // line's end or the text's end, which need no column.
  uint64_t column = 0;
  FindingKind kind = FindingKind::TrailingBlanks;
};

using FindingSink = std::function<void(const Finding& finding)>;

// Hands `sink` each finding in the text `input[0..size)` under `rules`.
// There is none exactly where normalise_reference gives the text back as it
// is.
void find_in_text(const TextRules& rules, const uint8_t* input, size_t size,
                  const FindingSink& sink);

// The same over a text of `size` bytes read through `window`, of
// `window_size` bytes (two at least), by `read`. The text is read twice: its
// end once from the back, then all of it from the front; where CRs are data,
// a run of blanks, tabs and CRs longer than the window is read once more, as
// what its CRs are depends on what follows it. Returns the failure of a read
// (kInputCutShort where it ends early); the findings handed over until then
// stand.
int find_in_file(const TextRules& rules, const InputReader& read, uint64_t size, uint8_t* window,
                 size_t window_size, const FindingSink& sink);

// A file's findings as +w lists them: the first kFindingsShown, then how
// many more there are, so that a file of a million CR LF lines says so in a
// few lines.
constexpr size_t kFindingsShown = 20;

struct FileFindings {
  std::vector<Finding> shown;
  uint64_t more = 0;
};

void keep_finding(FileFindings* findings, const Finding& finding);

// The lines that list them, as compilers give theirs: PATH:LINE:COLUMN: what,
// or PATH:LINE: what where there is no column; then, where more were found,
// PATH: and N more findings. Each ends with a line end.
std::string finding_lines(const char* path, const FileFindings& findings);

#endif  // NORMALISER_FINDINGS_H_
