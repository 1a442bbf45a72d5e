// The talven driver: the usage text, then the run: its plan made from the
// arguments (plan.h), and one conversion cycle per job, in order.
#ifndef NORMALISER_DRIVER_H_
#define NORMALISER_DRIVER_H_

// `arguments[0]` is the program name. An argument whose entry in `file_names`
// is nonzero came from the wildcard expansion: it names a file, whatever it
// begins with, and is never an option or the usage request. Returns the run
// result: 0, 1, 4 or 8.
int run_talven(int count, const char* const* arguments, const char* file_names = nullptr);

// The whole talven process: command line, expansion, driver. Returns the exit code.
int talven_main(int argc, char** argv);

#endif  // NORMALISER_DRIVER_H_
