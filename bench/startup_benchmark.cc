// Start-up time against the number of files one pattern matches: the folder
// search alone, and the whole expansion with its sorting and prefixing.
// Each folder of empty files is made once per size, in an order that is not
// the sorted one, and removed before the program ends.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "host/directory.h"
#include "startup/startup.h"

namespace {

std::map<int64_t, std::string> folders;

const std::string& folder_of(int64_t count) {
  std::string& folder = folders[count];
  if (!folder.empty())
    return folder;
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/startup_benchmark.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  folder = pattern;
  // 7919 is prime and divides no power of ten, so this visits every number once.
  for (int64_t i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "/f%07lld.txt", static_cast<long long>(i * 7919 % count));
    int fd = open((folder + name).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0)
      std::abort();
    close(fd);
  }
  return folder;
}

void BM_FindFiles(benchmark::State& state) {
  std::string pattern = folder_of(state.range(0)) + "/*.txt";
  for (auto _ : state) {
    std::vector<std::string> names;
    if (host::find_files(pattern, &names) != 0 ||
        static_cast<int64_t>(names.size()) != state.range(0)) {
      state.SkipWithError("the search did not find every file");
      break;
    }
    benchmark::DoNotOptimize(names.data());
  }
}

void BM_ExpandOperands(benchmark::State& state) {
  std::vector<std::string> split = {"talven", "-q", folder_of(state.range(0)) + "/*.txt"};
  for (auto _ : state) {
    std::vector<std::string> arguments = expand_operands(split);
    if (static_cast<int64_t>(arguments.size()) != state.range(0) + 2) {
      state.SkipWithError("the expansion did not deliver every file");
      break;
    }
    benchmark::DoNotOptimize(arguments.data());
  }
}

BENCHMARK(BM_FindFiles)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExpandOperands)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [count, folder] : folders)
    std::filesystem::remove_all(folder);
  return 0;
}
