// The conversion cycle: one file operand from status query to restored date.
#ifndef NORMALISER_CYCLE_H_
#define NORMALISER_CYCLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "host/write_behind.h"
#include "normaliser/plan.h"
#include "normaliser/recovery_copy.h"
#include "normaliser/report.h"

// The steps of one file's conversion, in the order the cycle takes them. A
// test's fault layer keys on them, so that what a failed host call means is
// told by the step it belongs to, not by where it falls among the others.
#define CYCLE_STEPS(X)                                                                      \
  X(FindFile, "find")             /* the status query by name */                            \
  X(OpenFile, "open")             /* opened for reading, and checked to be that file */     \
  X(LockFile, "lock")             /* opened for the rewrite and locked, the status again */ \
  X(LookForCopy, "look-for-copy") /* an earlier run's recovery copy */                      \
  X(ReadFile, "read")             /* read and counted; a copy without a name filled */      \
  X(MakeCopy, "make-copy")        /* limits met, then the recovery copy made whole */       \
  X(CheckFile, "check")           /* nobody has been at the file since it was read */       \
  X(WriteFile, "write")           /* the new contents written, truncated, dated, closed */  \
  X(PutBack, "put-back")          /* the old contents back after a failed write */          \
  X(RestoreAttributes, "restore-attributes")                                                \
  X(RemoveCopy, "remove-copy")                                                              \
  X(CloseFile, "close") /* the lock and the input closed */

enum class CycleStep {
#define CYCLE_STEP_ENUM(value, name) value,
  CYCLE_STEPS(CYCLE_STEP_ENUM)
#undef CYCLE_STEP_ENUM
};

// The step's name as tests spell it ("write").
const char* step_name(CycleStep step);

// From now on `observer` hears of each step as the cycle enters it; null
// for nobody. Calls made from then on, on any thread, belong to that step.
void observe_cycle_steps(void (*observer)(CycleStep step));

// What a run keeps from one file to the next, as zstd keeps its resources:
// the buffers the new contents go out through and the thread that writes
// them behind the pass. Each is made when a file first needs it.
struct CycleResources {
  std::unique_ptr<uint8_t[]> buffers;  // one, or two side by side
  size_t buffer_size = 0;              // of each
  size_t buffer_count = 0;
  std::unique_ptr<uint8_t[]> window;  // what a file too large for memory is read through
  host::WriteBehind writes;
  PrivateFolder private_folder;  // where copies go that cannot lie beside their file
  // The files standard output and standard error lead to.
  int output_count = 0;
  host::FileIdentity outputs[2];
};

// Takes what the run's cycles look at from the start: the identities of
// standard output and standard error, which no cycle converts.
void start_cycles(CycleResources* resources);

// Ends what the run's cycles made; their files are all closed by then.
void end_cycles(CycleResources* resources);

// Converts the file `job` names in place under its final rules and settings
// and tells what came of it, for report_file to say. What it says while it
// runs (its statistics line, a lock it waits for) goes to the reporter at once.
FileResult convert_file(const Job& job, CycleResources* resources, RunReport* report);

#endif  // NORMALISER_CYCLE_H_
