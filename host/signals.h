// Holding interrupts while a file is being rewritten, so that Ctrl-C, a
// hang-up or a terminate request never leaves a half-written file.
#ifndef HOST_SIGNALS_H_
#define HOST_SIGNALS_H_

namespace host {

// From here on, every request that would end the process (interrupt, quit,
// hang-up, terminate, a broken pipe, user signals, timers, a CPU-time limit)
// is kept pending, and a write past the process's file-size limit fails with an error
// instead of ending the process.
void hold_interrupts();

// Lets pending requests take effect as usual and puts back the file-size
// limit's usual action.
void release_interrupts();

// A write to a closed pipe fails with an error instead of ending the process,
// so that the program can say so and finish its work.
void ignore_broken_pipes();

}  // namespace host

#endif  // HOST_SIGNALS_H_
