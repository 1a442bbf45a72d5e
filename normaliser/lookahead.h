// The .editorconfig lookups of a run's file operands, made on a second thread
// ahead of the conversions: the library keeps nothing between files, so each
// lookup costs about as much as converting a small file, and the two then
// overlap on two cores.
#ifndef NORMALISER_LOOKAHEAD_H_
#define NORMALISER_LOOKAHEAD_H_

#include <cstddef>
#include <vector>

#include "normaliser/editorconfig.h"

struct Lookahead;

// Starts looking up `operands` in order. Null where no second thread can be
// started: the caller then looks each one up itself.
Lookahead* start_lookahead(const std::vector<const char*>& operands);

// The answer for operands[n], waited for where it is not ready yet. Answers
// are taken in order, each once.
EditorConfigAnswer take_lookahead_answer(Lookahead* lookahead, size_t n);

// Ends the lookups, however far they got, and the thread.
void stop_lookahead(Lookahead* lookahead);

#endif  // NORMALISER_LOOKAHEAD_H_
