// The run's plan: its arguments read once, left to right, into the list of
// file operands to convert, each with the options typed before it and, under
// +e, the rules its .editorconfig gives it.
#ifndef NORMALISER_PLAN_H_
#define NORMALISER_PLAN_H_

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "normaliser/editorconfig.h"
#include "normaliser/options.h"

// One file operand and what its conversion is to do.
struct Job {
  const char* operand = nullptr;
  CycleSettings settings;
  // The rules its conversion follows. Under +e they are the typed ones until
  // look_up_rules lays the file's .editorconfig over them.
  TextRules rules;
  bool follow_editorconfig = false;
  // The aspects of `rules` a letter typed before it set: under +e the
  // fallback where its .editorconfig says nothing.
  TypedAspects typed;
  // EditorConfig or CrLineEnds where the .editorconfig gave no rules: the
  // conversion skips the file for it once it has found the file.
  FileFailure rules_failure = FileFailure::None;
  std::unique_ptr<LookupFailure> lookup_failure;  // why it could not be read
};

// An option letter the run does not know, said when the run reaches it:
// before the conversion of jobs[before], or at the end.
struct UnsupportedLetter {
  size_t before;
  char letter;
};

struct Plan {
  std::vector<Job> jobs;
  std::vector<UnsupportedLetter> unsupported;
};

// Applies one argument that begins with '+' or '-' to `options`. Returns the
// letters it does not know, in order.
std::string apply_options(const char* argument, Options* options);

// The job of `operand` under `options`.
Job job_for(const char* operand, const Options& options);

// `arguments[0]` is the program name. An argument whose entry in `file_names`
// is nonzero came from the wildcard expansion: it names a file, whatever it
// begins with, and is never an option.
Plan make_plan(int count, const char* const* arguments, const char* file_names);

// Under +e: looks up the job's .editorconfig through the run's `lookups` and
// makes its rules final, or notes why there are none. Called once per job.
void look_up_rules(Job* job, EditorConfigLookups* lookups);

#endif  // NORMALISER_PLAN_H_
