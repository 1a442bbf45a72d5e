// Fuzzes the .editorconfig resolver against the reference library: the input
// chooses a small tree of .editorconfig files (with lines of its own bytes)
// and the paths to ask about, and every answer must be the library's. A
// difference aborts, and libFuzzer keeps the input that showed it.
//
// The tree never touches the disk: it lies under a folder that does not
// exist, the resolver reads it through its reader, and the library, which
// opens files with fopen alone, through the fopen below, which serves the
// tree's files from memory and says that nothing else under it or above it
// is there. So an input costs what the two lookups cost, not a tree written
// and removed.
#include <dlfcn.h>
#include <errno.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <stdio.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "tests/editorconfig_trees.h"

namespace {

// A top folder no real one can be mistaken for.
const char kTop[] = "/talven-fuzz-tree-in-memory";

// The current input's files, by absolute name.
std::map<std::string, std::string> files;

bool is_editorconfig(const char* path) {
  size_t length = std::strlen(path);
  return length >= 13 && std::strcmp(path + length - 13, ".editorconfig") == 0;
}

int read_from_memory(const std::string& name, std::string* bytes) {
  auto found = files.find(name);
  if (found == files.end())
    return kNoEditorConfig;
  *bytes = found->second;
  return 0;
}

}  // namespace

// The library's way to its files (see above); anything else is opened as
// ever.
extern "C" FILE* fopen(const char* path, const char* mode) {
  auto found = files.find(path);
  if (found != files.end()) {
    // fmemopen takes no empty buffer on every libc: an empty file is /dev/null.
    if (found->second.empty())
      path = "/dev/null";
    else
      return fmemopen(found->second.data(), found->second.size(), "r");
  } else if (std::strncmp(path, kTop, sizeof kTop - 1) == 0 || is_editorconfig(path)) {
    errno = ENOENT;
    return nullptr;
  }
  using Open = FILE* (*)(const char*, const char*);
  static Open real = reinterpret_cast<Open>(dlsym(RTLD_NEXT, "fopen"));
  return real(path, mode);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider input(data, size);
  bool raw_lines = input.ConsumeBool();
  Pick pick = [&input](uint32_t count) {
    return input.ConsumeIntegralInRange<uint32_t>(0, count - 1);
  };
  EditorConfigTree tree = make_editorconfig_tree(pick, raw_lines);
  files = tree_files(kTop, tree);
  std::string differences = compare_answers(kTop, tree, read_from_memory);
  files.clear();
  if (!differences.empty()) {
    std::fprintf(stderr, "editorconfig_resolver: the library answers otherwise\n%s",
                 differences.c_str());
    std::abort();
  }
  return 0;
}
