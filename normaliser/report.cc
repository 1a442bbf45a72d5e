#include "normaliser/report.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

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

// The messages whose words need more than the operand, each written out.
void say_no_such_file(const Job& job, const FileResult&) {
  if (job.settings.quiet)
    return;
  if (std::strchr(job.operand, '*') != nullptr)
    say("No files match pattern \"%s\"\n", job.operand);
  else
    say("Error extracting directory info for %s\n", job.operand);
}

void say_recovery_copy(const Job& job, const FileResult& result) {
  // Found through the file's mark, the copy may be another user's.
  if (result.recovery_unreadable) {
    std::fprintf(stderr,
                 "File %s may be half-written by an interrupted conversion; its recovery copy "
                 "%s, which only user %u can read, holds the old contents.\n",
                 job.operand, result.recovery.c_str(),
                 static_cast<unsigned>(result.recovery_owner));
  } else if (result.recovery_marked && result.recovery_owner != host::current_user()) {
    std::fprintf(stderr,
                 "Recovery copy %s of user %u holds the contents of %s from an interrupted "
                 "conversion; compare them and remove it.\n",
                 result.recovery.c_str(), static_cast<unsigned>(result.recovery_owner),
                 job.operand);
  } else {
    say_recovery_found(result.recovery, job.operand);
  }
}

void say_write(const Job& job, const FileResult& result) {
  say("Error writing to file %s.\n", job.operand);
  // Only a second failure while undoing the first can leave the file with
  // neither contents; the user must hear of it, and where to find them.
  if (result.put_back_failed) {
    say("Unable to put the old contents back into %s; it may be damaged.\n", job.operand);
    if (!result.recovery.empty())
      say_recovery_found(result.recovery, job.operand);
  }
}

void say_date(const Job& job, const FileResult& result) {
  std::fprintf(stderr, "Unable to set date for %s, rc=%ld\n", job.operand,
               static_cast<long>(result.error));
}

void say_other_writer(const Job& job, const FileResult& result) {
  if (result.recovery.empty()) {
    say("Another program wrote to %s while it was being rewritten, so it may hold part of "
        "the new contents beside that program's changes; no recovery copy holds its old "
        "contents.\n",
        job.operand);
  } else {
    std::fprintf(stderr,
                 "Another program wrote to %s while it was being rewritten, so it may hold "
                 "part of the new contents beside that program's changes; its old contents "
                 "are kept in %s.\n",
                 job.operand, result.recovery.c_str());
  }
}

void say_no_copy(const Job& job, const FileResult& result) {
  std::fprintf(stderr,
               "No recovery copy of %s could be made beside it (%s) or in the private "
               "recovery folder (%s), and nothing is rewritten without one; it was left as "
               "it was (free room, or let this user write there).\n",
               job.operand, host::error_text(result.error).c_str(),
               host::error_text(result.private_copy_error).c_str());
}

void say_name_taken(const Job& job, const FileResult& result) {
  // Where the host gives no owner id (Windows), the owner is left out
  // rather than named as a made-up user 0.
  std::string owner;
  if (result.taken.status.owner_known)
    owner = " of user " + std::to_string(result.taken.status.owner);
  // A regular file there may be the copy an interrupted run by another
  // user left (the file then damaged): never to be removed unlooked-at.
  if (result.taken.may_be_copy) {
    std::fprintf(stderr,
                 "The name %s, which the recovery copy of %s needs, is taken by a file%s: "
                 "it may be the recovery copy of an interrupted conversion, and %s may be "
                 "damaged; the file was left as it was (compare them before removing it).\n",
                 result.taken.name.c_str(), job.operand, owner.c_str(), job.operand);
    return;
  }
  std::fprintf(stderr,
               "The name %s, which the recovery copy of %s needs, is taken by a %s%s; the "
               "file was left as it was.\n",
               result.taken.name.c_str(), job.operand, kind_text(result.taken.status.kind),
               owner.c_str());
}

void say_size_limit(const Job& job, const FileResult& result) {
  std::fprintf(stderr,
               "File %s or its new contents pass the file-size limit of %" PRIu64
               " bytes; it was left as it was.\n",
               job.operand, result.size_limit);
}

void say_editorconfig(const Job& job, const FileResult&) {
  const LookupFailure& lookup = *job.lookup_failure;
  if (lookup.line > 0) {
    std::fprintf(stderr, "Unable to read %s, line %d; %s was skipped.\n", lookup.file.c_str(),
                 lookup.line, job.operand);
  } else if (!lookup.file.empty()) {
    // One that is there but cannot be read: which, and why.
    std::fprintf(stderr, "Unable to read %s (%s); %s was skipped.\n", lookup.file.c_str(),
                 lookup.text.c_str(), job.operand);
  } else {
    std::fprintf(stderr, "Unable to read the .editorconfig of %s (%s); it was skipped.\n",
                 job.operand, lookup.text.c_str());
  }
}

void say_no_room(const Job& job, const FileResult& result) {
  std::fprintf(stderr,
               "%s would grow by %" PRIu64
               " bytes, which with the blocks that map them "
               "does not fit in the %" PRIu64 " bytes %s; it was left as it was.\n",
               job.operand, result.room.growth, result.room.free,
               result.room.memory
                   ? "that this run's memory cgroup leaves (its file system keeps files in "
                     "memory)"
                   : "free on its file system");
}

// What each failure says, in the order of FileFailure: a line with the
// operand for its one %s, or a routine for a message that needs more.
struct FailureMessage {
  FileFailure failure;
  const char* line;
  void (*write)(const Job& job, const FileResult& result);
};

constexpr FailureMessage kFailureMessages[] = {
    {FileFailure::None, nullptr, nullptr},
    {FileFailure::NoSuchFile, nullptr, say_no_such_file},
    {FileFailure::Folder, "%s is a folder; it was skipped.\n", nullptr},
    {FileFailure::OwnOutput, "%s is where this run's output goes; it was skipped.\n", nullptr},
    {FileFailure::Binary, "%s is a binary file; it was skipped (+b converts it).\n", nullptr},
    {FileFailure::Link, "%s is a symbolic link; it was skipped (-s follows it).\n", nullptr},
    {FileFailure::ReadOnly,
     "Error: file \"%s\" is readonly and force (-f) option is not specified.\n", nullptr},
    {FileFailure::Open, "Error opening %s\n", nullptr},
    {FileFailure::Changed, kChanged, nullptr},
    {FileFailure::Read, "Error reading %s\n", nullptr},
    {FileFailure::OpenOutput, "Unable to open for output %s.\n", nullptr},
    {FileFailure::RecoveryFound, nullptr, say_recovery_copy},
    {FileFailure::Write, nullptr, say_write},
    {FileFailure::Date, nullptr, say_date},
    {FileFailure::Memory, "Not enough memory to convert %s\n", nullptr},
    {FileFailure::OtherWriter, nullptr, say_other_writer},
    {FileFailure::AppendOnly, "File %s may only be appended to; it was left as it was.\n", nullptr},
    {FileFailure::RunningProgram, "File %s is a program that runs; it was left as it was.\n",
     nullptr},
    {FileFailure::DateRights,
     "Unable to put back the date of %s, which only its owner may set; it was left as it "
     "was (+d converts it with a new date).\n",
     nullptr},
    {FileFailure::SetIdRights,
     "Unable to put back the set-user-ID or set-group-ID bit of %s, which only its owner "
     "may set; it was left as it was.\n",
     nullptr},
    {FileFailure::NameTaken, nullptr, say_name_taken},
    {FileFailure::SizeLimit, nullptr, say_size_limit},
    {FileFailure::NoSpace,
     "Not enough free space to rewrite %s and put it back should that fail; it was left "
     "as it was.\n",
     nullptr},
    {FileFailure::NoRoom, nullptr, say_no_room},
    {FileFailure::NoCopy, nullptr, say_no_copy},
    {FileFailure::CrLineEnds,
     "%s should end its lines with a lone CR, as its .editorconfig says, which talven "
     "cannot write; it was skipped.\n",
     nullptr},
    {FileFailure::EditorConfig, nullptr, say_editorconfig},
    {FileFailure::UntrustedMark,
     "File %s carries a recovery mark that is not talven's (it asks for more than talven "
     "could have done, or cannot be read); nothing it asks was done, and the file, which may "
     "be half-written, was left as it was: check it, then remove the mark.\n",
     nullptr},
};

// Every failure up to the last has its row, in its place (a failure added
// after UntrustedMark moves this end).
constexpr bool messages_in_order() {
  size_t i = 0;
  for (const FailureMessage& message : kFailureMessages)
    if (static_cast<size_t>(message.failure) != i++)
      return false;
  return i == static_cast<size_t>(FileFailure::UntrustedMark) + 1;
}
static_assert(messages_in_order(), "kFailureMessages must follow FileFailure");

void write_failure(const Job& job, const FileResult& result) {
  const char* operand = job.operand;
  if (job.settings.quiet && skipped_by_design(result.failure))
    return;
  const FailureMessage& message = kFailureMessages[static_cast<size_t>(result.failure)];
  if (message.line != nullptr)
    say(message.line, operand);
  else if (message.write != nullptr)
    message.write(job, result);
  // A failure for want of descriptors, memory or the like says so: the
  // messages above do not tell it, but for the date's and the copy's, which
  // give the error themselves.
  // A write that met a full disk, a quota or the file-size limit says which.
  if (result.error != 0 &&
      (host::is_resource_error(result.error) ||
       (result.failure == FileFailure::Write && host::is_space_error(result.error))) &&
      result.failure != FileFailure::Date && result.failure != FileFailure::NoCopy)
    std::fprintf(stderr, "talven: %s: %s\n", operand, host::error_text(result.error).c_str());
}

}  // namespace

void report_lock_wait(const Job& job) {
  say("Another program holds a lock on %s; waiting until it lets go.\n", job.operand);
}

void report_unsupported_option(char letter) {
  std::fprintf(stderr, "Unsupported option \"%c\" ignored.", letter);
}

FileOutcome report_file(const Job& job, const FileResult& result, RunReport* report) {
  const char* operand = job.operand;
  if (!result.foreign_copy.empty()) {
    std::fprintf(stderr,
                 "File %s carries the recovery mark of another file, whose copy %s is still "
                 "there; the mark was left on it.\n",
                 operand, result.foreign_copy.c_str());
  }
  if (result.mode_restored)
    say("The permission bits of %s, left changed by an interrupted conversion, were put back.\n",
        operand);
  write_failure(job, result);
  // A copy left behind would stop the next run on this file.
  if (result.remove_error != 0) {
    std::fprintf(stderr, "Unable to remove recovery copy %s (%s)\n", result.recovery.c_str(),
                 host::error_text(result.remove_error).c_str());
  }
  // Where the rewrite failed or never began, the line before says what
  // became of the file.
  bool converted = result.failure == FileFailure::None;
  if (result.copy_gone == CopyGone::Removed && converted) {
    std::fprintf(stderr,
                 "Recovery copy %s was removed by another user or program while %s was being "
                 "converted; %s was converted all the same.\n",
                 result.recovery.c_str(), operand, operand);
  } else if (result.copy_gone == CopyGone::Removed) {
    std::fprintf(stderr,
                 "Recovery copy %s was removed by another user or program while %s was being "
                 "converted.\n",
                 result.recovery.c_str(), operand);
  } else if (result.copy_gone == CopyGone::Replaced && converted) {
    std::fprintf(stderr,
                 "Recovery copy %s was replaced by another file while %s was being converted; "
                 "%s was converted, and that file was left there.\n",
                 result.recovery.c_str(), operand, operand);
  } else if (result.copy_gone == CopyGone::Replaced) {
    std::fprintf(stderr,
                 "Recovery copy %s was replaced by another file while %s was being converted; "
                 "that file was left there.\n",
                 result.recovery.c_str(), operand);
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
      // Each finding line begins with the name, as a compiler's do: a CI
      // job's matcher finds the file in each, and the name alone would
      // only repeat it.
      if (!result.findings.shown.empty())
        std::fputs(finding_lines(operand, result.findings).c_str(), stdout);
      else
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
