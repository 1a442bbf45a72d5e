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

// A fresh folder for one input's tree.
std::string new_folder() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/ec_fuzz.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  return std::filesystem::canonical(pattern).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  bool raw_lines = input.ConsumeBool();
  Pick pick = [&input](uint32_t count) {
    return input.ConsumeIntegralInRange<uint32_t>(0, count - 1);
  };
  EditorConfigTree tree = make_editorconfig_tree(pick, raw_lines);
  // The tree goes before any abort, which libFuzzer's exit would not clean.
  std::string top = new_folder();
  std::string differences = compare_with_library(top, tree);
  std::filesystem::remove_all(top);
  if (!differences.empty()) {
    std::fprintf(stderr, "editorconfig_resolver: the library answers otherwise\n%s",
                 differences.c_str());
    std::abort();
  }
  return 0;
}
