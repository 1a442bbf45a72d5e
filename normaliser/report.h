// What one file's conversion came to, and the one place that tells it: the
// statistics line on standard output, every message on standard error, and
// the run's result code.
#ifndef NORMALISER_REPORT_H_
#define NORMALISER_REPORT_H_

#include <cstdint>
#include <string>

#include "normaliser/options.h"
#include "normaliser/transform.h"

// Why a file was skipped or its conversion stopped.
enum class FileFailure {
  None,
  NoSuchFile,     // the operand names no file (a pattern that matched nothing)
  Folder,         // it is a folder (as a shell's * hands them over)
  OwnOutput,      // it is where this run's standard output or error goes
  Binary,         // it holds a NUL byte or begins with a UTF-16 or UTF-32 mark
  ReadOnly,       // read-only, and +f was not given
  Open,           // it could not be opened for reading, or is no regular file
  Changed,        // another program replaced, wrote, grew or cut it meanwhile
  Read,           // reading failed
  OpenOutput,     // no descriptor could be had to write it through
  RecoveryFound,  // a recovery copy from an interrupted run is there
  Write,          // writing the new contents failed; the old ones were put back
  Date,           // the date could not be put back
  Memory,         // not enough memory to convert it
  // Skipped before anything was written, each with its reason:
  AppendOnly,      // it may only be appended to
  RunningProgram,  // it is a program that runs
  DateRights,      // its date could not be put back: another user's file
  SetIdRights,     // its set-user-ID or set-group-ID bit could not be put back
  NameTaken,       // the recovery copy's name is taken by what is no copy
  SizeLimit,       // its old or new contents pass the file-size limit
  NoSpace,         // copy on write, and too little space to rewrite it and put it back
  NoCopy,          // no recovery copy anywhere, and too large to rewrite from memory
  CrLineEnds,      // its .editorconfig asks for line ends of a lone CR
  EditorConfig,    // its .editorconfig could not be read
};

// The facts of one file's conversion, as the cycle found them.
struct FileResult {
  FileOutcome outcome = FileOutcome::Converted;
  FileFailure failure = FileFailure::None;
  // The host's error behind an open, read or write that failed.
  int error = 0;
  // The statistics line: the file was read, with these counts.
  bool read = false;
  uint64_t size = 0;
  TextCounts counts;
  // No recovery copy could be made (this error); said where the file was
  // rewritten without one.
  int copy_error = 0;
  bool written = false;  // writing the new contents began
  // The new contents would equal the old ones, or would differ; neither
  // where the file was not read whole.
  bool unchanged = false;
  bool would_change = false;
  // The recovery copy's name, where one was made or found.
  std::string recovery;
  // After a failed write the old contents could not be put back either: the
  // recovery copy holds the only whole version.
  bool put_back_failed = false;
  int date_error = 0;
  // The recovery copy could not be removed (this error).
  int remove_error = 0;
  // What has the name a recovery copy needs, where it is no copy.
  std::string taken_name;
  const char* taken_kind = "";
  uint32_t taken_owner = 0;
  uint64_t size_limit = 0;  // the file-size limit the contents pass
  // The .editorconfig that could not be read: its name and line (0: the
  // library's own words in `editorconfig_text` say why).
  std::string editorconfig_file;
  int editorconfig_line = 0;
  std::string editorconfig_text;
};

// The run's reports so far.
struct RunReport {
  int result = 0;              // 0, 1, 4 or 8, as the outcomes so far make it
  bool output_failed = false;  // a statistics line could not be written
};

// Writes the statistics line of `result`, once the file is read and before
// it is changed, so that a process ended meanwhile has said it; nothing
// while the files that would change are only listed (+l).
void report_statistics(const char* operand, const FileResult& result, const CycleSettings& settings,
                       RunReport* report);

// Says that another program holds a lock on the file and that the run waits
// for it, once it has waited a while.
void report_lock_wait(const char* operand);

// Writes the messages `result` calls for about `operand`, and under +l its
// name when it would change, and notes its outcome in `report`: under +l a
// file that would change raises the result to 1 and a skipped one leaves it
// as it is. Returns the outcome.
FileOutcome report_file(const char* operand, const FileResult& result,
                        const CycleSettings& settings, RunReport* report);

// The run's exit code once it is over (or stopped): statistics lines that
// never arrived make it a failure, though the files themselves were converted.
int run_result(const RunReport& report);

#endif  // NORMALISER_REPORT_H_
