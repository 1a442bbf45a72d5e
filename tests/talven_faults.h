// talven's phases for the fault layer (tests/faulty_file.h): the steps of its
// conversion cycle, by the names the cycle gives them ("make-copy"). A
// program linked with talven_faults.cc has the cycle tell the layer each
// step it enters, from start-up on.
#ifndef TESTS_TALVEN_FAULTS_H_
#define TESTS_TALVEN_FAULTS_H_

#include <string>

#include "normaliser/cycle.h"
#include "tests/faulty_file.h"

namespace faulty {

// The step named `name` ("write"); false when there is none.
bool step_named(const std::string& name, CycleStep* step);

}  // namespace faulty

#endif  // TESTS_TALVEN_FAULTS_H_
