// The talven driver: usage text, option arguments in command-line order, and
// one conversion cycle per file operand.
#ifndef NORMALISER_DRIVER_H_
#define NORMALISER_DRIVER_H_

#include "normaliser/options.h"

// Applies one argument that begins with '+' or '-' to `options`.
void apply_options(const char* argument, Options* options);

// `arguments[0]` is the program name. An argument whose entry in `file_names`
// is nonzero came from the wildcard expansion: it names a file, whatever it
// begins with, and is never an option or the usage request. Returns the run
// result: 0, 4 or 8.
int run(int count, const char* const* arguments, const char* file_names = nullptr);

// The whole talven process: command line, expansion, driver. Returns the exit code.
int talven_main(int argc, char** argv);

#endif  // NORMALISER_DRIVER_H_
