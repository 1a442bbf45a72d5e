#include "normaliser/driver.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "host/console.h"
#include "host/signals.h"
#include "normaliser/cycle.h"
#include "normaliser/lookahead.h"
#include "startup/result_codes.h"
#include "startup/startup.h"

namespace {

// The usage text, to standard error as the usage request shows it, or to
// standard output for --help.
void write_usage(const char* program_name, FILE* stream) {
  std::fputs("Syntax:\n", stream);
  std::fprintf(stream, "  %s [-r|+r] [-t|+t] [-z|+z] [-d|+d] [-f|+f] [-q] file...\n", program_name);
  std::fputs(
      "\n"
      "Description:\n"
      "  +r - Adds carriage control characters before every line feed\n"
      "  -r - Removes all carriage control characters\n"
      "  +t - Converts spaces to tabs where it will conserve space\n"
      "  -t - Converts tabs to spaces\n"
      "  +z - Ensures that there is a trailing EOF (control Z) character.\n"
      "  -z - Removes trailing EOF (control Z) characters.\n"
      "  -d - Preserves file changed date.\n"
      "  +d - Updates file changed date.\n"
      "  -f - no force (i.e., convert only writable files)\n"
      "  +f - Force (i.e., convert readonly files too)\n"
      "  -q - Quiet (e.g., no warnings on file not found)\n"
      "\n"
      "Defaults:\n"
      "  Lumo: +r -t +z -d -f\n"
      "  Pex:  -r +t -z -d -f\n"
      "\n"
      "Notes:\n"
      "  - do not run on binary files!\n"
      "  - carriage returns which do not preceed line feeds are discarded.\n"
      "  - trailing blanks are removed from lines.\n"
      "\n"
      "More options (defaults -b -k -l -e):\n"
      "  +b - Converts binary files too (a NUL byte, a UTF-16 or UTF-32 mark).\n"
      "  -b - Skips binary files.\n"
      "  +k - Keeps tabs and runs of blanks as they are (for Makefiles).\n"
      "  -k - Converts tabs as +t or -t says.\n"
      "  +l - Lists the files that would change and changes none (exit 1 if any).\n"
      "  -l - Converts the files.\n"
      "  +e - Follows each file's .editorconfig (line ends, trailing blanks,\n"
      "       final newline, indentation); no control-Z unless +z follows.\n"
      "  -e - Applies the options above to every file.\n"
      "  --help, --version (alone) - This text, or the version.\n",
      stream);
}

bool is_usage_request(const char* argument) {
  return argument[0] == '?' || std::strcmp(argument, kUsageSwitch) == 0;
}

bool is_option(const char* argument) {
  return argument[0] == '-' || argument[0] == '+';
}

}  // namespace

void apply_options(const char* argument, Options* options) {
  bool on = argument[0] == '+';
  for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
    switch (*letter) {
      case 'r':
        options->text.line_ends = on ? LineEnds::CrLf : LineEnds::Lf;
        break;
      case 't':
        options->t = on;
        break;
      case 'k':
        options->k = on;
        break;
      case 'b':
        options->run.b = on;
        break;
      case 'l':
        options->run.l = on;
        break;
      case 'z':
        options->text.end_of_file = on ? EndOfFile::Ensure : EndOfFile::Remove;
        options->z_after_e = options->e;
        break;
      case 'e':
        options->e = on;
        options->z_after_e = false;
        break;
      case 'd':
        options->run.d = on;
        break;
      case 'f':
        options->run.f = on;
        break;
      case 'q':
        options->run.q = true;  // quiet can only be switched on
        break;
      default:
        std::fprintf(stderr, "Unsupported option \"%c\" ignored.", *letter);
        break;
    }
  }
  options->text.tabs = options->k   ? TabRule::Keep
                       : options->t ? TabRule::Compress
                                    : TabRule::Expand;
}

int run(int count, const char* const* arguments, const char* file_names) {
  auto is_file_name = [file_names](int i) { return file_names != nullptr && file_names[i] != 0; };
  if (count < 2 || (is_usage_request(arguments[1]) && !is_file_name(1))) {
    write_usage(arguments[0], stderr);
    return kResultSkipped;
  }
  // The long forms every program answers, alone on the line; anywhere else
  // they are option letters as the rules above read them.
  if (count == 2 && !is_file_name(1) && std::strcmp(arguments[1], "--help") == 0) {
    write_usage(arguments[0], stdout);
    return std::fflush(stdout) == 0 ? kResultDone : kResultFailed;
  }
  if (count == 2 && !is_file_name(1) && std::strcmp(arguments[1], "--version") == 0) {
    std::fputs("talven " TALVEN_VERSION " (MIT licence)\n", stdout);
    return std::fflush(stdout) == 0 ? kResultDone : kResultFailed;
  }
  // The operands that +e governs, found from the letters alone: their
  // .editorconfig lookups are made ahead, on a second thread.
  std::vector<const char*> governed;
  bool e = false;
  for (int i = 1; i < count; ++i) {
    if (!is_option(arguments[i]) || is_file_name(i)) {
      if (e)
        governed.push_back(arguments[i]);
      continue;
    }
    for (const char* letter = arguments[i] + 1; *letter != '\0'; ++letter) {
      if (*letter == 'e')
        e = arguments[i][0] == '+';
    }
  }
  Lookahead* lookahead = governed.size() >= 2 ? start_lookahead(governed) : nullptr;
  size_t looked_up = 0;

  Options options;
  RunReport report;
  CycleResources resources;
  for (int i = 1; i < count; ++i) {
    if (is_option(arguments[i]) && !is_file_name(i)) {
      apply_options(arguments[i], &options);
      continue;
    }
    EditorConfigAnswer answer;
    bool ahead = options.e && lookahead != nullptr;
    if (ahead)
      answer = take_lookahead_answer(lookahead, looked_up++);
    FileResult result =
        convert_file(arguments[i], options, &resources, &report, ahead ? &answer : nullptr);
    // Listing changes nothing: a file that could not be read does not keep
    // the others from being looked at.
    if (report_file(arguments[i], result, options.run, &report) == FileOutcome::Stopped &&
        !options.run.l)
      break;
  }
  stop_lookahead(lookahead);
  end_cycles(&resources);
  return run_result(report);
}

int talven_main(int argc, char** argv) {
  host::prepare_console();
  host::survive_closed_pipes();     // a closed standard output is reported, not fatal
  host::survive_file_size_limit();  // a limit met is a failed write, told and undone
  StartupArguments arguments;
  if (!collect_arguments(argc, argv, "talven", StartupMode::SplitAndExpand, &arguments))
    return kResultFailed;
  return run(static_cast<int>(arguments.strings.size()), arguments.pointers.data(),
             arguments.file_names.data());
}
