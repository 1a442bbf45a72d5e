#include "tests/talven_faults.h"

#include <iterator>

namespace faulty {

namespace {

const char* const kStepNames[] = {
#define TALVEN_STEP_NAME(value, name) name,
    CYCLE_STEPS(TALVEN_STEP_NAME)
#undef TALVEN_STEP_NAME
};

void enter_step(CycleStep step) {
  enter_phase(step);
}

// Before main, so that no test and no hooked run can miss it: the layer hears
// of every step, and counts a call outside them only before the first.
[[maybe_unused]] const bool kFollowingTheCycle = [] {
  name_phases(kStepNames, static_cast<int>(std::size(kStepNames)));
  observe_cycle_steps(enter_step);
  return true;
}();

}  // namespace

bool step_named(const std::string& name, CycleStep* step) {
  Phase phase;
  if (!phase_named(name, &phase))
    return false;
  *step = static_cast<CycleStep>(phase.number());
  return true;
}

}  // namespace faulty
