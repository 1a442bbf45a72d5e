// Throughput of the text transform and the statistics count on generated
// text, in bytes of input per second, for the rule sets users run with.
//
//   transform_bench [--blocks=avx512|avx2|sse2|word] [--rules=NAME[;NAME...]]
//                   [benchmark options]
//
// --blocks runs the pass in narrower blocks than the processor's widest (as a
// processor without AVX-512, or without AVX2, would); --rules measures the
// rule sets named (as in normaliser/named_rules.h) instead of the usual ones.
// Each benchmark is named pass/input/rules, the rules without blanks before a
// sign and with "_" before a word: --benchmark_filter='/table_crlf/\+r=t'.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "normaliser/named_rules.h"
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
  std::string name;  // as in a benchmark's name
  TextRules rules;
};

// -t on its own is the defaults; "-r +t -z" is the other common set. Then
// tabs kept (Makefiles), and the indentation alone rewritten at widths 4 and 8.
const char* const kUsualRules[] = {
    "+r -t +z",           "-r -t -z",           "+r +t +z",           "-r +t -z",
    "+r =t +z",           "-r =t -z",           "+r -t +z indent",    "+r +t +z indent",
    "+r -t +z indent w4", "+r +t +z indent w4", "-r +t -z indent w4",
};

// The name of a rule set in a benchmark's name: no blanks.
std::string bench_name(const std::string& rules) {
  std::string name;
  for (size_t i = 0; i < rules.size(); ++i) {
    if (rules[i] != ' ')
      name += rules[i];
    else if (i + 1 < rules.size() && rules[i + 1] != '+' && rules[i + 1] != '-' &&
             rules[i + 1] != '=')
      name += '_';
  }
  return name;
}

// The blocks by instruction set, as --blocks names them.
struct Blocks {
  const char* name;
  size_t width;
};
const Blocks kBlocks[] = {{"avx512", 64}, {"avx2", 32}, {"sse2", 16}, {"word", 8}};

const uint8_t* bytes_of(const std::string& text) {
  return reinterpret_cast<const uint8_t*>(text.data());
}

void run_normalise_text(benchmark::State& state, const std::string* text, const Setting* s) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  for (auto _ : state) {
    TextBuffer out = normalise_text(s->rules, bytes_of(*text), text->size(), counts);
    benchmark::DoNotOptimize(out.data.get());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The pass alone, into a buffer already in memory: what the transform costs
// without obtaining its output buffer.
void run_normalise_into(benchmark::State& state, const std::string* text, const Setting* s,
                        bool reference) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  std::vector<uint8_t> out(output_bound(s->rules, text->size(), counts) + kOutputSlack, 0);
  for (auto _ : state) {
    size_t size = reference
                      ? normalise_reference(s->rules, bytes_of(*text), text->size(), out.data())
                      : normalise_into(s->rules, bytes_of(*text), text->size(), out.data());
    benchmark::DoNotOptimize(size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->size()));
}

// The pass as the rewrite runs it: through two reused buffers of 1 MiB, each
// piece handed to a sink, with no output buffer of the file's size.
void run_normalise_stream(benchmark::State& state, const std::string* text, const Setting* s) {
  TextCounts counts = count_text(bytes_of(*text), text->size());
  constexpr size_t kBuffer = size_t{1} << 20;
  std::vector<uint8_t> buffers(2 * kBuffer, 0);
  uint64_t handed = 0;
  OutputSink sink = [&](uint64_t, const uint8_t*, size_t size) {
    handed += size;
    return 0;
  };
  for (auto _ : state) {
    StreamedText out = normalise_stream(s->rules, bytes_of(*text), text->size(), counts,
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
  size_t widest = SIZE_MAX;
  std::vector<std::string> rule_names(std::begin(kUsualRules), std::end(kUsualRules));
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--blocks=")) {
      std::string name = arg.substr(9);
      widest = 0;
      for (const Blocks& blocks : kBlocks) {
        if (name == blocks.name)
          widest = blocks.width;
      }
      if (widest == 0) {
        std::fprintf(stderr, "transform_bench: no blocks \"%s\"\n", name.c_str());
        return 2;
      }
    } else if (arg.starts_with("--block_width=")) {
      widest = std::stoul(arg.substr(14));
    } else if (arg.starts_with("--rules=")) {
      rule_names.clear();
      std::string names = arg.substr(8);
      for (size_t start = 0; start <= names.size();) {
        size_t end = std::min(names.find(';', start), names.size());
        rule_names.push_back(names.substr(start, end - start));
        start = end + 1;
      }
    } else {
      std::fprintf(stderr, "transform_bench: unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  std::vector<Setting> settings;
  for (const std::string& name : rule_names) {
    Setting setting{bench_name(name), {}};
    if (!parse_rules(name, &setting.rules)) {
      std::fprintf(stderr, "transform_bench: unknown rules \"%s\"\n", name.c_str());
      return 2;
    }
    settings.push_back(setting);
  }
  size_t width = use_block_width(widest);
  std::string blocks_name = std::to_string(width) + " bytes";
  for (const Blocks& blocks : kBlocks) {
    if (blocks.width == width)
      blocks_name = std::string(blocks.name) + ", " + blocks_name;
  }
  benchmark::AddCustomContext("blocks", blocks_name);
  std::vector<std::string> texts;
  texts.reserve(std::size(kInputs));
  for (const Input& input : kInputs)
    texts.push_back(make_corpus(input.shape, kInputSize, input.crlf));

  for (size_t i = 0; i < std::size(kInputs); ++i) {
    const std::string* text = &texts[i];
    std::string name = kInputs[i].name;
    for (const Setting& s : settings) {
      benchmark::RegisterBenchmark(("normalise_text/" + name + "/" + s.name).c_str(),
                                   run_normalise_text, text, &s);
    }
    benchmark::RegisterBenchmark(("count_text/" + name).c_str(), run_count_text, text);
  }
  // The pass without obtaining its buffer, the pass as the rewrite streams
  // it, and the byte-at-a-time reference.
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    for (const Setting& s : settings) {
      benchmark::RegisterBenchmark(
          (std::string("normalise_into/") + kInputs[i].name + "/" + s.name).c_str(),
          run_normalise_into, &texts[i], &s, false);
    }
  }
  for (size_t i = 0; i < std::size(kInputs); ++i) {
    for (const Setting& s : settings) {
      benchmark::RegisterBenchmark(
          (std::string("normalise_stream/") + kInputs[i].name + "/" + s.name).c_str(),
          run_normalise_stream, &texts[i], &s);
    }
  }
  for (const Setting& s : settings) {
    benchmark::RegisterBenchmark((std::string("normalise_reference/source_crlf/") + s.name).c_str(),
                                 run_normalise_into, &texts[0], &s, true);
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
