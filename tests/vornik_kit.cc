/*
 * Collects the names in one folder that begin with "QXTEMP.", unsorted, in the order the directory
 * listing gives them.
 */
#include "tests/vornik_kit.h"

#include <filesystem>

std::vector<std::string> temporaries_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    std::string name = entry.path().filename().string();
    // Searching back from position 0 checks only the start, so "QXTEMP.999" counts but
    // "old.QXTEMP.1" does not.
    if (name.rfind("QXTEMP.", 0) == 0)
      names.push_back(name);
  }
  return names;
}
