// The conversion cycle: one file operand from status query to restored date.
#ifndef NORMALISER_CYCLE_H_
#define NORMALISER_CYCLE_H_

#include "normaliser/options.h"

// Converts the file `operand` names in place under `options`, writing the
// statistics line to standard output and every message to standard error.
FileOutcome convert_file(const char* operand, const Options& options);

#endif  // NORMALISER_CYCLE_H_
