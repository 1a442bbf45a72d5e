// The standard streams, and last-resort console output that needs no memory
// and no stdio buffers.
#ifndef HOST_CONSOLE_H_
#define HOST_CONSOLE_H_

#include <cstddef>

namespace host {

// Readies the console for the UTF-8 names the program prints. Whatever it
// changes is put back when the process ends, by return, exit or interrupt.
void prepare_console();

// Puts back at once what prepare_console changed, for a process about to end
// by a way that runs no exit handlers. Any thread may call it, more than once.
void restore_console();

// Opens the null device on each of standard input, output and error that is
// closed (a program started with >&-), so that no file the program opens
// later gets that number and takes the console's lines into it.
void open_missing_standard_streams();

// Makes a write to a standard output or error whose reader has gone (a pipe
// into head) fail instead of ending the program: the lines are lost, the
// files the program is writing are not.
void survive_closed_pipes();

// Writes `size` bytes to standard error exactly as given, with no line-end translation.
void write_error_raw(const char* text, size_t size);

}  // namespace host

#endif  // HOST_CONSOLE_H_
