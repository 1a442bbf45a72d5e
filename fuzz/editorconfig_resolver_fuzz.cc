// Fuzzes the .editorconfig resolver against the reference library: the input
// chooses a small tree of .editorconfig files (with lines of its own bytes)
// and the paths to ask about, and every answer must be the library's. A
// difference aborts, and libFuzzer keeps the input that showed it.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/editorconfig_trees.h"

namespace {

// A folder of this process's own for the trees, made on the first input.
const std::string& scratch_folder() {
  static const std::string folder = [] {
    const char* base = std::getenv("TMPDIR");
    std::string pattern =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ec_fuzz.XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
      std::abort();
    std::atexit([] { std::filesystem::remove_all(scratch_folder()); });
    return std::filesystem::canonical(pattern).string();
  }();
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  bool raw_lines = input.ConsumeBool();
  Pick pick = [&input](uint32_t count) {
    return input.ConsumeIntegralInRange<uint32_t>(0, count - 1);
  };
  EditorConfigTree tree = make_editorconfig_tree(pick, raw_lines);
  std::string top = scratch_folder() + "/tree";
  std::string differences = compare_with_library(top, tree);
  std::filesystem::remove_all(top);
  if (!differences.empty()) {
    std::fprintf(stderr, "editorconfig_resolver: the library answers otherwise\n%s",
                 differences.c_str());
    std::abort();
  }
  return 0;
}
