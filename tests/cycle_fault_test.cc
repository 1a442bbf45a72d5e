// The conversion cycle meeting a failure at every point where the host can
// fail. The host file services are the stand-in of faulty_file.cc: real POSIX
// calls, except the chosen call of the chosen operation, which fails at once
// or after moving half of its bytes. For every fault: the outcome and message,
// the statistics line, and a file that holds exactly its old or its new
// contents, keeps its inode and gets its permission bits and date back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "normaliser/cycle.h"
#include "normaliser/driver.h"
#include "normaliser/transform.h"
#include "tests/e2e_support.h"
#include "tests/faulty_file.h"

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
  TextRules rules;
  rules.line_ends = o.r ? LineEnds::CrLf : LineEnds::Lf;
  rules.tabs = o.t ? TabRule::Compress : TabRule::Expand;
  rules.end_of_file = o.z ? EndOfFile::Ensure : EndOfFile::Remove;
  auto data = reinterpret_cast<const uint8_t*>(old.data());
  TextBuffer text = normalise_text(rules, data, old.size(), count_text(data, old.size()));
  return std::string(reinterpret_cast<const char*>(text.data.get()), text.size);
}

std::string statistics_line(const std::string& path, const std::string& old) {
  TextCounts c = count_text(reinterpret_cast<const uint8_t*>(old.data()), old.size());
  return path + ": size=" + std::to_string(old.size()) + " cr=" + std::to_string(c.cr) +
         " lf=" + std::to_string(c.lf) + " tab=" + std::to_string(c.tab) +
         " eof=" + (c.eof ? "1" : "0") + "\n";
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
  for (const Fault& f : faults) {
    text += faulty::call_name(f.call) + " #" + std::to_string(f.nth) +
            (f.failure == Failure::PartWay ? " part-way" : " at once") + "; ";
  }
  return text.empty() ? "no fault" : text;
}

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
    run.outcome = convert_file(file().c_str(), options);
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
  // and checks the result; returns the host calls the cycle made.
  std::vector<faulty::CallRecord> run_and_check(const Scenario& s, const std::vector<Fault>& faults,
                                                const Expectation& expected) {
    SCOPED_TRACE(std::string(s.name) + ": " + describe(faults));
    Options options = parse_options(s.options);
    prepare(s);
    faulty::arm(faults);
    CycleRun run = convert(options);
    std::vector<faulty::CallRecord> calls = faulty::calls_made();
    faulty::arm({});
    ++runs_;

    EXPECT_EQ(run.outcome, expected.outcome);
    EXPECT_EQ(run.err, expected.err);
    EXPECT_EQ(run.out, expected.statistics ? statistics_line(file(), s.old_contents) : "");

    std::string now = read_bytes(file());
    std::string fresh = new_contents(s.old_contents, options);
    switch (expected.contents) {
      case Contents::Old:
        EXPECT_EQ(now, s.old_contents) << "old contents expected";
        break;
      case Contents::New:
        EXPECT_EQ(now, fresh) << "new contents expected";
        break;
      case Contents::OldOrNewOrDamaged:
        if (now != s.old_contents && now != fresh)
          ++damaged_;
        break;
    }
    if (expected.contents != Contents::OldOrNewOrDamaged && now != s.old_contents && now != fresh)
      ++lost_;

    if (expected.copy_left) {
      EXPECT_EQ(read_bytes(recovery()), s.old_contents) << "recovery copy";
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

  // The result of a single fault at `clean[at]`, a call of the fault-free
  // cycle. Where a call stands in the cycle tells whose call it is: the
  // recovery copy's (between its creation and the last look at the file),
  // the rewrite's, or a close after the file is whole.
  Expectation expect_single(const Scenario& s, const std::vector<faulty::CallRecord>& clean,
                            size_t at, const Fault& fault) {
    Options options = parse_options(s.options);
    std::string name = file();
    Expectation e;
    e.old_date = !options.d;
    auto stop = [&](const std::string& message, bool statistics, Contents contents) {
      e.outcome = FileOutcome::Stopped;
      e.err = message;
      e.statistics = statistics;
      e.contents = contents;
      e.old_date = contents == Contents::Old;
    };
    auto next = [&clean](Call call, size_t from) {
      while (from < clean.size() && clean[from].call != call)
        ++from;
      return from;
    };
    // The file is copied as it is read into a file without a name, which
    // becomes the recovery copy when it is named; where any of that fails,
    // the copy is made again from memory, unseen. The copy's own calls come
    // after its naming, or after its creation where it is made from memory.
    size_t naming = next(Call::NameFile, 0);
    if (naming == clean.size())
      naming = next(Call::CreateNewFile, 0);
    bool unnamed = at < naming;
    bool copying = at > naming && at < next(Call::CheckName, 0);
    size_t rewrite_close = next(Call::CloseFile, next(Call::CutTo, next(Call::CheckName, 0)));
    std::string changed =
        "File " + name + " changed while it was being converted; it was left as it was.\n";
    std::string no_copy = "No recovery copy of " + name +
                          " could be made (Input/output error); it was rewritten without one.\n";
    switch (fault.call) {
      case Call::QueryStatus:
        e.outcome = FileOutcome::Skipped;
        e.err = "Error extracting directory info for " + name + "\n";
        e.statistics = false;
        e.contents = Contents::Old;
        e.old_date = true;
        break;
      case Call::OpenForReading:
        stop("Error opening " + name + "\n", false, Contents::Old);
        break;
      case Call::QueryOpenStatus:
        // The first tells which file was opened, the second its status once
        // locked, the third whether another program wrote it meanwhile.
        if (fault.nth == 1)
          stop(changed, false, Contents::Old);
        else if (fault.nth == 2)
          stop("Error opening " + name + "\n", false, Contents::Old);
        else
          stop(changed, true, Contents::Old);
        break;
      case Call::CheckName:
        stop(changed, true, Contents::Old);
        break;
      case Call::OpenForRewrite:
        // A forced read-only file that could not be opened at once is made
        // writable for a second try; only the second try's failure counts.
        if ((s.mode & S_IWUSR) != 0 || fault.nth == 2)
          stop("Unable to open for output " + name + ".\n", true, Contents::Old);
        break;
      case Call::MakeWritable:
        // Not examined; the open for writing that needed it fails instead.
        stop("Unable to open for output " + name + ".\n", true, Contents::Old);
        break;
      case Call::LockExclusively:
      case Call::RestoreAttributes:
      case Call::CloneContents:
        // Not examined: no other run waits, the bits were not changed, and
        // a copy that cannot be cloned is written.
        break;
      case Call::CreateUnnamedFile:
      case Call::NameFile:
        break;
      case Call::CreateNewFile:
        e.err = no_copy;
        break;
      case Call::ReadFully:
        stop("Error reading " + name + "\n", false, Contents::Old);
        break;
      case Call::RewriteContents:
        if (copying)
          e.err = no_copy;
        else
          stop("Error writing to file " + name + ".\n", true, Contents::Old);
        break;
      case Call::WriteAt:
      case Call::CutTo:
        // Any block of the new contents, or the cut to their length; before
        // those, a piece of the copy.
        if (!unnamed)
          stop("Error writing to file " + name + ".\n", true, Contents::Old);
        break;
      case Call::CloseFile:
        // The copy's close, the rewrite's (where the data may not have
        // reached the file), then the lock's and the input's, not examined.
        if (copying)
          e.err = no_copy;
        else if (at == rewrite_close)
          stop("Error writing to file " + name + ".\n", true, Contents::Old);
        break;
      case Call::SetLastWrite:
        stop("Unable to set date for " + name + ", rc=" + std::to_string(fault.error) + "\n", true,
             Contents::New);
        e.old_date = false;
        break;
      case Call::RemoveFile:
        stop("Unable to remove recovery copy " + recovery() + " (Input/output error)\n", true,
             Contents::New);
        e.old_date = !options.d;
        e.copy_left = true;
        break;
    }
    // A date the cycle did not put back: with +d it is the rewrite's own.
    if (options.d && e.contents != Contents::Old)
      e.old_date = false;
    return e;
  }

  ino_t inode_ = 0;
  int runs_ = 0;
  int lost_ = 0;
  int damaged_ = 0;
};

bool moves_bytes(Call call) {
  return call == Call::ReadFully || call == Call::RewriteContents || call == Call::WriteAt;
}

// Each scenario runs twice: with files without a name, as here, and as on a
// host or file system that has none, where the copy is made from memory once
// the file is read.
TEST_F(CycleFaults, EveryHostCallFailingInTurn) {
  for (const Scenario& s : kScenarios) {
    for (bool unnamed_files : {true, false}) {
      SCOPED_TRACE(unnamed_files ? "with files without a name" : "without files without a name");
      std::vector<Fault> host;
      if (!unnamed_files)
        host.push_back({Call::CreateUnnamedFile, 1, Failure::AtOnce});
      Expectation converted;
      converted.old_date = !parse_options(s.options).d;
      std::vector<faulty::CallRecord> clean = run_and_check(s, host, converted);
      ASSERT_FALSE(clean.empty());
      for (size_t at = 0; at < clean.size(); ++at) {
        if (clean[at].call == Call::CreateUnnamedFile && !unnamed_files)
          continue;
        for (Failure failure : {Failure::AtOnce, Failure::PartWay}) {
          if (failure == Failure::PartWay && !moves_bytes(clean[at].call))
            continue;
          Fault fault{clean[at].call, clean[at].nth, failure};
          std::vector<Fault> faults = host;
          faults.push_back(fault);
          run_and_check(s, faults, expect_single(s, clean, at, fault));
        }
      }
    }
  }
  std::printf("single faults injected: %d runs, files lost: %d\n", runs_, lost_);
  EXPECT_EQ(lost_, 0);
}

// A failed rewrite or output close puts the old contents back; every call of
// that recovery can fail as well. The run still stops with the write message
// and the permission bits come back. The contents stay old or new, except
// where both the rewrite and its put-back stored only part of their bytes:
// no in-place rewrite can undo that, and those cases are only counted.
TEST_F(CycleFaults, RecoveryFromAFailedRewriteFailingInTurn) {
  int cases = 0;
  for (const Scenario& s : kScenarios) {
    std::string message = "Error writing to file " + file() + ".\n";
    // The file's own rewrite (its first, middle and last block, the cut to
    // length) and its close, found in a fault-free run: the recovery copy's
    // write and close come before them.
    Expectation converted;
    converted.old_date = !parse_options(s.options).d;
    std::vector<faulty::CallRecord> clean = run_and_check(s, {}, converted);
    size_t check = 0;
    while (check < clean.size() && clean[check].call != Call::CheckName)
      ++check;
    std::vector<int> blocks;
    int cut = 0, close = 0;
    for (size_t i = check; i < clean.size(); ++i) {
      if (clean[i].call == Call::WriteAt)
        blocks.push_back(clean[i].nth);
      if (clean[i].call == Call::CutTo && cut == 0)
        cut = clean[i].nth;
      if (clean[i].call == Call::CloseFile && close == 0)
        close = clean[i].nth;
    }
    ASSERT_NE(cut, 0);
    ASSERT_NE(close, 0);
    std::vector<Fault> triggers;
    if (!blocks.empty()) {
      for (int block : {blocks.front(), blocks[blocks.size() / 2], blocks.back()}) {
        triggers.push_back({Call::WriteAt, block, Failure::AtOnce});
        triggers.push_back({Call::WriteAt, block, Failure::PartWay});
      }
    }
    triggers.push_back({Call::CutTo, cut, Failure::AtOnce});
    triggers.push_back({Call::CloseFile, close, Failure::AtOnce});
    for (const Fault& first : triggers) {
      Expectation stopped;
      stopped.outcome = FileOutcome::Stopped;
      stopped.err = message;
      stopped.contents = Contents::Old;
      std::vector<faulty::CallRecord> calls = run_and_check(s, {first}, stopped);
      size_t at = 0;
      while (at < calls.size() && !(calls[at].call == first.call && calls[at].nth == first.nth))
        ++at;
      ASSERT_LT(at, calls.size());
      // Whether new bytes were stored over the old ones before the failure.
      bool first_stored_bytes = first.call == Call::CloseFile || first.call == Call::CutTo ||
                                first.failure == Failure::PartWay ||
                                (first.call == Call::WriteAt && first.nth != blocks.front());
      for (size_t i = at + 1; i < calls.size(); ++i) {
        for (Failure failure : {Failure::AtOnce, Failure::PartWay}) {
          if (failure == Failure::PartWay && !moves_bytes(calls[i].call))
            continue;
          Fault second{calls[i].call, calls[i].nth, failure};
          Expectation e = stopped;
          // Every open, rewrite or close after the first fault is the
          // put-back's, but the last two closes (the lock's and the input's).
          bool put_back_close = second.call == Call::CloseFile && i + 2 < calls.size();
          if (second.call == Call::OpenForRewrite || second.call == Call::RewriteContents ||
              put_back_close) {
            // The recovery copy then holds the only whole old contents.
            e.err += "Unable to put the old contents back into " + file() +
                     "; it may be damaged.\n" + recovery_found();
            e.copy_left = true;
          }
          switch (second.call) {
            case Call::RewriteContents:
              // The put-back itself failed.
              if (first_stored_bytes) {
                e.contents = failure == Failure::AtOnce && first.call == Call::CloseFile
                                 ? Contents::New
                                 : Contents::OldOrNewOrDamaged;
                e.old_date = false;
              }
              break;
            case Call::OpenForRewrite:
              // Reopening to put the old contents back failed: the new ones,
              // complete, stay.
              e.contents = Contents::New;
              e.old_date = false;
              break;
            case Call::SetLastWrite:
              e.old_date = false;
              break;
            case Call::RemoveFile:
              e.err += "Unable to remove recovery copy " + recovery() + " (Input/output error)\n";
              e.copy_left = true;
              break;
            default:
              break;
          }
          run_and_check(s, {first, second}, e);
          ++cases;
        }
      }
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
// at the first, a middle or the last of its blocks, whichever thread makes
// it, still puts the old contents back.
TEST_F(CycleFaults, AFailedWriteOnTwoThreads) {
  const Scenario s{"converted_on_two_threads", repeated("\tline  \r\n", 600000), 0644, ""};
  Expectation converted;
  std::vector<faulty::CallRecord> clean = run_and_check(s, {}, converted);
  size_t check = 0;
  while (check < clean.size() && clean[check].call != Call::CheckName)
    ++check;
  std::vector<int> blocks;
  for (size_t i = check; i < clean.size(); ++i) {
    if (clean[i].call == Call::WriteAt)
      blocks.push_back(clean[i].nth);
  }
  ASSERT_GT(blocks.size(), 4u);
  Expectation stopped;
  stopped.outcome = FileOutcome::Stopped;
  stopped.err = "Error writing to file " + file() + ".\n";
  stopped.contents = Contents::Old;
  for (int block : {blocks.front(), blocks[blocks.size() / 2], blocks.back()}) {
    for (Failure failure : {Failure::AtOnce, Failure::PartWay})
      run_and_check(s, {{Call::WriteAt, block, failure}}, stopped);
  }
  EXPECT_EQ(lost_, 0);
}

// Another program acting between two steps of the cycle, at every step from
// the open to the last check before the first byte is written: renaming the
// file away and putting a link to another file in its place, saving a new
// version over it as an editor does, appending to it, cutting it short. The
// other program's work always survives: the cycle either converts the file
// with that work in it, or leaves everything as it was with a message.
TEST_F(CycleFaults, AnotherProgramActingAtEveryStep) {
  const Scenario& s = kScenarios[0];
  const Options options = parse_options(s.options);
  const std::string decoy = path("decoy");
  const std::string moved = path("moved.txt");
  const std::string changed =
      "File " + file() + " changed while it was being converted; it was left as it was.\n";

  enum class Action { LinkToDecoy, EditorSave, Append, Truncate };
  struct Step {
    Action action;
    const char* name;
    std::string then;  // what the named file holds once the other program has acted
  };
  const std::string appended = s.old_contents + "appended line  \n";
  const std::string truncated = s.old_contents.substr(0, s.old_contents.size() / 2);
  const Step kSteps[] = {
      {Action::LinkToDecoy, "link to a decoy", "DECOY  \n"},
      {Action::EditorSave, "editor's save", "SAVED  \n"},
      {Action::Append, "append", appended},
      {Action::Truncate, "truncate", truncated},
  };

  prepare(s);
  faulty::arm({});
  convert(options);
  const std::vector<faulty::CallRecord> clean = faulty::calls_made();
  auto position = [&clean](Call call, int nth) {
    for (size_t i = 0; i < clean.size(); ++i) {
      if (clean[i].call == call && clean[i].nth == nth)
        return i;
    }
    ADD_FAILURE() << faulty::call_name(call) << " #" << nth << " not made";
    return clean.size();
  };
  const size_t first = position(Call::OpenForReading, 1);
  const size_t locked_status = position(Call::QueryOpenStatus, 2);
  const size_t name_check = position(Call::CheckName, 1);
  const size_t last_check = position(Call::QueryOpenStatus, 3);

  int acts = 0;
  for (const Step& step : kSteps) {
    for (size_t at = first; at <= last_check; ++at) {
      SCOPED_TRACE(std::string(step.name) + " before " + faulty::call_name(clean[at].call) + " #" +
                   std::to_string(clean[at].nth));
      prepare(s);
      unlink(moved.c_str());
      unlink(decoy.c_str());
      write_bytes(decoy, "DECOY  \n");
      chmod(decoy.c_str(), 0600);
      faulty::arm({});
      faulty::before_each_call([&, at](const faulty::CallRecord& call) {
        if (call.call != clean[at].call || call.nth != clean[at].nth)
          return;
        switch (step.action) {
          case Action::LinkToDecoy:
            rename(file().c_str(), moved.c_str());
            symlink(decoy.c_str(), file().c_str());
            break;
          case Action::EditorSave:
            write_bytes(path("saved.tmp"), step.then);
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
        }
      });
      CycleRun run = convert(options);
      faulty::arm({});
      ++acts;

      bool swapped = step.action == Action::LinkToDecoy || step.action == Action::EditorSave;
      // A new name is seen until the last look at the name; new contents
      // until the status is taken under the lock, and caught after it.
      bool stopped = swapped ? at <= name_check : at > locked_status;
      if (stopped) {
        EXPECT_EQ(run.outcome, FileOutcome::Stopped);
        EXPECT_EQ(run.err, changed);
        EXPECT_EQ(read_bytes(file()), step.then);
      } else {
        EXPECT_EQ(run.outcome, FileOutcome::Converted);
        EXPECT_EQ(run.err, "");
        EXPECT_EQ(read_bytes(file()), swapped ? step.then : new_contents(step.then, options));
      }
      EXPECT_EQ(read_bytes(decoy), "DECOY  \n");
      EXPECT_EQ(permission_bits(decoy), 0600u);
      if (step.action == Action::LinkToDecoy) {
        // The file that was opened is converted or left whole.
        std::string opened = read_bytes(moved);
        EXPECT_EQ(opened, stopped ? s.old_contents : new_contents(s.old_contents, options));
      }
    }
  }
  std::printf("another program acted at %d steps\n", acts);
}

}  // namespace
