// The talven driver: usage text, option arguments in command-line order, and
// one conversion cycle per file operand.
#ifndef NORMALISER_DRIVER_H_
#define NORMALISER_DRIVER_H_

#include "normaliser/options.h"

// Applies one argument that begins with '+' or '-' to `options`.
void apply_options(const char* argument, Options* options);

// `arguments[0]` is the program name. Returns the run result: 0, 4 or 8.
int run(int count, const char* const* arguments);

#endif  // NORMALISER_DRIVER_H_
