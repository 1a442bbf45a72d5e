// What a .editorconfig lookup costs per file: 20,000 lookups of files one and
// five folders below a tree's only .editorconfig (a project's usual root
// file of eight sections, and one of two), the lookup alone and with the
// absolute name made first, as talven makes it for an operand. Each tree is
// made once and removed before the program ends.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "host/path.h"
#include "normaliser/editorconfig.h"

namespace {

constexpr int64_t kLookups = 20000;

// The root file, section by section: every lookup matches the file's path
// against each section's pattern, which the library compiles anew each time.
const char* const kSections[] = {
    "[*]\ncharset = utf-8\nend_of_line = lf\ninsert_final_newline = true\n"
    "trim_trailing_whitespace = true\n",
    "[*.{c,h,cc}]\nindent_style = space\nindent_size = 4\n",
    "[{Makefile,*.mk}]\nindent_style = tab\n",
    "[*.md]\ntrim_trailing_whitespace = false\n",
    "[*.{bat,cmd}]\nend_of_line = crlf\n",
    "[*.py]\nindent_size = 4\nmax_line_length = 100\n",
    "[{package.json,*.yml}]\nindent_size = 2\n",
    "[docs/**]\nindent_size = 3\n",
};

std::map<int64_t, std::string> trees;  // by the number of sections

void write_file(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0)
    std::abort();
}

// The tree whose root .editorconfig has the first `sections` sections.
const std::string& tree_of(int64_t sections) {
  std::string& tree = trees[sections];
  if (!tree.empty())
    return tree;
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/editorconfig_bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  tree = std::filesystem::canonical(pattern).string();
  std::string text = "root = true\n";
  for (int64_t i = 0; i < sections; ++i)
    text += std::string("\n") + kSections[i];
  write_file(tree + "/.editorconfig", text);
  return tree;
}

// A C file `depth` folders below the root of `tree`.
std::string file_at(const std::string& tree, int64_t depth) {
  std::string folder = tree;
  for (int64_t i = 1; i <= depth; ++i)
    folder += "/level" + std::to_string(i);
  std::filesystem::create_directories(folder);
  std::string file = folder + "/main.c";
  write_file(file, "int main(void) { return 0; }\n");
  return file;
}

// Arguments: the file's depth, the root file's sections.
void BM_LookUpProperties(benchmark::State& state) {
  std::string file = file_at(tree_of(state.range(1)), state.range(0));
  for (auto _ : state) {
    FileProperties properties;
    LookupFailure failure;
    if (look_up_properties(file.c_str(), &properties, &failure) != 0 ||
        properties.indent_columns != 4) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(properties);
  }
}

// From an operand relative to the current folder, as talven has it.
void BM_AbsolutePathAndLookUp(benchmark::State& state) {
  const std::string& tree = tree_of(state.range(1));
  std::string operand = std::filesystem::relative(file_at(tree, state.range(0)), tree).string();
  if (chdir(tree.c_str()) != 0)
    std::abort();
  for (auto _ : state) {
    std::string absolute;
    FileProperties properties;
    LookupFailure failure;
    if (host::absolute_path(operand.c_str(), &absolute) != 0 ||
        look_up_properties(absolute.c_str(), &properties, &failure) != 0 ||
        properties.indent_columns != 4) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(properties);
  }
}

void depths_and_sections(benchmark::internal::Benchmark* benchmark) {
  for (int64_t sections : {8, 2})
    for (int64_t depth : {1, 5})
      benchmark->Args({depth, sections});
  benchmark->ArgNames({"depth", "sections"})->Iterations(kLookups)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LookUpProperties)->Apply(depths_and_sections);
BENCHMARK(BM_AbsolutePathAndLookUp)->Apply(depths_and_sections);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [sections, tree] : trees)
    std::filesystem::remove_all(tree);
  return 0;
}
