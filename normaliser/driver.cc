#include "normaliser/driver.h"

#include <cstdio>
#include <cstring>

#include "host/console.h"
#include "host/signals.h"
#include "normaliser/cycle.h"
#include "normaliser/plan.h"
#include "normaliser/report.h"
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
      "More options (defaults -b -k -l -e -p -n -s -w):\n"
      "  +b - Converts binary files too (a NUL byte, a UTF-16 or UTF-32 mark).\n"
      "  -b - Skips binary files.\n"
      "  +k - Keeps tabs and runs of blanks as they are (for Makefiles).\n"
      "  -k - Converts tabs as +t or -t says.\n"
      "  +p - Preserves trailing blanks (Markdown hard breaks, empty last fields).\n"
      "  -p - Removes trailing blanks.\n"
      "  +n - Ends the last line with a line end (an empty file stays empty).\n"
      "  -n - Leaves the last line as it is.\n"
      "  +s - Skips operands that are symbolic links.\n"
      "  -s - Follows symbolic links.\n"
      "  +l - Lists the files that would change and changes none (exit 1 if any).\n"
      "  -l - Converts the files.\n"
      "  +w - With +l, lists each finding as PATH:LINE: what.\n"
      "  -w - With +l, lists the names alone.\n"
      "  +e - Follows each file's .editorconfig for what it sets (line ends,\n"
      "       trailing blanks, final newline, indentation, charset); for what it\n"
      "       does not set, a letter typed, else the file as it is.\n"
      "  -e - Applies the options above to every file.\n"
      "  --   - Every argument after it is a file name, even one beginning - or +.\n"
      "  --help, --version (alone) - This text, or the version.\n",
      stream);
}

bool is_usage_request(const char* argument) {
  return argument[0] == '?' || std::strcmp(argument, kUsageSwitch) == 0;
}

}  // namespace

int run_talven(int count, const char* const* arguments, const char* file_names) {
  auto is_file_name = [file_names](int i) { return file_names != nullptr && file_names[i] != 0; };
  if (count < 2 || (is_usage_request(arguments[1]) && !is_file_name(1))) {
    write_usage(arguments[0], stderr);
    return kResultUsage;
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
  Plan plan = make_plan(count, arguments, file_names);
  // Under +e each .editorconfig is read once for the whole run. A lookup
  // then costs a few microseconds, less than handing it to a second thread
  // would.
  EditorConfigLookups lookups;
  RunReport report;
  CycleResources resources;
  start_cycles(&resources);
  size_t said = 0;  // the unsupported letters said so far
  auto say_unsupported = [&plan, &said](size_t before) {
    for (; said < plan.unsupported.size() && plan.unsupported[said].before <= before; ++said)
      report_unsupported_option(plan.unsupported[said].letter);
  };
  size_t n = 0;
  for (; n < plan.jobs.size(); ++n) {
    say_unsupported(n);
    Job& job = plan.jobs[n];
    if (job.follow_editorconfig)
      look_up_rules(&job, &lookups);
    FileResult result = convert_file(job, &resources, &report);
    // Listing changes nothing: a file that could not be read does not keep
    // the others from being looked at.
    if (report_file(job, result, &report) == FileOutcome::Stopped && !job.settings.list_only)
      break;
  }
  if (n == plan.jobs.size())
    say_unsupported(n);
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
  return run_talven(static_cast<int>(arguments.strings.size()), arguments.pointers.data(),
                    arguments.file_names.data());
}
