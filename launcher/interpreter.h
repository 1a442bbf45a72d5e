// Every call into the Regina REXX interpreter goes through this one file: one
// entry point that runs a program from storage, one report function for the
// interpreter's failures, and the command environments registered from one table.
#ifndef LAUNCHER_INTERPRETER_H_
#define LAUNCHER_INTERPRETER_H_

#define INCL_RXSUBCOM
#define INCL_RXFUNC
#include <rexxsaa.h>

// Registers this launcher's command environments and its functions for the
// files of the run (launcher/run_files.h), then calls RexxStart with
// one argument string, `program_name`, the in-storage pair `instore`, the
// environment "CMD", call type RXCOMMAND and no system exits, and frees what
// the interpreter allocated for the pair and the result afterwards (the
// caller's own result area stays the caller's), and removes the files the
// run made that are left, however the program ended. Returns false, after a message
// on standard error, when the interpreter could not be prepared and so was
// never started; otherwise true, with RexxStart's value read as signed in
// `*start_value`.
bool run_stored_program(const char* program_name, RXSTRING* argument, RXSTRING instore[2],
                        short* return_code, RXSTRING* result, long* start_value);

#endif  // LAUNCHER_INTERPRETER_H_
