// What a .editorconfig lookup costs per file: 20,000 lookups of files one and
// five folders below a tree's only .editorconfig (a project's usual root
// file of eight sections, and one of two), the lookup alone and with the
// absolute name made first, as talven makes it for an operand, through the
// reference library (which keeps nothing between files) and through talven's
// own lookups. Each tree is made once and removed before the program ends.
//
// Then the library against talven's lookups on the two shapes real
// repositories have: a .NET project's 260-line file of 6 sections, mostly
// dotnet_* and csharp_* properties, and a small one of git's shape; 20,000
// different files in 200 folders, each looked up once, as a run meets them.
// The lookups are made anew at the start of each run of 20,000, so that their
// one reading and compiling of the file is in the figure.
#include <benchmark/benchmark.h>
#include <editorconfig/editorconfig.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "normaliser/editorconfig.h"
#include "normaliser/editorconfig_resolver.h"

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

// The reference library's answer for `absolute_path` as talven's properties:
// what talven did for each file before it had lookups of its own.
bool library_lookup(const char* absolute_path, FileProperties* properties) {
  *properties = FileProperties();
  editorconfig_handle handle = editorconfig_handle_init();
  int code = editorconfig_parse(absolute_path, handle);
  if (code == 0) {
    int count = editorconfig_handle_get_name_value_count(handle);
    for (int i = 0; i < count; ++i) {
      const char* name = nullptr;
      const char* value = nullptr;
      editorconfig_handle_get_name_value(handle, i, &name, &value);
      take_property(name, value, properties);
    }
  }
  editorconfig_handle_destroy(handle);
  return code == 0;
}

void write_file(const std::string& path, const std::string& text) {
  FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr || std::fputs(text.c_str(), file) < 0 || std::fclose(file) != 0)
    std::abort();
}

// A fresh folder under TMPDIR, removed at the end under `key`.
const std::string& new_tree(int64_t key) {
  std::string& tree = trees[key];
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/editorconfig_bench.XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr)
    std::abort();
  tree = std::filesystem::canonical(pattern).string();
  return tree;
}

// The tree whose root .editorconfig has the first `sections` sections.
const std::string& tree_of(int64_t sections) {
  if (trees.count(sections) != 0)
    return trees[sections];
  const std::string& tree = new_tree(sections);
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
void BM_LibraryLookUp(benchmark::State& state) {
  std::string file = file_at(tree_of(state.range(1)), state.range(0));
  for (auto _ : state) {
    FileProperties properties;
    if (!library_lookup(file.c_str(), &properties) || properties.indent_columns != 4) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(properties);
  }
}

void BM_LookUpProperties(benchmark::State& state) {
  std::string file = file_at(tree_of(state.range(1)), state.range(0));
  EditorConfigLookups lookups;
  for (auto _ : state) {
    FileProperties properties;
    LookupFailure failure;
    if (look_up_properties(&lookups, file.c_str(), &properties, &failure) != 0 ||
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
  EditorConfigLookups lookups;
  for (auto _ : state) {
    EditorConfigAnswer answer = look_up_operand(&lookups, operand.c_str());
    if (answer.code != 0 || answer.properties.indent_columns != 4) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(answer);
  }
}

void depths_and_sections(benchmark::internal::Benchmark* benchmark) {
  for (int64_t sections : {8, 2})
    for (int64_t depth : {1, 5})
      benchmark->Args({depth, sections});
  benchmark->ArgNames({"depth", "sections"})->Iterations(kLookups)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LibraryLookUp)->Apply(depths_and_sections);
BENCHMARK(BM_LookUpProperties)->Apply(depths_and_sections);
BENCHMARK(BM_AbsolutePathAndLookUp)->Apply(depths_and_sections);

// The .NET shape: [*], the C# and VB rules (most of the file), then four
// small sections; 260 lines with the comments and blank lines between.
std::string dotnet_editorconfig() {
  std::string text =
      "# Top-most EditorConfig file\nroot = true\n\n"
      "[*]\nindent_style = space\ncharset = utf-8\ntrim_trailing_whitespace = true\n"
      "insert_final_newline = true\n\n"
      "[*.{cs,vb}]\n";
  const char* const kRules[] = {
      "dotnet_style_qualification_for_", "dotnet_style_predefined_type_for_",
      "dotnet_naming_rule.rule_",        "dotnet_diagnostic.CA",
      "csharp_style_expression_bodied_", "csharp_space_after_",
      "csharp_new_line_before_"};
  const char* const kValues[] = {"false:suggestion", "true:warning", "none", "silent", "error"};
  // 10 lines above, 14 below.
  int lines = 10;
  for (int i = 0; lines < 260 - 14; ++i, ++lines) {
    if (i % 12 == 0) {
      text += "\n# " + std::string(kRules[(i / 12) % 7]) + "* settings\n";
      lines += 2;
    }
    text += std::string(kRules[i % 7]) + std::to_string(1000 + i) + " = " + kValues[i % 5] + "\n";
  }
  text +=
      "\n[*.cs]\nindent_size = 4\ncsharp_prefer_braces = true:warning\n"
      "csharp_style_namespace_declarations = file_scoped:warning\n"
      "\n[*.{csproj,props,targets,xml}]\nindent_size = 2\n"
      "\n[*.{json,yml,yaml}]\nindent_size = 2\n"
      "\n[*.md]\ntrim_trailing_whitespace = false\n";
  return text;
}

// git's shape: 20 lines, five sections, C sources indented by tabs.
const char kGitEditorConfig[] =
    "[*]\ncharset = utf-8\ninsert_final_newline = true\n\n"
    "# The settings for C (*.c and *.h) files are mirrored in .clang-format.\n"
    "[*.{c,h,sh,perl,pl,pm,txt}]\nindent_style = tab\ntab_width = 8\n\n"
    "[*.py]\nindent_style = space\nindent_size = 4\n\n"
    "[*.{asc,adoc}]\nindent_style = space\nindent_size = 2\n\n"
    "[*.{md}]\nindent_style = tab\n";

struct Shape {
  std::string tree;
  std::vector<std::string> files;
};

// The tree of a shape (0: .NET, 1: git's) and its 20,000 files.
const Shape& shape_of(int64_t which) {
  static std::map<int64_t, Shape> shapes;
  Shape& shape = shapes[which];
  if (!shape.tree.empty())
    return shape;
  shape.tree = new_tree(100 + which);
  write_file(shape.tree + "/.editorconfig",
             which == 0 ? dotnet_editorconfig() : std::string(kGitEditorConfig));
  const char* const kExtensions[] = {".cs", ".c", ".txt", ".md"};
  for (int64_t folder = 0; folder < 200; ++folder) {
    std::string path = shape.tree + "/src/module" + std::to_string(folder);
    std::filesystem::create_directories(path);
    for (int64_t file = 0; file < kLookups / 200; ++file)
      shape.files.push_back(path + "/file" + std::to_string(file) +
                            kExtensions[which == 0 ? file % 4 / 3 * 3 : 1 + file % 3]);
  }
  return shape;
}

// Arguments: the shape.
void BM_LibraryPerFile(benchmark::State& state) {
  const Shape& shape = shape_of(state.range(0));
  size_t next = 0;
  for (auto _ : state) {
    FileProperties properties;
    if (!library_lookup(shape.files[next++ % shape.files.size()].c_str(), &properties)) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(properties);
  }
}

// talven's lookups as a run makes them: the resolver, then the properties
// of each distinct answer made once.
void BM_LookupsPerFile(benchmark::State& state) {
  const Shape& shape = shape_of(state.range(0));
  size_t next = 0;
  EditorConfigLookups lookups;
  for (auto _ : state) {
    FileProperties properties;
    LookupFailure failure;
    if (look_up_properties(&lookups, shape.files[next++ % shape.files.size()].c_str(), &properties,
                           &failure) != 0) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(properties);
  }
}

// The resolver alone, without talven's properties of the pairs.
void BM_ResolverLookUpAlone(benchmark::State& state) {
  const Shape& shape = shape_of(state.range(0));
  size_t next = 0;
  EditorConfigResolver resolver = make_editorconfig_resolver();
  for (auto _ : state) {
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    if (look_up_editorconfig(&resolver, shape.files[next++ % shape.files.size()], &pairs, &error) !=
        0) {
      state.SkipWithError("the lookup failed");
      break;
    }
    benchmark::DoNotOptimize(pairs);
  }
}

void shapes(benchmark::internal::Benchmark* benchmark) {
  benchmark->Arg(0)->Arg(1)->ArgName("dotnet0_git1");
  benchmark->Iterations(kLookups)->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_LibraryPerFile)->Apply(shapes);
BENCHMARK(BM_LookupsPerFile)->Apply(shapes);
BENCHMARK(BM_ResolverLookUpAlone)->Apply(shapes);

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
