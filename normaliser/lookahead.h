// The .editorconfig lookups of a run's jobs under +e, made on a second thread
// ahead of the conversions: the library keeps nothing between files, so each
// lookup costs about as much as converting a small file, and the two then
// overlap on two cores.
#ifndef NORMALISER_LOOKAHEAD_H_
#define NORMALISER_LOOKAHEAD_H_

#include <cstddef>
#include <vector>

#include "normaliser/plan.h"

struct Lookahead;

// Starts making the rules of the jobs under +e final, in order (look_up_rules).
// Null where no second thread can be started: the caller then looks each one
// up itself.
Lookahead* start_lookahead(std::vector<Job>* jobs);

// Waits until the rules of jobs[n], a job under +e, are final. Jobs are
// waited for in order, each once.
void wait_for_rules(Lookahead* lookahead, size_t n);

// Ends the lookups, however far they got, and the thread.
void stop_lookahead(Lookahead* lookahead);

#endif  // NORMALISER_LOOKAHEAD_H_
