// Throughput of the text transform and the statistics count on generated
// text, in bytes of input per second, for the settings users run with.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "normaliser/transform.h"

namespace {

constexpr size_t kInputSize = size_t{16} << 20;

struct Input {
  const char* name;
  CorpusShape shape;
  bool crlf;
};

const Input kInputs[] = {
    {"source_crlf", CorpusShape::Source, true},      {"source_lf", CorpusShape::Source, false},
    {"tabbed_crlf", CorpusShape::TabIndented, true}, {"table_crlf", CorpusShape::Table, true},
    {"long_lines", CorpusShape::LongLines, true},    {"huge_line", CorpusShape::HugeLine, false},
};

struct Setting {
  const char* name;
  bool r, t, z;
};

// -t on its own is the defaults; "-r+t-z" is the other common set.
const Setting kSettings[] = {
    {"+r-t+z", true, false, true},
    {"-r-t-z", false, false, false},
    {"+r+t+z", true, true, true},
    {"-r+t-z", false, true, false},
};

const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void run_normalise_text(benchmark::State& state, const std::string* text, Setting s) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  for (auto _ : state) {
    TextBuffer out = normalise_text(bytes_of(*text), text->size(), counts, s.r, s.t, s.z);
    benchmark::DoNotOptimize(out.data.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The pass alone, into a buffer already in memory: what the transform costs
// without obtaining its output buffer.
void run_normalise_into(benchmark::State& state, const std::string* text, Setting s,
                        bool reference) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  std::vector<uint8_t> out(output_bound(text->size(), counts, s.z) + kOutputSlack, 0);
  for (auto _ : state) {
    size_t size =
        reference ? normalise_reference(bytes_of(*text), text->size(), s.r, s.t, s.z, out.data())
                  : normalise_into(bytes_of(*text), text->size(), s.r, s.t, s.z, out.data());
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The pass as the rewrite runs it: through two reused buffers of 1 MiB, each
// piece handed to a sink, with no output buffer of the file's size.
void run_normalise_stream(benchmark::State& state, const std::string* text, Setting s) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  constexpr size_t kBuffer = size_t{1} << 20;
  std::vector<uint8_t> buffers(2 * kBuffer, 0);
  uint64_t handed = 0;
  OutputSink sink = [&](uint64_t, const uint8_t*, size_t size) {
    handed += size;
    return 0;
  };
  for (auto _ : state) {
    StreamedText out = normalise_stream(bytes_of(*text), text->size(), counts, s.r, s.t, s.z,
                                        buffers.data(), buffers.data() + kBuffer, kBuffer, sink);
    benchmark::DoNotOptimize(out.size);
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(handed);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

void run_count_text(benchmark::State& state, const std::string* text) {
  for (auto _ : state) {
    TextCounts counts = count_text(bytes_of(*text), text->size());
    benchmark::DoNotOptimize(counts);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // --block_width=32 runs the pass that processors with AVX2 but not AVX-512
  // use, --block_width=16 the one of those with neither.
  size_t widest = SIZE_MAX;
  const std::string option = "--block_width=";
  if (argc > 1 && std::string(argv[1]).starts_with(option))
    widest = std::stoul(std::string(argv[1]).substr(option.size()));
  size_t width = use_block_width(widest);
  benchmark::AddCustomContext("blocks", std::to_string(width) + " bytes");
  std::vector<std::string> texts;
  texts.reserve(std::size(kInputs));
  for (const Input& input : kInputs)
    texts.push_back(make_corpus(input.shape, kInputSize, input.crlf));

  for (size_t i = 0; i < std::size(kInputs); ++i) {
    const std::string* text = &texts[i];
    std::string name = kInputs[i].name;
    for (const Setting& s : kSettings) {
      benchmark::RegisterBenchmark(("normalise_text/" + name + "/" + s.name).c_str(),
                                   run_normalise_text, text, s);
    }
    benchmark::RegisterBenchmark(("count_text/" + name).c_str(), run_count_text, text);
  }
  // The pass without obtaining its buffer, the pass as the rewrite streams
  // it, and the byte-at-a-time reference.
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    for (const Setting& s : kSettings) {
      benchmark::RegisterBenchmark(
          (std::string("normalise_into/") + kInputs[i].name + "/" + s.name).c_str(),
          run_normalise_into, &texts[i], s, false);
    }
  }
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    for (const Setting& s : kSettings) {
      benchmark::RegisterBenchmark(
          (std::string("normalise_stream/") + kInputs[i].name + "/" + s.name).c_str(),
          run_normalise_stream, &texts[i], s);
    }
  }
  for (const Setting& s : kSettings) {
    benchmark::RegisterBenchmark((std::string("normalise_reference/source_crlf/") + s.name).c_str(),
                                 run_normalise_into, &texts[0], s, true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
