// The files a vornik run touches besides reading: the temporary files it
// makes for itself and the list files the stored program rewrites. The
// stored program reaches these through functions the launcher registers with
// the interpreter (launcher/interpreter.cc).
//
// Every file the run makes is new, made exclusively (never through a link,
// never one another run holds) and the run's own until it is erased or takes
// a list file's place; remove_run_files removes what is left, however the
// stored program ended.
//
// A list file keeps its identity. Everything that would keep it from being
// replaced as it is (its kind, the read-only state, an owner or group the
// run could not give its replacement, a second name, a folder the run may
// not make files in, for list 1 a file it may not read) is found when the
// stored program first names it, before anything runs. Its new contents go
// into a new file beside it (beside what a link leads to: the link stays),
// written through the descriptor that made it, never reopened by name; once
// complete, that file gets the list's owner, group, permission bits, ACLs and
// extended attributes. Each list's folder is held open from the check on, and
// the new file is made, exchanged, flushed and removed through it: a folder
// or link put on the list's path meanwhile is never written to. The new
// files then take the lists' places together:
// each is exchanged with its list, a failed second exchange exchanges the
// first one back, and only then do the old lists go.
//
// Failures are reported on standard error, one line naming the list or the
// folder and the reason.
#ifndef LAUNCHER_RUN_FILES_H_
#define LAUNCHER_RUN_FILES_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "host/file.h"

// A list file as checked when the stored program first named it.
struct ListFile {
  std::string name;   // as the stored program named it: for messages
  std::string given;  // the name handed back to the stored program
  std::string path;   // the file to replace: the name, or where its links lead
  bool exists = false;
  host::FileStatus status;    // when it exists
  host::FileIdentity folder;  // the identity of its folder, and its own name
  std::string file_name;      // in it: one place, however spelled
  // That folder, held open from the check on: the list is locked, replaced
  // and flushed through it, and its path is never looked up again.
  host::Folder place;
  // List 1 is read once, whole, through `held`, which stays open and locked
  // to the end of the run (or, while list 1 is absent, its folder through
  // `lock`): what the run read is what it replaces, and runs on one list
  // take their turns.
  host::File held;
  host::File lock;
  host::FileStatus read;  // list 1 as it was read: size and change time
  std::string contents;   // until its clients are taken
};

// A file the run made. A new list stays open until it is complete:
// its lines go through the descriptor that made it.
struct RunFile {
  std::string name;       // as made: for the stored program and messages
  std::string in_folder;  // its name in its folder
  host::FileIdentity identity;
  bool new_list = false;
  size_t list = 0;  // which of the run's lists it is to replace
  host::File file;
  std::string pending;  // lines not yet written
  uint64_t written = 0;
  bool failed = false;
  bool complete = false;
};

// The run's record in one folder: a file of the run's own, named after
// "QXTEMP.vornik-run.??????", locked while the run lives, holding one line
// for each file the run made there (its name and identity) and for each
// list it exchanges there, then "done" once the lists are replaced and on
// the disk.
struct RunRecord {
  int list = -1;  // the folder of that list, or -1: the current folder
  host::FileIdentity folder;
  std::string name;
  host::File file;
  uint64_t written = 0;
};

// vek's report as read: the name of its temporary file, and its contents.
struct Report {
  std::string name;
  std::string contents;  // until its clients are taken
};

// The clients of both sides as the comparison takes them (launcher/clients.h),
// and which of them the other side lacks.
struct Comparison {
  std::vector<std::string> listed;
  std::vector<std::string> installed;
  std::vector<bool> listed_missing;
  std::vector<bool> installed_missing;
};

// Everything one run holds of its files, made at the start of the run and
// handed to each function below; remove_run_files empties it on every path.
struct RunFiles {
  std::vector<ListFile> lists;
  // The files this run made and still owns, in the order it made them.
  std::vector<RunFile> made;
  // The run's record in each folder it makes files in: what it made there
  // and what it exchanges, so that the next run in that folder can remove
  // or put back what a run killed on the way left.
  std::vector<RunRecord> records;
  Report report;
  Comparison comparison;
  // A new list failed to be written: the run ends with 8, and the other
  // list is not written either (one failure, one message).
  bool writing_failed = false;
};

// True for the names Regina's stream functions keep for the console
// (stdin, stdout, stderr, <stdin>, <stdout>, <stderr>, in any case).
bool is_console_stream_name(const std::string& name);

// `pattern` with its '?' replaced, right to left, by the digits of `number`.
std::string fill_pattern(const std::string& pattern, unsigned long number);

// List file `number` (1: read, then rewritten; 2: only rewritten) as the
// stored program is handed it. Returns the name its stream functions and the
// functions below are to use (the name itself, or for a console stream's
// name the file of that name in the current folder; for a file the other
// list already names, however spelled, the name given for that one), or ""
// after a message when the list cannot be replaced as it is.
std::string check_list_file(RunFiles* run, const std::string& name, int number);

// Reads vek's report, the temporary file `name` the run made, whole. False
// after a message when it cannot be read: a read error is never its end.
bool read_report(RunFiles* run, const std::string& name);

// Takes the clients list file 1 (a name check_list_file gave) names, as it
// was read when it was checked, and returns their count.
size_t take_listed_clients(RunFiles* run, const std::string& list);

// Takes the installed clients of vek's report, read by read_report under
// `name`, into `*count`; true when the report shows the object.
bool take_installed_clients(RunFiles* run, const std::string& name, size_t* count);

// Compares the clients taken: how many listed ones are not installed, and
// how many installed ones are not listed.
void compare_clients(RunFiles* run, size_t* not_installed, size_t* not_listed);

// Writes the clients of side `side` (1: listed, 2: installed) that the
// other side lacks, in their order, into the new list `fresh` as
// write_list_line does, and returns for each of them the line `before`,
// the client, `after`, each line ended by a line feed. `*written` is 0
// when every line is stored, else 1.
std::string write_missing(RunFiles* run, const std::string& fresh, int side,
                          const std::string& before, const std::string& after, int* written);

// Makes a new empty file, readable and writable by its owner alone, named
// after `pattern` with each '?' a digit, and returns its name; "" after a
// message when none can be made.
std::string make_temporary_file(RunFiles* run, const std::string& pattern);

// Makes the new file that is to take the place of the list file `list` (a
// name check_list_file gave), beside it, and keeps it open; returns its
// name, or "" after a message.
std::string make_new_list(RunFiles* run, const std::string& list);

// Adds `line` and the host's line end to the new list `fresh`. 0 when it is
// stored, 1 when it is not: the write failed, now or before (said once).
int write_list_line(RunFiles* run, const std::string& fresh, const std::string& line);

// Writes out the lines of the new list `fresh` stored so far. 0 when all of
// them are written, else 1 after a message. More may follow: one file named
// as both lists takes both.
int close_new_list(RunFiles* run, const std::string& fresh);

// Puts each new file (first) in the place of its list file (second): both
// or neither. Each is written out whole first and given what its list has
// besides its contents (owner, group, permission bits, ACLs, extended
// attributes); every list is checked again, and each new file must still be
// the one the run wrote. False after a message. The caller keeps interrupts
// back.
bool replace_lists(RunFiles* run,
                   const std::vector<std::pair<std::string, std::string>>& replacements);

// `name` was erased by a command of the stored program: no longer the run's.
void forget_run_file(RunFiles* run, const std::string& name);

// Removes the files the run made that still lie where it made them.
void remove_run_files(RunFiles* run);

#endif  // LAUNCHER_RUN_FILES_H_
