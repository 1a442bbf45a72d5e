// The conversion cycle: one file operand from status query to restored date.
#ifndef NORMALISER_CYCLE_H_
#define NORMALISER_CYCLE_H_

#include "normaliser/options.h"

// Converts the file `operand` names in place under `options`, writing the
// statistics line to standard output and every message to standard error.
FileOutcome convert_file(const char* operand, const Options& options);

// True once a statistics line could not be written (a closed pipe, a full
// disk); the failure has then been reported on standard error.
bool standard_output_failed();

#endif  // NORMALISER_CYCLE_H_
