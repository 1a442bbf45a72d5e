// The conversion cycle meeting a failure at every point where the host can
// fail. The host file services are the stand-in of faulty_file.cc: real POSIX
// calls, except the chosen call of the chosen step of the cycle, which fails
// at once or after moving half of its bytes. What a failure comes to is told
// by a table keyed by the step, so that it holds whatever order the calls
// within a step take. For every fault: the outcome and message, the
// statistics line, and a file that holds exactly its old or its new contents,
// keeps its inode and gets its permission bits and date back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "normaliser/cycle.h"
#include "normaliser/plan.h"
#include "normaliser/transform.h"
#include "tests/talven_faults.h"
#include "tests/talven_kit.h"

namespace {

using faulty::Call;
using faulty::Failure;
using faulty::Fault;

struct Scenario {
  const char* name;
  std::string old_contents;
  mode_t mode;
  const char* options;  // option arguments, as typed
};

std::string repeated(const std::string& line, int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += line;
  return text;
}

const Scenario kScenarios[] = {
    {"writable_file_grows", repeated("\tline  \n", 40), 0644, ""},
    {"forced_read_only_shrinks", repeated("line   \r\n", 40) + "\x1a", 0444, "+f -r -z"},
    {"forced_read_only_new_date", "\tx\n\tx\n\tx  \n", 0550, "+f +d"},
    {"empty_file", "", 0644, ""},
    {"output_of_zero_bytes", " \t\r \r", 0444, "+f -z"},
    // Rewritten in several blocks, so that a write fails part-way through.
    {"written_in_blocks", repeated("\tline  \n", 200000), 0644, ""},
};

Options parse_options(const char* text) {
  Options options;
  std::string all = text;
  size_t start = 0;
  while (start < all.size()) {
    size_t end = all.find(' ', start);
    if (end == std::string::npos)
      end = all.size();
    apply_options(all.substr(start, end - start).c_str(), &options);
    start = end + 1;
  }
  return options;
}

std::string new_contents(const std::string& old, const Options& o) {
  auto data = reinterpret_cast<const uint8_t*>(old.data());
  TextBuffer text = normalise_text(o.text, data, old.size(), count_text(data, old.size()));
  return std::string(reinterpret_cast<const char*>(text.data.get()), text.size);
}

// Contents compared without printing them: a difference between two large
// files, printed line by line, would take more memory than the machine has.
::testing::AssertionResult same_bytes(const std::string& now, const std::string& expected) {
  if (now == expected)
    return ::testing::AssertionSuccess();
  size_t at = 0;
  while (at < now.size() && at < expected.size() && now[at] == expected[at])
    ++at;
  return ::testing::AssertionFailure() << now.size() << " bytes where " << expected.size()
                                       << " were expected, the first difference at byte " << at;
}

struct CycleRun {
  FileOutcome outcome;
  std::string out;
  std::string err;
};

// What the file must look like after a run.
enum class Contents { Old, New, OldOrNewOrDamaged };

struct Expectation {
  FileOutcome outcome = FileOutcome::Converted;
  std::string err;
  bool statistics = true;
  Contents contents = Contents::New;
  bool old_date = true;    // checked only where the cycle promises it
  bool copy_left = false;  // the recovery copy stays, holding the old contents
};

std::string describe(const std::vector<Fault>& faults) {
  std::string text;
  for (const Fault& f : faults)
    text += faulty::describe(f) + "; ";
  return text.empty() ? "no fault" : text;
}

bool is_at(const Fault& fault, const faulty::CallRecord& call) {
  return call.step == fault.step && call.call == fault.call &&
         (call.nth == fault.nth || fault.nth == faulty::kEveryCall);
}

// A fault at the place of `call`, a call a run made.
Fault fault_at(const faulty::CallRecord& call, Failure failure) {
  return {*call.step, call.call, call.nth, failure};
}

// The row of `rows` for `call`: the one for its step and call, else the one
// for its step alone; null where there is none.
template <typename Row, size_t N>
const Row* row_for(const Row (&rows)[N], const faulty::CallRecord& call) {
  const Row* whole_step = nullptr;
  for (const Row& row : rows) {
    if (call.step != row.step)
      continue;
    if (row.call == call.call)
      return &row;
    if (!row.call && whole_step == nullptr)
      whole_step = &row;
  }
  return whole_step;
}

// What one failed host call comes to, as the user sees it.
enum class Result {
  NotFound,             // skipped: "Error extracting directory info for NAME"
  CannotOpen,           // "Error opening NAME"
  Changed,              // "File NAME changed while it was being converted; ..."
  CannotOpenForOutput,  // "Unable to open for output NAME."
  // A forced read-only file's first try is made again once the file is made
  // writable, and the file is converted; any other try: CannotOpenForOutput.
  FirstTryMadeAgain,
  CannotRead,  // "Error reading NAME"
  Unaffected,  // converted: the call's work is done another way, or not needed
  WriteFails,  // "Error writing to file NAME.", the old contents put back
  DateFails,   // "Unable to set date for NAME, rc=N", the new contents
  CopyStays,   // "Unable to remove recovery copy ...", the new contents
};

struct SingleFault {
  CycleStep step;
  std::optional<Call> call;  // none: every call of the step without a row of its own
  bool statistics;           // the statistics line comes first
  Result result;
};

// A single failed call, by the step it belongs to; by the call as well only
// where the calls of one step mean different things.
const SingleFault kSingleFaults[] = {
    {CycleStep::FindFile, {}, false, Result::NotFound},
    {CycleStep::OpenFile, Call::OpenForReading, false, Result::CannotOpen},
    // Which file was opened cannot be told: said as the failure it is.
    {CycleStep::OpenFile, Call::QueryOpenStatus, false, Result::CannotOpen},
    {CycleStep::LockFile, Call::OpenForRewrite, true, Result::FirstTryMadeAgain},
    // Met only where the first try failed for real: the second one fails too.
    {CycleStep::LockFile, Call::MakeWritable, true, Result::CannotOpenForOutput},
    {CycleStep::LockFile, Call::QueryOpenStatus, false, Result::CannotOpen},
    // No other run waits; bits not put back here are put back after the rewrite.
    {CycleStep::LockFile, {}, true, Result::Unaffected},
    // A copy the look missed is still found when the copy is named.
    {CycleStep::LookForCopy, {}, true, Result::Unaffected},
    {CycleStep::ReadFile, Call::ReadFully, false, Result::CannotRead},
    // The copy without a name: where it cannot be made or named, the copy is
    // made again under a name of its own; not cloned, it is copied inside the
    // kernel, else written from memory.
    {CycleStep::MakeCopy, Call::CreateUnnamedFile, true, Result::Unaffected},
    {CycleStep::MakeCopy, Call::NameFile, true, Result::Unaffected},
    {CycleStep::MakeCopy, Call::CloneContents, true, Result::Unaffected},
    {CycleStep::MakeCopy, Call::CopyContents, true, Result::Unaffected},
    // A copy that cannot be given to the file's owner stays the runner's.
    {CycleStep::MakeCopy, Call::SetOwner, true, Result::Unaffected},
    // Where no copy can be made beside the file, the private folder takes it.
    {CycleStep::MakeCopy, {}, true, Result::Unaffected},
    // A look that fails for its own reasons is no change of the file.
    {CycleStep::CheckFile, {}, true, Result::CannotOpen},
    // No descriptor to write through: nothing was written.
    {CycleStep::WriteFile, Call::DuplicateFile, true, Result::CannotOpenForOutput},
    {CycleStep::WriteFile, Call::SetLastWrite, true, Result::DateFails},
    // The looks around each write, for another program's writes: one that
    // fails tells nothing, and the rewrite goes on.
    {CycleStep::WriteFile, Call::QueryOpenStatus, true, Result::Unaffected},
    // A block, the cut to length, or the close, where data may not have
    // reached the file.
    {CycleStep::WriteFile, {}, true, Result::WriteFails},
    {CycleStep::RestoreAttributes, {}, true, Result::Unaffected},
    {CycleStep::RemoveCopy, {}, true, Result::CopyStays},
    {CycleStep::CloseFile, {}, true, Result::Unaffected},
};

// What a second failure, after a failed rewrite, comes to.
enum class Undo {
  PutBackFails,  // the put-back failed too: the user is sent to the recovery copy
  DateNotBack,
  Unaffected,
  CopyStays,  // the copy could not be removed
};

// What the file holds after both failures.
enum class Left {
  Old,
  New,
  // Old where the rewrite stored no byte; new where it stored all of them
  // and the put-back none; otherwise anything, counted as damaged.
  ByBothWrites,
};

struct SecondFault {
  CycleStep step;
  std::optional<Call> call;  // none: every call of the step without a row of its own
  Undo undo;
  Left left;
};

const SecondFault kSecondFaults[] = {
    // Had again only after the output's close failed: the new contents, whole, stay.
    {CycleStep::PutBack, Call::DuplicateFile, Undo::PutBackFails, Left::New},
    {CycleStep::PutBack, Call::RewriteContents, Undo::PutBackFails, Left::ByBothWrites},
    // A close can report data that never reached the file.
    {CycleStep::PutBack, Call::CloseFile, Undo::PutBackFails, Left::Old},
    {CycleStep::PutBack, Call::SetLastWrite, Undo::DateNotBack, Left::Old},
    {CycleStep::RestoreAttributes, {}, Undo::Unaffected, Left::Old},
    {CycleStep::RemoveCopy, {}, Undo::CopyStays, Left::Old},
    {CycleStep::CloseFile, {}, Undo::Unaffected, Left::Old},
};

class CycleFaults : public TempFolderTest {
 protected:
  void prepare(const Scenario& s) {
    unlink(file().c_str());
    unlink(recovery().c_str());
    write_bytes(file(), s.old_contents);
    chmod(file().c_str(), s.mode);
    set_old_date(file());
    struct stat st;
    stat(file().c_str(), &st);
    inode_ = st.st_ino;
  }

  std::string file() const { return path("text.txt"); }
  std::string recovery() const { return path(".text.txt.talven-recovery"); }
  std::string recovery_found() const {
    return "Recovery copy " + recovery() + " holds the contents of " + file() +
           " from an interrupted conversion; compare them and remove it.\n";
  }
  std::string changed() const {
    return "File " + file() + " changed while it was being converted; it was left as it was.\n";
  }

  // convert_file with standard output and standard error caught in files.
  CycleRun convert(const Options& options) {
    std::fflush(stdout);
    std::fflush(stderr);
    int saved_out = dup(1);
    int saved_err = dup(2);
    int out = open(path("stdout").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    int err = open(path("stderr").c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600);
    dup2(out, 1);
    dup2(err, 2);
    CycleRun run;
    std::string name = file();
    Job job = job_for(name.c_str(), options);
    CycleResources resources;
    start_cycles(&resources);
    RunReport report;
    run.outcome = report_file(job, convert_file(job, &resources, &report), &report);
    end_cycles(&resources);
    std::fflush(stdout);
    std::fflush(stderr);
    dup2(saved_out, 1);
    dup2(saved_err, 2);
    close(saved_out);
    close(saved_err);
    close(out);
    close(err);
    run.out = read_bytes(path("stdout"));
    run.err = read_bytes(path("stderr"));
    return run;
  }

  // Runs the cycle on a fresh copy of the scenario's file with `faults` armed
  // and checks the result; returns the host calls the cycle made. A fault
  // that no call met makes the run test nothing, and fails it. `host` stands
  // for what the host lacks: those faults are armed first, met or not.
  std::vector<faulty::CallRecord> run_and_check(const Scenario& s, const std::vector<Fault>& faults,
                                                const Expectation& expected,
                                                const std::vector<Fault>& host = {}) {
    SCOPED_TRACE(std::string(s.name) + ": " + describe(faults) +
                 (host.empty() ? "" : " (as the host: " + describe(host) + ")"));
    Options options = parse_options(s.options);
    prepare(s);
    std::vector<Fault> armed = host;
    armed.insert(armed.end(), faults.begin(), faults.end());
    faulty::arm(armed);
    CycleRun run = convert(options);
    std::vector<faulty::CallRecord> calls = faulty::calls_made();
    faulty::arm({});
    ++runs_;

    for (const Fault& fault : faults) {
      bool met = false;
      for (const faulty::CallRecord& call : calls)
        met = met || is_at(fault, call);
      EXPECT_TRUE(met) << "no call met " << faulty::describe(fault);
    }
    EXPECT_EQ(run.outcome, expected.outcome);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.out, expected.statistics ? statistics(file(), s.old_contents) : "");

    std::string now = read_bytes(file());
    std::string fresh = new_contents(s.old_contents, options);
    switch (expected.contents) {
      case Contents::Old:
        EXPECT_TRUE(same_bytes(now, s.old_contents)) << "old contents expected";
        break;
      case Contents::New:
        EXPECT_TRUE(same_bytes(now, fresh)) << "new contents expected";
        break;
      case Contents::OldOrNewOrDamaged:
        if (now != s.old_contents && now != fresh)
          ++damaged_;
        break;
    }
    if (expected.contents != Contents::OldOrNewOrDamaged && now != s.old_contents && now != fresh)
      ++lost_;

    if (expected.copy_left) {
      EXPECT_TRUE(same_bytes(read_bytes(recovery()), s.old_contents)) << "recovery copy";
      EXPECT_EQ(permission_bits(recovery()), 0600u) << "recovery copy";
    } else {
      EXPECT_FALSE(file_exists(recovery())) << "recovery copy left behind";
    }
    struct stat st;
    EXPECT_EQ(stat(file().c_str(), &st), 0);
    EXPECT_EQ(st.st_ino, inode_) << "the file lost its identity";
    EXPECT_EQ(st.st_mode & 07777, s.mode) << "permission bits";
    if (expected.old_date) {
      EXPECT_EQ(st.st_mtim.tv_sec, kOldSeconds) << "date";
      EXPECT_EQ(st.st_mtim.tv_nsec, kOldNanoseconds) << "date";
    }
    return calls;
  }

  // A fault-free run of the scenario (but for `host`, which stands for what
  // the host lacks), checked; its calls.
  std::vector<faulty::CallRecord> clean_run(const Scenario& s,
                                            const std::vector<Fault>& host = {}) {
    Expectation converted;
    converted.old_date = !parse_options(s.options).cycle.update_date;
    std::vector<faulty::CallRecord> calls = run_and_check(s, {}, converted, host);
    for (const faulty::CallRecord& call : calls) {
      EXPECT_TRUE(call.step.has_value()) << faulty::record_name(call) << " made outside every step";
    }
    return calls;
  }

  // What the single failure `fault`, in the row `row` of kSingleFaults,
  // comes to in the scenario.
  Expectation expect_single(const Scenario& s, const SingleFault& row, const Fault& fault) {
    Result result = row.result;
    if (result == Result::FirstTryMadeAgain) {
      bool read_only = (s.mode & S_IWUSR) == 0;
      result = read_only && fault.nth == 1 ? Result::Unaffected : Result::CannotOpenForOutput;
    }
    const std::string name = file();
    Expectation e;
    e.outcome = FileOutcome::Stopped;
    e.statistics = row.statistics;
    e.contents = Contents::Old;
    switch (result) {
      case Result::NotFound:
        e.outcome = FileOutcome::Skipped;
        e.err = "Error extracting directory info for " + name + "\n";
        break;
      case Result::CannotOpen:
        e.err = "Error opening " + name + "\n";
        break;
      case Result::Changed:
        e.err = changed();
        break;
      case Result::FirstTryMadeAgain:
      case Result::CannotOpenForOutput:
        e.err = "Unable to open for output " + name + ".\n";
        break;
      case Result::CannotRead:
        e.err = "Error reading " + name + "\n";
        break;
      case Result::Unaffected:
        e.outcome = FileOutcome::Converted;
        e.contents = Contents::New;
        break;
      case Result::WriteFails:
        e.err = "Error writing to file " + name + ".\n";
        break;
      case Result::DateFails:
        e.contents = Contents::New;
        e.err = "Unable to set date for " + name + ", rc=" + std::to_string(fault.error) + "\n";
        break;
      case Result::CopyStays:
        e.contents = Contents::New;
        e.err = "Unable to remove recovery copy " + recovery() + " (Input/output error)\n";
        e.copy_left = true;
        break;
    }
    // The old contents keep their date; the new ones get it back unless +d
    // asked for the rewrite's own, or it could not be set.
    e.old_date = e.contents == Contents::Old ||
                 (!parse_options(s.options).cycle.update_date && result != Result::DateFails);
    return e;
  }

  // What `second`, after the failed rewrite `first` (whose run is
  // `stopped`), comes to, by the row `row` of kSecondFaults.
  Expectation expect_second(const Expectation& stopped, const SecondFault& row, const Fault& first,
                            const Fault& second) {
    Expectation e = stopped;
    switch (row.undo) {
      case Undo::PutBackFails:
        // The recovery copy then holds the only whole old contents.
        e.err += "Unable to put the old contents back into " + file() + "; it may be damaged.\n" +
                 recovery_found();
        e.copy_left = true;
        break;
      case Undo::DateNotBack:
        e.old_date = false;
        break;
      case Undo::Unaffected:
        break;
      case Undo::CopyStays:
        e.err += "Unable to remove recovery copy " + recovery() + " (Input/output error)\n";
        e.copy_left = true;
        break;
    }
    // Whether the rewrite stored new bytes over the old ones before it failed.
    bool first_stored_bytes =
        first.call != Call::WriteAt || first.nth != 1 || first.failure == Failure::PartWay;
    switch (row.left) {
      case Left::Old:
        break;
      case Left::New:
        e.contents = Contents::New;
        break;
      case Left::ByBothWrites:
        if (!first_stored_bytes)
          e.contents = Contents::Old;
        else if (first.call == Call::CloseFile && second.failure == Failure::AtOnce)
          e.contents = Contents::New;
        else
          e.contents = Contents::OldOrNewOrDamaged;
        break;
    }
    if (e.contents != Contents::Old)
      e.old_date = false;
    return e;
  }

  ino_t inode_ = 0;
  int runs_ = 0;
  int lost_ = 0;
  int damaged_ = 0;
};

// Another program's edit of the first byte, its size kept, after which it puts
// the file's old dates back, as a tool that keeps dates does.
void edit_keeping_date(const std::string& name) {
  struct stat before;
  ASSERT_EQ(stat(name.c_str(), &before), 0);
  int fd = open(name.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, "X", 1, 0), 1);
  const struct timespec dates[2] = {before.st_atim, before.st_mtim};
  EXPECT_EQ(futimens(fd, dates), 0);
  close(fd);
}

// Each scenario runs twice: with files without a name, as here, and as on a
// host or file system that has none, where the copy is made from memory once
// the file is read.
TEST_F(CycleFaults, EveryHostCallFailingInTurn) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    for (bool unnamed_files : {true, false}) {
      SCOPED_TRACE(unnamed_files ? "with files without a name" : "without files without a name");
      std::vector<Fault> host;
      if (!unnamed_files)
        host.push_back({CycleStep::MakeCopy, Call::CreateUnnamedFile, 1});
      std::vector<faulty::CallRecord> clean = clean_run(s, host);
      ASSERT_FALSE(clean.empty());
      for (const faulty::CallRecord& call : clean) {
        SCOPED_TRACE("failing " + faulty::record_name(call));
        if (!call.step || (!host.empty() && is_at(host.front(), call)))
          continue;
        const SingleFault* row = row_for(kSingleFaults, call);
        if (row == nullptr) {
          ADD_FAILURE() << "no expectation for a failed " << faulty::record_name(call);
          continue;
        }
        for (Failure failure : {Failure::AtOnce, Failure::PartWay}) {
          SCOPED_TRACE(failure == Failure::AtOnce ? "at once" : "part-way");
          if (failure == Failure::PartWay && !faulty::moves_bytes(call.call))
            continue;
          Fault fault = fault_at(call, failure);
          run_and_check(s, {fault}, expect_single(s, *row, fault), host);
        }
      }
    }
  }
  std::printf("single faults injected: %d runs, files lost: %d\n", runs_, lost_);
  EXPECT_EQ(lost_, 0);
}

// The descriptor the new contents go through cannot be had: nothing was
// written, and the run says so rather than that the file changed.
// Where no copy can be made anywhere, neither beside the file nor in the
// private folder, nothing is rewritten without one: the file is left as it
// was, with one line that says why, and nothing written meanwhile.
TEST_F(CycleFaults, NoCopyAnywhereLeavesTheFileAsItWas) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Expectation e;
    e.outcome = FileOutcome::Skipped;
    e.contents = Contents::Old;
    if (new_contents(s.old_contents, parse_options(s.options)) == s.old_contents)
      continue;  // nothing to copy: the file needs no change
    e.err = "No recovery copy of " + file() +
            " could be made beside it (Input/output error) or in the private recovery folder "
            "(Input/output error), and nothing is rewritten without one; it was left as it was "
            "(free room, or let this user write there).\n";
    std::vector<faulty::CallRecord> calls =
        run_and_check(s,
                      {{CycleStep::MakeCopy, Call::CreateUnnamedFile, faulty::kEveryCall},
                       {CycleStep::MakeCopy, Call::CreateNewFile, faulty::kEveryCall}},
                      e);
    for (const faulty::CallRecord& call : calls) {
      EXPECT_NE(call.step, CycleStep::WriteFile) << faulty::record_name(call);
      EXPECT_NE(call.call, Call::WriteAt) << faulty::record_name(call);
    }
  }
}

// Another user or program removes the recovery copy (a sticky folder's owner
// may) after a rewrite that failed and was undone: the failure is said first,
// and the copy's line says only what became of the copy.
TEST_F(CycleFaults, ACopyRemovedByAnotherAfterAFailedWriteIsSaidAfterTheFailure) {
  const Scenario& s = kScenarios[0];
  prepare(s);
  faulty::arm({{CycleStep::WriteFile, Call::WriteAt, 1}});
  const std::string copy = recovery();
  faulty::before_each_call([copy](const faulty::CallRecord& call) {
    if (call.step == CycleStep::RemoveCopy && call.call == Call::RemoveFile)
      unlink(copy.c_str());
  });
  CycleRun run = convert(parse_options(s.options));
  faulty::arm({});
  EXPECT_EQ(run.outcome, FileOutcome::Stopped);
  EXPECT_EQ(run.err, "Error writing to file " + file() + ".\nRecovery copy " + copy +
                         " was removed by another user or program while " + file() +
                         " was being converted.\n");
  EXPECT_TRUE(same_bytes(read_bytes(file()), s.old_contents));
  EXPECT_FALSE(file_exists(copy));
}

TEST_F(CycleFaults, NoDescriptorToWriteThroughLeavesTheOldContents) {
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    Expectation e;
    e.outcome = FileOutcome::Stopped;
    e.err = "Unable to open for output " + file() + ".\n";
    e.contents = Contents::Old;
    run_and_check(s, {{CycleStep::WriteFile, Call::DuplicateFile, 1}}, e);
  }
}

// A failed rewrite or output close puts the old contents back; every call of
// that recovery, and of the steps after it, can fail as well. The run still
// stops with the write message and the permission bits come back. The
// contents stay old or new, except where both the rewrite and its put-back
// stored only part of their bytes: no in-place rewrite can undo that, and
// those cases are only counted.
TEST_F(CycleFaults, RecoveryFromAFailedRewriteFailingInTurn) {
  int cases = 0;
  for (const Scenario& s : kScenarios) {
    SCOPED_TRACE(s.name);
    // The write step's first, middle and last block, its cut to length and
    // its close.
    std::vector<faulty::CallRecord> clean = clean_run(s);
    int blocks = 0;
    for (const faulty::CallRecord& call : clean)
      blocks += call.step == CycleStep::WriteFile && call.call == Call::WriteAt;
    std::set<int> chosen;
    if (blocks > 0)
      chosen = {1, blocks / 2 + 1, blocks};
    std::vector<Fault> triggers;
    for (int block : chosen) {
      triggers.push_back({CycleStep::WriteFile, Call::WriteAt, block, Failure::AtOnce});
      triggers.push_back({CycleStep::WriteFile, Call::WriteAt, block, Failure::PartWay});
    }
    triggers.push_back({CycleStep::WriteFile, Call::TruncateFile, 1});
    triggers.push_back({CycleStep::WriteFile, Call::CloseFile, 1});
    for (const Fault& first : triggers) {
      SCOPED_TRACE("first " + faulty::describe(first));
      Expectation stopped;
      stopped.outcome = FileOutcome::Stopped;
      stopped.err = "Error writing to file " + file() + ".\n";
      stopped.contents = Contents::Old;
      std::vector<faulty::CallRecord> calls = run_and_check(s, {first}, stopped);
      // Every call after the failed one but the write step's own.
      size_t at = 0;
      while (at < calls.size() && !is_at(first, calls[at]))
        ++at;
      ASSERT_LT(at, calls.size());
      bool put_back = false;
      for (size_t i = at + 1; i < calls.size(); ++i) {
        SCOPED_TRACE("then " + faulty::record_name(calls[i]));
        if (calls[i].step == CycleStep::WriteFile)
          continue;
        put_back = put_back || calls[i].step == CycleStep::PutBack;
        const SecondFault* row = row_for(kSecondFaults, calls[i]);
        if (row == nullptr) {
          ADD_FAILURE() << "no expectation for a failed " << faulty::record_name(calls[i]);
          continue;
        }
        for (Failure failure : {Failure::AtOnce, Failure::PartWay}) {
          SCOPED_TRACE(failure == Failure::AtOnce ? "at once" : "part-way");
          if (failure == Failure::PartWay && !faulty::moves_bytes(calls[i].call))
            continue;
          Fault second = fault_at(calls[i], failure);
          run_and_check(s, {first, second}, expect_second(stopped, *row, first, second));
          ++cases;
        }
      }
      EXPECT_TRUE(put_back) << "no call put the old contents back";
    }
  }
  std::printf(
      "double faults injected: %d runs, files lost: %d, damaged by a failed write and a failed "
      "put-back together: %d\n",
      cases, lost_, damaged_);
  EXPECT_EQ(lost_, 0);
}

// A large file is converted and written by two threads, piece by piece, in an
// order that varies from run to run; a write that fails at once or part-way,
// the first, a middle or the last one the write step makes, whichever thread
// makes it, or every one of them, still puts the old contents back.
TEST_F(CycleFaults, AFailedWriteOnTwoThreads) {
  const Scenario s{"converted_on_two_threads", repeated("\tline  \r\n", 600000), 0644, ""};
  std::vector<faulty::CallRecord> clean = clean_run(s);
  int blocks = 0;
  for (const faulty::CallRecord& call : clean)
    blocks += call.step == CycleStep::WriteFile && call.call == Call::WriteAt;
  ASSERT_GT(blocks, 4);
  Expectation stopped;
  stopped.outcome = FileOutcome::Stopped;
  stopped.err = "Error writing to file " + file() + ".\n";
  stopped.contents = Contents::Old;
  for (int block : {1, blocks / 2, blocks, faulty::kEveryCall}) {
    SCOPED_TRACE(block == faulty::kEveryCall ? "every block" : "block " + std::to_string(block));
    for (Failure failure : {Failure::AtOnce, Failure::PartWay}) {
      SCOPED_TRACE(failure == Failure::AtOnce ? "at once" : "part-way");
      run_and_check(s, {{CycleStep::WriteFile, Call::WriteAt, block, failure}}, stopped);
    }
  }
  EXPECT_EQ(lost_, 0);
}

// A file large enough to be streamed is rewritten from its recovery copy: a
// write over the file that fails, a read of the copy that fails, at the first,
// a middle or the last block, puts the old contents back from the copy; where
// the kernel cannot copy them back, they are copied through memory.
TEST_F(CycleFaults, AStreamedFileIsPutBackFromItsCopy) {
  const Scenario s{"streamed", repeated("\tline  \r\n", 2000000), 0644, ""};
  std::vector<faulty::CallRecord> clean = clean_run(s);
  int blocks = 0, reads = 0;
  for (const faulty::CallRecord& call : clean) {
    blocks += call.step == CycleStep::WriteFile && call.call == Call::WriteAt;
    reads += call.step == CycleStep::WriteFile && call.call == Call::ReadAt;
  }
  ASSERT_GT(blocks, 4);
  ASSERT_GT(reads, 2);
  Expectation stopped;
  stopped.outcome = FileOutcome::Stopped;
  stopped.err = "Error writing to file " + file() + ".\n";
  stopped.contents = Contents::Old;
  for (int block : {1, blocks / 2, blocks}) {
    SCOPED_TRACE("block " + std::to_string(block));
    for (Failure failure : {Failure::AtOnce, Failure::PartWay})
      run_and_check(s, {{CycleStep::WriteFile, Call::WriteAt, block, failure}}, stopped);
    run_and_check(s,
                  {{CycleStep::WriteFile, Call::ReadAt, block * reads / blocks, Failure::AtOnce}},
                  stopped);
  }
  run_and_check(s,
                {{CycleStep::WriteFile, Call::WriteAt, blocks / 2, Failure::PartWay},
                 {CycleStep::PutBack, Call::CopyContents, faulty::kEveryCall, Failure::AtOnce}},
                stopped);
  // The copy made ahead, while the file is read, fails: it is made in its
  // own step instead, and the file converted.
  Expectation converted;
  for (Call call : {Call::CreateUnnamedFile, Call::CopyContents}) {
    SCOPED_TRACE(faulty::call_name(call));
    run_and_check(s, {{CycleStep::ReadFile, call, faulty::kEveryCall, Failure::AtOnce}}, converted);
  }
  EXPECT_EQ(lost_, 0);
}

// What another program's act before a call comes to.
enum class Act {
  Caught,    // nothing is written: "File NAME changed ..."; the other program's work stays
  Included,  // the cycle has not looked yet: the file is converted with the act in it
  // Caught where the step's look at what the act changed (the name, or the
  // status) is still to come; otherwise missed, the window the README admits:
  // the file that was opened is converted as it was read.
  CaughtByALaterLook,
  Missed,
};

struct ActingStep {
  CycleStep step;
  std::optional<Call> call;  // none: every call of the step without a row of its own
  Act swap;                  // the name given to another file
  Act edit;                  // the file written, grown or cut
};

// A new name is seen until the last look at the name; new contents until
// the status is taken under the lock, and are caught after it.
const ActingStep kActingSteps[] = {
    {CycleStep::OpenFile, {}, Act::Caught, Act::Included},
    {CycleStep::LockFile, {}, Act::Caught, Act::Included},
    {CycleStep::LookForCopy, {}, Act::Caught, Act::Caught},
    {CycleStep::ReadFile, {}, Act::Caught, Act::Caught},
    {CycleStep::MakeCopy, {}, Act::Caught, Act::Caught},
    {CycleStep::CheckFile, {}, Act::CaughtByALaterLook, Act::CaughtByALaterLook},
};

// Another program acting between two calls of the cycle, before each call
// from the open step to the check step, the last look before the first byte
// is written: renaming the file away and putting a link to another file in
// its place, saving a new version over it as an editor does, appending to it,
// cutting it short. The other program's work always survives: the cycle
// either converts the file with that work in it, or leaves everything as it
// was with a message. With files without a name and without.
TEST_F(CycleFaults, AnotherProgramActingAtEveryStep) {
  const Scenario& s = kScenarios[0];
  const Options options = parse_options(s.options);
  const std::string decoy = path("decoy");
  const std::string moved = path("moved.txt");

  enum class Action { LinkToDecoy, EditorSave, Append, Truncate, EditKeepingDate };
  struct Other {
    Action action;
    const char* name;
    bool swap;         // the name is given to another file
    Call look;         // the check step's call that sees the act
    std::string then;  // what the named file holds once the other program has acted
  };
  const std::string appended = s.old_contents + "appended line  \n";
  const std::string truncated = s.old_contents.substr(0, s.old_contents.size() / 2);
  const std::string edited = "X" + s.old_contents.substr(1);
  const Other kOthers[] = {
      // Renamed or unlinked, the file that was opened has a new change time.
      {Action::LinkToDecoy, "link to a decoy", true, Call::QueryOpenStatus, "DECOY  \n"},
      {Action::EditorSave, "editor's save", true, Call::QueryOpenStatus, "SAVED  \n"},
      {Action::Append, "append", false, Call::QueryOpenStatus, appended},
      {Action::Truncate, "truncate", false, Call::QueryOpenStatus, truncated},
      {Action::EditKeepingDate, "edit that puts the old date back", false, Call::QueryOpenStatus,
       edited},
  };

  int acts = 0;
  for (bool unnamed_files : {true, false}) {
    SCOPED_TRACE(unnamed_files ? "with files without a name" : "without files without a name");
    std::vector<Fault> host;
    if (!unnamed_files)
      host.push_back({CycleStep::MakeCopy, Call::CreateUnnamedFile, 1});
    const std::vector<faulty::CallRecord> clean = clean_run(s, host);
    for (const Other& other : kOthers) {
      SCOPED_TRACE(other.name);
      for (size_t at = 0; at < clean.size(); ++at) {
        const faulty::CallRecord& call = clean[at];
        SCOPED_TRACE("before " + faulty::record_name(call));
        if (!call.step || *call.step < CycleStep::OpenFile || *call.step > CycleStep::CheckFile)
          continue;
        const ActingStep* row = row_for(kActingSteps, call);
        if (row == nullptr) {
          ADD_FAILURE() << "no expectation for an act before " << faulty::record_name(call);
          continue;
        }
        prepare(s);
        unlink(moved.c_str());
        unlink(decoy.c_str());
        write_bytes(decoy, "DECOY  \n");
        chmod(decoy.c_str(), 0600);
        faulty::arm(host);
        bool acted = false;
        faulty::before_each_call([&](const faulty::CallRecord& next) {
          if (!(next == call))
            return;
          acted = true;
          switch (other.action) {
            case Action::LinkToDecoy:
              rename(file().c_str(), moved.c_str());
              symlink(decoy.c_str(), file().c_str());
              break;
            case Action::EditorSave:
              write_bytes(path("saved.tmp"), other.then);
              rename(path("saved.tmp").c_str(), file().c_str());
              break;
            case Action::Append: {
              int fd = open(file().c_str(), O_WRONLY | O_APPEND);
              EXPECT_EQ(write(fd, "appended line  \n", 16), 16);
              close(fd);
              break;
            }
            case Action::Truncate:
              EXPECT_EQ(truncate(file().c_str(), static_cast<off_t>(truncated.size())), 0);
              break;
            case Action::EditKeepingDate:
              edit_keeping_date(file());
              break;
          }
        });
        CycleRun run = convert(options);
        faulty::arm({});
        ++acts;

        EXPECT_TRUE(acted) << "the cycle never made that call";
        Act act = other.swap ? row->swap : row->edit;
        // Writing the mark moves the change time; the looks before and after
        // it (the step's first and second status) catch every change but an
        // edit of the same size made between them that puts the date back.
        if (other.action == Action::EditKeepingDate && *call.step == CycleStep::MakeCopy &&
            (call.call == Call::QueryBirth || call.call == Call::WriteMark ||
             (call.call == Call::QueryOpenStatus && call.nth == 2)))
          act = Act::Missed;
        if (act == Act::CaughtByALaterLook) {
          act = Act::Missed;
          for (size_t later = at; later < clean.size() && clean[later].step == call.step; ++later) {
            if (clean[later].call == other.look)
              act = Act::Caught;
          }
        }
        switch (act) {
          case Act::Caught:
            EXPECT_EQ(run.outcome, FileOutcome::Stopped);
            EXPECT_EQ(run.err, changed());
            EXPECT_EQ(read_bytes(file()), other.then);
            break;
          case Act::Included:
            EXPECT_EQ(run.outcome, FileOutcome::Converted);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_bytes(file()), new_contents(other.then, options));
            break;
          case Act::CaughtByALaterLook:
          case Act::Missed:
            EXPECT_EQ(run.outcome, FileOutcome::Converted);
            EXPECT_EQ(run.err, "");
            EXPECT_EQ(read_bytes(file()),
                      other.swap ? other.then : new_contents(s.old_contents, options));
            break;
        }
        EXPECT_FALSE(file_exists(recovery())) << "recovery copy left behind";
        EXPECT_EQ(read_bytes(decoy), "DECOY  \n");
        EXPECT_EQ(permission_bits(decoy), 0600u);
        if (other.action == Action::LinkToDecoy) {
          // The file that was opened is converted or left whole.
          EXPECT_EQ(read_bytes(moved),
                    act == Act::Caught ? s.old_contents : new_contents(s.old_contents, options));
        }
      }
    }
  }
  std::printf("another program acted at %d calls\n", acts);
}

// Another program acting while the file is rewritten: before each call from
// the first write to the last look, it appends a line, cuts the file short or
// edits it and puts its old date back. The run notices it before it reports
// success: it stops, keeps the recovery copy with the old contents, writes
// no more and says so. The one moment left is between a change of the run's
// own and its look right after it, where an edit of the same size that puts
// the date back goes unseen: there the file is converted.
TEST_F(CycleFaults, AnotherProgramWritingDuringTheRewrite) {
  enum class Action { Append, Truncate, EditKeepingDate };
  struct Other {
    Action action;
    const char* name;
  };
  const Other kOthers[] = {
      {Action::Append, "append"},
      {Action::Truncate, "truncate"},
      {Action::EditKeepingDate, "edit that puts the old date back"},
  };
  auto other_wrote = [&] {
    return "Another program wrote to " + file() +
           " while it was being rewritten, so it may hold part of the new contents beside that "
           "program's changes; its old contents are kept in " +
           recovery() + ".\n";
  };
  // A small file written in one request, and one written in blocks by a
  // second thread.
  for (const Scenario* s : {&kScenarios[0], &kScenarios[5]}) {
    SCOPED_TRACE(s->name);
    const Options options = parse_options(s->options);
    const std::vector<faulty::CallRecord> clean = clean_run(*s, {});
    int acted_at = 0;
    for (const Other& other : kOthers) {
      SCOPED_TRACE(other.name);
      for (size_t at = 0; at < clean.size(); ++at) {
        const faulty::CallRecord& call = clean[at];
        if (!call.step ||
            (*call.step != CycleStep::WriteFile && *call.step != CycleStep::RestoreAttributes))
          continue;
        SCOPED_TRACE("before " + faulty::record_name(call));
        // The look right after a change of the run's own.
        // Within a change of the run's own: after the look before it, up to
        // the look right after it.
        auto is_change = [](Call c) {
          return c == Call::WriteAt || c == Call::TruncateFile || c == Call::SetLastWrite ||
                 c == Call::RestoreAttributes;
        };
        bool in_the_moment = is_change(call.call) || (call.call == Call::QueryOpenStatus &&
                                                      at > 0 && is_change(clean[at - 1].call));
        prepare(*s);
        faulty::arm({});
        bool acted = false;
        faulty::before_each_call([&](const faulty::CallRecord& next) {
          if (!(next == call) || acted)
            return;
          acted = true;
          switch (other.action) {
            case Action::Append: {
              int fd = open(file().c_str(), O_WRONLY | O_APPEND);
              EXPECT_EQ(write(fd, "appended line  \n", 16), 16);
              close(fd);
              break;
            }
            case Action::Truncate:
              EXPECT_EQ(truncate(file().c_str(), 100), 0);
              break;
            case Action::EditKeepingDate:
              edit_keeping_date(file());
              break;
          }
        });
        CycleRun run = convert(options);
        faulty::arm({});
        ASSERT_TRUE(acted);
        ++acted_at;
        std::string now = read_bytes(file());
        // There a change that leaves the size the run's own leaves goes
        // unseen; the run then says nothing, and removes its copy.
        if (in_the_moment && run.outcome == FileOutcome::Converted) {
          EXPECT_EQ(run.err, "");
          EXPECT_FALSE(file_exists(recovery()));
          continue;
        }
        EXPECT_EQ(run.outcome, FileOutcome::Stopped);
        EXPECT_EQ(run.err, other_wrote());
        EXPECT_TRUE(same_bytes(read_bytes(recovery()), s->old_contents));
        // Nothing of the run's own is written after that program's change
        // (within a change, that one write is).
        if (in_the_moment)
          continue;
        switch (other.action) {
          case Action::Append:
            EXPECT_EQ(now.substr(now.size() - 16), "appended line  \n");
            break;
          case Action::Truncate:
            EXPECT_EQ(now.size(), 100u);
            break;
          case Action::EditKeepingDate:
            EXPECT_EQ(now[0], 'X');
            break;
        }
      }
    }
    EXPECT_GT(acted_at, 0);
  }
}

}  // namespace
