// The resolver behind the command line the EditorConfig core tests drive:
//   editorconfig_core_command [-f NAME] [-b VERSION] FILE...
//   editorconfig_core_command -v | --version
// prints each FILE's properties as name=value lines, under a [FILE] line when
// there are several, and a failed lookup as the reference command does (its
// text, for a parse error ":LINE \"FILE\"", on standard error; status 1).
// A test tool: never installed.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "normaliser/editorconfig_resolver.h"

namespace {

void print_version(FILE* stream) {
  std::fprintf(stream, "EditorConfig resolver test tool Version %d.%d.%d\n",
               kEditorConfigVersion.major, kEditorConfigVersion.minor, kEditorConfigVersion.patch);
}

void print_usage(FILE* stream, const char* command) {
  std::fprintf(stream, "Usage: %s [-f NAME] [-b VERSION] FILE...\n", command);
}

// "-b 0.8.0": each part a number as atoi reads it; the parts not given stay
// 0, and 0.0.0 asks for the current version.
bool parse_version(const char* text, EditorConfigVersion* version) {
  int parts[3] = {0, 0, 0};
  int count = 0;
  std::string copy(text);
  for (char* part = std::strtok(copy.data(), "."); part != nullptr;
       part = std::strtok(nullptr, ".")) {
    if (count == 3)
      return false;
    parts[count++] = static_cast<int>(std::strtol(part, nullptr, 10));
  }
  if (parts[0] != 0 || parts[1] != 0 || parts[2] != 0)
    *version = {parts[0], parts[1], parts[2]};
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string file_name = ".editorconfig";
  EditorConfigVersion version;
  std::vector<const char*> files;
  for (int i = 1; i < argc; ++i) {
    if (!files.empty()) {
      files.push_back(argv[i]);
    } else if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
      print_version(stdout);
      return 0;
    } else if (std::strcmp(argv[i], "-h") == 0 || std::strcmp(argv[i], "--help") == 0) {
      print_version(stdout);
      print_usage(stdout, argv[0]);
      return 0;
    } else if (std::strcmp(argv[i], "-f") == 0 && i + 1 < argc) {
      file_name = argv[++i];
    } else if (std::strcmp(argv[i], "-b") == 0 && i + 1 < argc) {
      if (!parse_version(argv[++i], &version)) {
        std::fprintf(stderr, "Invalid version number: %s\n", argv[i]);
        return 1;
      }
    } else {
      files.push_back(argv[i]);
    }
  }
  if (files.empty()) {
    print_usage(stderr, argv[0]);
    return 1;
  }

  EditorConfigResolver resolver = make_editorconfig_resolver(file_name, version);
  for (const char* file : files) {
    if (files.size() > 1)
      std::printf("[%s]\n", file);
    const EditorConfigPairs* pairs = nullptr;
    EditorConfigError error;
    int code = look_up_editorconfig(&resolver, file, &pairs, &error);
    if (code != 0) {
      std::fputs(error.text.c_str(), stderr);
      if (code > 0)
        std::fprintf(stderr, ":%d \"%s\"", code, error.file.c_str());
      std::fputc('\n', stderr);
      return 1;
    }
    for (const EditorConfigPair& pair : *pairs)
      std::printf("%s=%s\n", pair.name.c_str(), pair.value.c_str());
  }
  return 0;
}
