// Prints, for each name given, the absolute name talven would look it up by
// and what the .editorconfig files say about it, one line each:
//   NAME: ABSOLUTE end_of_line=lf indent_size=4 ...   (absent properties left out)
//   NAME: ABSOLUTE parse error in FILE line N
//   NAME: ABSOLUTE failed: TEXT
//   NAME: no absolute name: TEXT
// Exit code 0 when every lookup succeeded, else 1. tests/wine/editorconfig.sh
// runs it under Wine, where talven.exe cannot look anything up yet.
#include <cstdio>
#include <string>

#include "host/console.h"
#include "host/file.h"
#include "host/path.h"
#include "normaliser/editorconfig.h"
#include "startup/startup.h"

namespace {

std::string describe(const FileProperties& p) {
  std::string line;
  const char* eol[] = {"", "lf", "crlf", "cr"};
  const char* on[] = {"", "true", "false"};
  const char* style[] = {"", "tab", "space"};
  if (p.end_of_line != EndOfLine::Absent)
    line += std::string(" end_of_line=") + eol[static_cast<int>(p.end_of_line)];
  if (p.trim_trailing_whitespace != Switch::Absent)
    line += std::string(" trim_trailing_whitespace=") +
            on[static_cast<int>(p.trim_trailing_whitespace)];
  if (p.insert_final_newline != Switch::Absent)
    line += std::string(" insert_final_newline=") + on[static_cast<int>(p.insert_final_newline)];
  if (p.indent_style != IndentStyle::Absent)
    line += std::string(" indent_style=") + style[static_cast<int>(p.indent_style)];
  if (p.indent_size == IndentSize::Tab)
    line += " indent_size=tab";
  else if (p.indent_size == IndentSize::Columns)
    line += " indent_size=" + std::to_string(p.indent_columns);
  if (p.tab_width != 0)
    line += " tab_width=" + std::to_string(p.tab_width);
  return line.empty() ? " nothing" : line;
}

}  // namespace

int main(int argc, char** argv) {
  host::prepare_console();
  StartupArguments arguments;
  if (!collect_arguments(argc, argv, "editorconfig_probe", StartupMode::SplitOnly, &arguments))
    return 8;
  int result = 0;
  EditorConfigLookups lookups;
  for (size_t i = 1; i < arguments.strings.size(); ++i) {
    const std::string& name = arguments.strings[i];
    std::string absolute;
    int error = host::kept_path(name.c_str(), &absolute);
    if (error != 0) {
      std::printf("%s: no absolute name: %s\n", name.c_str(), host::error_text(error).c_str());
      result = 1;
      continue;
    }
    FileProperties properties;
    LookupFailure failure;
    int code = look_up_properties(&lookups, absolute.c_str(), &properties, &failure);
    if (code == 0) {
      std::printf("%s: %s%s\n", name.c_str(), absolute.c_str(), describe(properties).c_str());
    } else if (failure.line > 0) {
      std::printf("%s: %s parse error in %s line %d\n", name.c_str(), absolute.c_str(),
                  failure.file.c_str(), failure.line);
      result = 1;
    } else {
      std::printf("%s: %s failed: %s\n", name.c_str(), absolute.c_str(), failure.text.c_str());
      result = 1;
    }
  }
  return result;
}
