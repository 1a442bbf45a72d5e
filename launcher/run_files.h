// The files a vornik run touches besides reading: the temporary files it
// makes for itself and the list files the stored program rewrites. The
// stored program reaches these through functions the launcher registers with
// the interpreter (launcher/interpreter.cc).
//
// Every file the run makes is new, made exclusively (never through a link,
// never one another run holds) and the run's own until it is erased or takes
// a list file's place; remove_run_files removes what is left, however the
// stored program ended. A list file is only ever replaced whole: its new
// contents go into a new file beside it, which then takes its place in one
// step, so an interrupt or a dead pipe leaves it either as it was or
// completely rewritten.
//
// Failures are reported on standard error, one line naming the file.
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

// A list file as the stored program is handed it. Returns the name its
// stream functions are to use (the name itself, or for a console stream's
// name the file of that name in the current folder), or "" after a message
// when something other than a regular file, or a link to one, has the name.
std::string check_list_file(const std::string& name);

// Makes a new empty file, readable and writable by its owner alone, named
// after `pattern` with each '?' a digit, and returns its name; "" after a
// message when none can be made.
std::string make_temporary_file(const std::string& pattern);

// Makes the new file that is to take the place of the list file `list`: in
// the same folder, with the list's permission bits (those a new file gets
// when there is no list yet). "" after a message when the list is read-only
// or no regular file, or the new file cannot be made.
std::string make_new_list(const std::string& list);

// Puts each new file (first) in the place of its list file (second). Checks
// every list file again first and replaces none when one is read-only or no
// regular file. False after a message. The caller keeps interrupts back.
bool replace_lists(const std::vector<std::pair<std::string, std::string>>& replacements);

// `name` was erased by a command of the stored program: no longer the run's.
void forget_run_file(const std::string& name);

// Removes the files the run made that still lie where it made them.
void remove_run_files();

#endif  // LAUNCHER_RUN_FILES_H_
