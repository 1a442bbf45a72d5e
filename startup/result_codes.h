// The exit codes both programs share.
#ifndef STARTUP_RESULT_CODES_H_
#define STARTUP_RESULT_CODES_H_

constexpr int kResultDone = 0;
// talven +l: at least one file would change.
constexpr int kResultChanges = 1;
// talven: an operand was skipped.
constexpr int kResultSkipped = 4;
// talven: the usage text went to standard error (no operand, or ? first).
constexpr int kResultUsage = 4;
// talven: a file operation failed and the run stopped. vornik: the usage was
// wrong, or the stored program could not be obtained or started. Both: memory
// ran out at start-up.
constexpr int kResultFailed = 8;

#endif  // STARTUP_RESULT_CODES_H_
