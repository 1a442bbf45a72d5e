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

#include <string>
#include <utility>
#include <vector>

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
std::string check_list_file(const std::string& name, int number);

// Reads vek's report, the temporary file `name` the run made, whole. False
// after a message when it cannot be read: a read error is never its end.
bool read_report(const std::string& name);

// The next line of list file 1 (a name check_list_file gave for it) as it
// was read when it was checked, or of vek's report as read_report read it,
// without its line end; "" after the last one, and for a list that was
// absent.
std::string next_line(const std::string& name);

// True while `name` (as for next_line) has a line left.
bool lines_left(const std::string& name);

// Makes a new empty file, readable and writable by its owner alone, named
// after `pattern` with each '?' a digit, and returns its name; "" after a
// message when none can be made.
std::string make_temporary_file(const std::string& pattern);

// Makes the new file that is to take the place of the list file `list` (a
// name check_list_file gave), beside it, and keeps it open; returns its
// name, or "" after a message.
std::string make_new_list(const std::string& list);

// Adds `line` and the host's line end to the new list `fresh`. 0 when it is
// stored, 1 when it is not: the write failed, now or before (said once).
int write_list_line(const std::string& fresh, const std::string& line);

// Writes out the lines of the new list `fresh` stored so far. 0 when all of
// them are written, else 1 after a message. More may follow: one file named
// as both lists takes both.
int close_new_list(const std::string& fresh);

// Puts each new file (first) in the place of its list file (second): both
// or neither. Each is written out whole first and given what its list has
// besides its contents (owner, group, permission bits, ACLs, extended
// attributes); every list is checked again, and each new file must still be
// the one the run wrote. False after a message. The caller keeps interrupts
// back.
bool replace_lists(const std::vector<std::pair<std::string, std::string>>& replacements);

// `name` was erased by a command of the stored program: no longer the run's.
void forget_run_file(const std::string& name);

// Removes the files the run made that still lie where it made them.
void remove_run_files();

#endif  // LAUNCHER_RUN_FILES_H_
