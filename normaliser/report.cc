#include "normaliser/report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "host/file.h"
#include "startup/result_codes.h"

namespace {

constexpr char kChanged[] =
    "File %s changed while it was being converted; it was left as it was.\n";
constexpr char kRecoveryFound[] =
    "Recovery copy %s holds the contents of %s from an interrupted conversion; compare them and "
    "remove it.\n";

void say(const char* format, const char* operand) {
  std::fprintf(stderr, format, operand);
}

void say_recovery_found(const std::string& recovery, const char* operand) {
  std::fprintf(stderr, kRecoveryFound, recovery.c_str(), operand);
}

// Flushes what went to standard output. A line that could not be written is
// said once; the run goes on and ends with 8.
void flush_output(RunReport* report) {
  if (std::fflush(stdout) != 0 && !report->output_failed) {
    report->output_failed = true;
    std::fprintf(stderr, "talven: error writing standard output: %s\n", std::strerror(errno));
  }
}

// The words for what has the name a recovery copy needs.
const char* kind_text(host::FileKind kind) {
  switch (kind) {
    case host::FileKind::Regular:
      return "file";
    case host::FileKind::Folder:
      return "folder";
    case host::FileKind::Link:
      return "symbolic link";
    case host::FileKind::Other:
      return "special file";
  }
  return "";
}

}  // namespace

// The statistics line goes out at once, so that it stands before any message
// about the same file when both streams lead to one place.
void report_statistics(const Job& job, uint64_t size, const TextCounts& counts, RunReport* report) {
  if (job.settings.list_only)
    return;
  std::printf("%s: size=%" PRIu64 " cr=%" PRIu64 " lf=%" PRIu64 " tab=%" PRIu64 " eof=%d\n",
              job.operand, size, counts.cr, counts.lf, counts.tab, counts.eof ? 1 : 0);
  flush_output(report);
}

namespace {

void write_failure(const Job& job, const FileResult& result) {
  const char* operand = job.operand;
  if (job.settings.quiet && skipped_by_design(result.failure))
    return;
  switch (result.failure) {
    case FileFailure::None:
      break;
    case FileFailure::NoSuchFile:
      if (job.settings.quiet)
        break;
      if (std::strchr(operand, '*') != nullptr)
        say("No files match pattern \"%s\"\n", operand);
      else
        say("Error extracting directory info for %s\n", operand);
      break;
    case FileFailure::Folder:
      say("%s is a folder; it was skipped.\n", operand);
      break;
    case FileFailure::OwnOutput:
      say("%s is where this run's output goes; it was skipped.\n", operand);
      break;
    case FileFailure::Binary:
      say("%s is a binary file; it was skipped (+b converts it).\n", operand);
      break;
    case FileFailure::Link:
      say("%s is a symbolic link; it was skipped (-s follows it).\n", operand);
      break;
    case FileFailure::ReadOnly:
      say("Error: file \"%s\" is readonly and force (-f) option is not specified.\n", operand);
      break;
    case FileFailure::Open:
      say("Error opening %s\n", operand);
      break;
    case FileFailure::Changed:
      say(kChanged, operand);
      break;
    case FileFailure::Read:
      say("Error reading %s\n", operand);
      break;
    case FileFailure::OpenOutput:
      say("Unable to open for output %s.\n", operand);
      break;
    case FileFailure::RecoveryFound:
      say_recovery_found(result.recovery, operand);
      break;
    case FileFailure::Write:
      say("Error writing to file %s.\n", operand);
      // Only a second failure while undoing the first can leave the file with
      // neither contents; the user must hear of it, and where to find them.
      if (result.put_back_failed) {
        say("Unable to put the old contents back into %s; it may be damaged.\n", operand);
        if (!result.recovery.empty())
          say_recovery_found(result.recovery, operand);
      }
      break;
    case FileFailure::Date:
      std::fprintf(stderr, "Unable to set date for %s, rc=%ld\n", operand,
                   static_cast<long>(result.error));
      break;
    case FileFailure::Memory:
      say("Not enough memory to convert %s\n", operand);
      break;
    case FileFailure::NoCopy:
      std::fprintf(stderr,
                   "No recovery copy of %s could be made (%s), and it is too large to rewrite "
                   "without one; it was left as it was.\n",
                   operand, host::error_text(result.error).c_str());
      break;
    case FileFailure::AppendOnly:
      say("File %s may only be appended to; it was left as it was.\n", operand);
      break;
    case FileFailure::RunningProgram:
      say("File %s is a program that runs; it was left as it was.\n", operand);
      break;
    case FileFailure::DateRights:
      say("Unable to put back the date of %s, which only its owner may set; it was left as it "
          "was (+d converts it with a new date).\n",
          operand);
      break;
    case FileFailure::SetIdRights:
      say("Unable to put back the set-user-ID or set-group-ID bit of %s, which only its owner "
          "may set; it was left as it was.\n",
          operand);
      break;
    case FileFailure::NameTaken:
      std::fprintf(stderr,
                   "The name %s, which the recovery copy of %s needs, is taken by a %s of user "
                   "%u; the file was left as it was.\n",
                   result.taken.name.c_str(), operand, kind_text(result.taken.status.kind),
                   static_cast<unsigned>(result.taken.status.owner));
      break;
    case FileFailure::SizeLimit:
      std::fprintf(stderr,
                   "File %s or its new contents pass the file-size limit of %" PRIu64
                   " bytes; it was left as it was.\n",
                   operand, result.size_limit);
      break;
    case FileFailure::CrLineEnds:
      say("%s should end its lines with a lone CR, as its .editorconfig says, which talven "
          "cannot write; it was skipped.\n",
          operand);
      break;
    case FileFailure::EditorConfig: {
      const LookupFailure& lookup = *job.lookup_failure;
      if (lookup.line > 0) {
        std::fprintf(stderr, "Unable to read %s, line %d; %s was skipped.\n", lookup.file.c_str(),
                     lookup.line, operand);
      } else {
        std::fprintf(stderr, "Unable to read the .editorconfig of %s (%s); it was skipped.\n",
                     operand, lookup.text.c_str());
      }
      break;
    }
    case FileFailure::NoSpace:
      say("Not enough free space to rewrite %s and put it back should that fail; it was left "
          "as it was.\n",
          operand);
      break;
  }
  // A failure for want of descriptors, memory or the like says so: the
  // messages above do not tell it, but for the date's and the copy's, which
  // give the error themselves.
  if (result.error != 0 && host::is_resource_error(result.error) &&
      result.failure != FileFailure::Date && result.failure != FileFailure::NoCopy)
    std::fprintf(stderr, "talven: %s: %s\n", operand, host::error_text(result.error).c_str());
}

}  // namespace

void report_lock_wait(const Job& job) {
  say("Another program holds a lock on %s; waiting until it lets go.\n", job.operand);
}

void report_unsupported_option(char letter) {
  std::fprintf(stderr, "Unsupported option \"%c\" ignored.\n", letter);
}

FileOutcome report_file(const Job& job, const FileResult& result, RunReport* report) {
  const char* operand = job.operand;
  if (result.copy_error != 0) {
    std::fprintf(stderr,
                 "No recovery copy of %s could be made (%s); it was rewritten without one.\n",
                 operand, host::error_text(result.copy_error).c_str());
  }
  write_failure(job, result);
  // A copy left behind would stop the next run on this file.
  if (result.remove_error != 0) {
    std::fprintf(stderr, "Unable to remove recovery copy %s (%s)\n", result.recovery.c_str(),
                 host::error_text(result.remove_error).c_str());
  }
  auto raise_to = [report](int code) {
    if (report->result < code)
      report->result = code;
  };
  switch (result.outcome) {
    case FileOutcome::Converted:
    case FileOutcome::Unchanged:
      break;
    case FileOutcome::WouldChange:
      std::printf("%s\n", operand);
      flush_output(report);
      raise_to(kResultChanges);
      break;
    case FileOutcome::Skipped:
      // What is never converted by design is no failure, in a check or a
      // conversion alike; a file a check could not look at fails it.
      if (skipped_by_design(result.failure))
        break;
      raise_to(job.settings.list_only ? kResultFailed : kResultSkipped);
      break;
    case FileOutcome::Stopped:
      report->result = kResultFailed;
      break;
  }
  return result.outcome;
}

int run_result(const RunReport& report) {
  return report.output_failed ? kResultFailed : report.result;
}
