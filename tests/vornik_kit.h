// vornik's test kit: what its runs leave in a folder.
#ifndef TESTS_VORNIK_KIT_H_
#define TESTS_VORNIK_KIT_H_

#include <string>
#include <vector>

#include "tests/e2e_support.h"

// The temporary files vornik makes (QXTEMP.nnn) in `folder`.
std::vector<std::string> temporaries_in(const std::string& folder);

// One exchange both the durability tests and the crash-state replay run: vek
// shows WS1 and WS2 with the object X; list 1 names WS1 and LS1, list 2 held
// "old"; afterwards list 1 names LS1 and list 2 WS2.
inline constexpr char kReport[] =
    "Global name X\n"
    "WS_ID KIND SEQ STATUS\n"
    "WS1 WS 1 INRU\n"
    "WS2 WS 2 INRU\n";
inline constexpr char kList1[] = "WS1\nLS1\n";
inline constexpr char kOldList2[] = "old\n";
inline constexpr char kNewList1[] = "LS1\n";
inline constexpr char kNewList2[] = "WS2\n";

#endif  // TESTS_VORNIK_KIT_H_
