// vornik's test kit: what its runs leave in a folder.
#ifndef TESTS_VORNIK_KIT_H_
#define TESTS_VORNIK_KIT_H_

#include <string>
#include <vector>

#include "tests/e2e_support.h"

// The temporary files vornik makes (QXTEMP.nnn) in `folder`.
std::vector<std::string> temporaries_in(const std::string& folder);

#endif  // TESTS_VORNIK_KIT_H_
