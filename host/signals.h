// Holding interrupts over a section that must not be cut short: a file half
// rewritten, a file made but not yet registered, two lists half replaced, a
// started program not yet waited for.
#ifndef HOST_SIGNALS_H_
#define HOST_SIGNALS_H_

namespace host {

// While one lives, every request that would end the process (interrupt,
// quit, hang-up, terminate, a broken pipe, user signals, timers, a CPU-time
// limit) is kept pending, and a write past the process's file-size limit
// fails with an error instead of ending the process. Holds nest: only the
// end of the outermost one lets the requests through, and they take effect
// as they would have: a handler the program or its interpreter installed
// runs, otherwise the process ends. A hold ends with its scope, on every
// path out of it, so none is ever left on by mistake.
struct [[nodiscard]] InterruptHold {
  InterruptHold();
  ~InterruptHold();
  InterruptHold(const InterruptHold&) = delete;
  InterruptHold& operator=(const InterruptHold&) = delete;
};

// A hold that is never let go: what the process does from here on is its
// ending, which no request may cut short.
void hold_interrupts_until_exit();

// From here on, a write past the process's file-size limit fails with an
// error instead of ending the process at once, for the whole run: the
// program can then say so and leave every file whole.
void survive_file_size_limit();
// From here on, every other request that would end the process and can be
// caught (quit, hang-up, user signals, timers, a CPU-time limit) is taken as
// an interrupt: it raises one, so that whatever handles interrupts (an
// interpreter's handler, which halts its program at the next clause) handles
// these too; and it survives the file-size limit as above. Called after the interpreter has put in
// its own handlers, it overrides those it put in for these requests. Programs started later get the
// default actions back (launcher/command-posix.cc). Windows has none of these requests: nothing to
// do there.
void take_endings_as_interrupts();

// True when an interrupt came during the present hold and waits for its
// release: a wait that polls (Windows) ends on it. POSIX: always false, a
// signal ends a wait there by itself.
bool interrupt_noted();

// Inside a hold, runs `wait(context)`, a call that blocks until another
// program lets it go, with interrupts let through: one that comes ends the
// wait (the call fails with EINTR) and is then kept pending like the others,
// to take effect at the outermost release. Windows: runs it as it is.
int wait_interruptibly(int (*wait)(void*), void* context);

}  // namespace host

#endif  // HOST_SIGNALS_H_
