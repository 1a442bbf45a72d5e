// vornik: runs the REXX program stored in its own executable, with the
// operands joined into the program's one argument string, and ends with the
// program's result.
#ifndef LAUNCHER_LAUNCHER_H_
#define LAUNCHER_LAUNCHER_H_

// Where the stored program lies in the executable.
constexpr unsigned kProgramResourceType = 256;
constexpr unsigned kProgramResourceIdentifier = 2;

// The low 16 bits of `value`, read as a signed number: the exit code of an
// interpreter failure (-3 stays -3, 65537 gives 1, 32768 gives -32768).
short low_16_bits_signed(long value);

// The argument buffer: the argument string, at most 255 characters, and its NUL.
constexpr unsigned kArgumentBufferSize = 256;

// Joins operands 1 to count-1 into `buffer`, each followed by exactly one
// blank, and sets `*joined_length` to the length, trailing blank included.
// Returns false, with `*joined_length` the length the string would need, when
// that is more than 255: such a string is refused, never cut (a cut file name
// could name another file).
bool join_operands(int count, const char* const* operands, char (&buffer)[kArgumentBufferSize],
                   unsigned* joined_length);

// The main routine. `operands[0]` is the program name; the others are joined,
// each followed by one blank, into the argument string. Returns the exit code.
int launch(int count, const char* const* operands);

// The whole vornik process: command line, then launch. Returns the exit code.
int vornik_main(int argc, char** argv);

#endif  // LAUNCHER_LAUNCHER_H_
