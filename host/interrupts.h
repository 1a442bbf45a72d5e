// Keeping interrupts out of the launcher's own code while the interpreter
// has called into it.
#ifndef HOST_INTERRUPTS_H_
#define HOST_INTERRUPTS_H_

namespace host {

// From here on, interrupt, hang-up and terminate requests wait. The REXX
// interpreter's handlers for them may leave by a long jump from wherever the
// process is, which in the launcher's code would skip its clean-up, lose
// track of a file it just made or leave a started program unwaited for.
void defer_interrupts();

// Lets the requests that came meanwhile reach the interpreter.
void resume_interrupts();

}  // namespace host

#endif  // HOST_INTERRUPTS_H_
