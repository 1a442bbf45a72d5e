// Regina for Windows notes Ctrl-C in a flag that its main loop reads between
// clauses, so nothing can leave the launcher's code by a jump: there is
// nothing to defer.
#include "host/interrupts.h"

namespace host {

void defer_interrupts() {}

void resume_interrupts() {}

}  // namespace host
