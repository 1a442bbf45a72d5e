// The run's settings, one file operand's job, and what came of it.
#ifndef NORMALISER_OPTIONS_H_
#define NORMALISER_OPTIONS_H_

#include <cstdint>

#include "normaliser/text_rules.h"

// What the conversion cycle itself does with a file, beside what the
// transform does to its text.
struct CycleSettings {
  bool update_date = false;     // +d: leave the date the rewrite gives; -d: put the old one back
  bool force = false;           // +f: convert read-only files too
  bool quiet = false;           // -q: no message for an operand that names no file, nor
                                // for a file skipped by design (skipped_by_design)
  bool convert_binary = false;  // +b: convert binary files too; -b: skip them
  bool list_only = false;       // +l: list the files that would change, and change none
  bool skip_links = false;      // +s: an operand that is a symbolic link is skipped
  bool list_findings = false;   // +w: with +l, each finding as PATH:LINE: what
};

// Which aspects of the text rules a letter typed so far has set. Under +e
// they are the fallback where the .editorconfig says nothing; an aspect
// nobody typed stays as the file has it.
struct TypedAspects {
  bool line_ends = false;        // +r, -r
  bool tabs = false;             // +t, -t, +k, -k
  bool trailing_blanks = false;  // +p, -p
  bool final_line_end = false;   // +n, -n
  bool end_of_file = false;      // +z, -z
};

// The options as typed so far: the letters +r/-r, +t/-t, +k/-k, +p/-p, +n/-n
// and +z/-z set the text rules, the others the cycle settings and +e.
struct Options {
  TextRules text;
  CycleSettings cycle;
  // +t/-t and +k/-k together make text.tabs: +k keeps tabs and blank runs,
  // otherwise +t compresses and -t expands.
  bool compress_tabs = false;
  bool keep_tabs = false;
  // +e: each file's .editorconfig lays its rules over the typed ones; where
  // it says nothing, `typed` tells which aspects a letter set.
  bool follow_editorconfig = false;
  TypedAspects typed;
};

enum class FileOutcome {
  Converted,    // rewritten with its new contents
  Unchanged,    // its new contents would be its old ones: left alone
  WouldChange,  // +l: it would change, and is listed
  Skipped,      // the run goes on; the result becomes at least 4 unless skipped_by_design
  Stopped,      // the run ends at once with 8
};

// Why a file was skipped or its conversion stopped.
enum class FileFailure {
  None,
  NoSuchFile,     // the operand names no file (a pattern that matched nothing)
  Folder,         // it is a folder (as a shell's * hands them over)
  OwnOutput,      // it is where this run's standard output or error goes
  Binary,         // it holds a NUL byte or begins with a UTF-16 or UTF-32 mark
  Link,           // +s: it is a symbolic link
  ReadOnly,       // read-only, and +f was not given
  Open,           // it could not be opened for reading, or is no regular file
  Changed,        // another program replaced, wrote, grew or cut it meanwhile
  Read,           // reading failed
  OpenOutput,     // no descriptor could be had to write it through
  RecoveryFound,  // a recovery copy from an interrupted run is there
  Write,          // writing the new contents failed; the old ones were put back
  Date,           // the date could not be put back
  Memory,         // not enough memory to convert it
  OtherWriter,    // another program wrote to it while it was rewritten: its copy stays
  // Skipped before anything was written, each with its reason:
  AppendOnly,      // it may only be appended to
  RunningProgram,  // it is a program that runs
  DateRights,      // its date could not be put back: another user's file
  SetIdRights,     // its set-user-ID or set-group-ID bit could not be put back
  NameTaken,       // the recovery copy's name is taken by what is no copy
  SizeLimit,       // its old or new contents pass the file-size limit
  NoSpace,         // copy on write, and too little space to rewrite it and put it back
  NoRoom,          // too little free space (or memory cgroup, on tmpfs) for it to grow
  NoCopy,          // no recovery copy anywhere, and none is rewritten without one
  CrLineEnds,      // its .editorconfig asks for line ends of a lone CR
  EditorConfig,    // its .editorconfig could not be read
  UntrustedMark,   // its recovery mark asks for more than talven could have done, or is no mark
};

// A file the run never converts by design (no text, its own output, a link
// under +s) is passed over as a tool that runs on every file of a tree must
// pass over it: no failure, and -q silences its line.
inline bool skipped_by_design(FileFailure failure) {
  return failure == FileFailure::Folder || failure == FileFailure::OwnOutput ||
         failure == FileFailure::Binary || failure == FileFailure::Link;
}

#endif  // NORMALISER_OPTIONS_H_
