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
  ReadOnly,       // read-only, and +f was not given
  Open,           // it could not be opened for reading, or is no regular file
  Changed,        // another program replaced, wrote, grew or cut it meanwhile
  Read,           // reading failed
  OpenOutput,     // no descriptor could be had to write it through
  RecoveryFound,  // a recovery copy from an interrupted run is there
  Write,          // writing the new contents failed; the old ones were put back
  Date,           // the date could not be put back
  Memory,         // not enough memory to convert it
};

// The facts of one file's conversion, as the cycle found them.
struct FileResult {
  FileOutcome outcome = FileOutcome::Converted;
  FileFailure failure = FileFailure::None;
  // The statistics line: the file was read, with these counts.
  bool read = false;
  uint64_t size = 0;
  TextCounts counts;
  // No recovery copy could be made (this error), so the file was rewritten
  // without one.
  int copy_error = 0;
  // The recovery copy's name, where one was made or found.
  std::string recovery;
  // After a failed write the old contents could not be put back either: the
  // recovery copy holds the only whole version.
  bool put_back_failed = false;
  int date_error = 0;
  // The recovery copy could not be removed (this error).
  int remove_error = 0;
};

// The run's reports so far.
struct RunReport {
  int result = 0;              // 0, 4 or 8, as the outcomes so far make it
  bool output_failed = false;  // a statistics line could not be written
};

// Writes the statistics line of `result`, once the file is read and before
// it is changed, so that a process ended meanwhile has said it.
void report_statistics(const char* operand, const FileResult& result, RunReport* report);

// Writes the messages `result` calls for about `operand` and notes its
// outcome in `report`. Returns the outcome.
FileOutcome report_file(const char* operand, const FileResult& result,
                        const CycleSettings& settings, RunReport* report);

// The run's exit code once it is over (or stopped): statistics lines that
// never arrived make it a failure, though the files themselves were converted.
int run_result(const RunReport& report);

#endif  // NORMALISER_REPORT_H_
