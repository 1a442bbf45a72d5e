// Holding interrupts while a file is being rewritten, so that Ctrl-C, a
// hang-up or a terminate request never leaves a half-written file.
#ifndef HOST_SIGNALS_H_
#define HOST_SIGNALS_H_

namespace host {

// From here on, interrupt, quit, hang-up and terminate requests are kept
// pending, and a write past the process's file-size limit fails with an error
// instead of ending the process.
void hold_interrupts();

// Lets pending requests take effect as usual and puts back the file-size
// limit's usual action.
void release_interrupts();

}  // namespace host

#endif  // HOST_SIGNALS_H_
