// The one place that tells what a run does: the statistics lines and the
// names +l lists on standard output, every message on standard error, and
// the run's result code.
#ifndef NORMALISER_REPORT_H_
#define NORMALISER_REPORT_H_

#include <cstdint>
#include <string>

#include "normaliser/findings.h"
#include "normaliser/options.h"
#include "normaliser/plan.h"
#include "normaliser/recovery_copy.h"
#include "normaliser/transform.h"

enum class CopyGone { No, Removed, Replaced };

// The facts of one file's conversion that its messages need, as the cycle
// found them; what it said while it ran (its statistics line, a lock waited
// for) has gone out already.
struct FileResult {
  FileOutcome outcome = FileOutcome::Unchanged;
  FileFailure failure = FileFailure::None;
  // The host's error behind the failure: an open, read or write that failed,
  // the date that could not be set (Date), the copy that could not be made
  // beside the file (NoCopy).
  int error = 0;
  // NoCopy: why no copy could be made in the private folder either.
  int private_copy_error = 0;
  // The recovery copy's name, where one was made or found.
  std::string recovery;
  // The user whose copy it is, and whether this user may not read it (a
  // copy found through the file's mark).
  bool recovery_marked = false;
  uint32_t recovery_owner = 0;
  bool recovery_unreadable = false;
  // The copy another file's mark on this one names (said once).
  std::string foreign_copy;
  // The permission bits an interrupted run left were put back.
  bool mode_restored = false;
  // After a failed write the old contents could not be put back either: the
  // recovery copy holds the only whole version.
  bool put_back_failed = false;
  // The recovery copy could not be removed (this error).
  int remove_error = 0;
  // Someone else removed the recovery copy, or put another file under its
  // name, while the file was converted.
  CopyGone copy_gone = CopyGone::No;
  TakenName taken;          // NameTaken: what has the copy's name, where it is no copy
  uint64_t size_limit = 0;  // SizeLimit: the file-size limit the contents pass
  // +w: what would change in it and where, listed in place of its name.
  FileFindings findings;
  struct Room {
    uint64_t growth = 0;  // how many bytes the file would grow by
    uint64_t free = 0;    // how many it may
    bool memory = false;  // its file system keeps files in memory; the memory cgroup is the limit
  } room;                 // NoRoom
};

// The run's reports so far.
struct RunReport {
  int result = 0;              // 0, 1, 4 or 8, as the outcomes so far make it
  bool output_failed = false;  // a statistics line could not be written
};

// What a file's conversion says while it runs, as soon as it happens. The
// statistics line of `job`'s file, once it is read and before it is changed,
// so that a process ended meanwhile has said it; nothing while the files that
// would change are only listed (+l).
void report_statistics(const Job& job, uint64_t size, const TextCounts& counts, RunReport* report);

// Says that another program holds a lock on the file and that the run waits
// for it, once it has waited a while.
void report_lock_wait(const Job& job);

// Writes the messages `result` calls for about `job`'s file, and under +l its
// name when it would change (under +w its findings instead, where it has
// any), and notes its outcome in `report`. A file skipped by design (binary,
// a folder, the run's own output, a link under +s) leaves the result as it
// is, and under -q says nothing; any other skipped file raises it to 4, or
// under +l, where it could not be checked, to 8. Under +l one that would
// change raises it to 1. Returns the outcome.
FileOutcome report_file(const Job& job, const FileResult& result, RunReport* report);

// Says that an option letter is not supported and is ignored.
void report_unsupported_option(char letter);

// The run's exit code once it is over (or stopped): statistics lines that
// never arrived make it a failure, though the files themselves were converted.
int run_result(const RunReport& report);

#endif  // NORMALISER_REPORT_H_
