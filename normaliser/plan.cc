/*
 * Turns the command line into the run's plan. make_plan walks the arguments once, left to right,
 * and feeds each option argument through apply_options into one running Options. At each operand,
 * job_for copies that Options into a new Job, so a job carries only the options typed before it.
 * Unknown letters are kept with the number of jobs made so far. Under +e, look_up_rules is later
 * called once per job to lay the file's .editorconfig over its typed rules.
 */
#include "normaliser/plan.h"

#include <cstring>
#include <utility>

std::string apply_options(const char* argument, Options* options) {
  std::string unsupported;
  // The first character switches every letter of the argument on or off. A bare "-" or "+" has no
  // letters, so it leaves the options as they were.
  bool on = argument[0] == '+';
  for (const char* letter = argument + 1; *letter != '\0'; ++letter) {
    switch (*letter) {
      case 'r':
        options->text.line_ends = on ? LineEnds::CrLf : LineEnds::Lf;
        options->typed.line_ends = true;
        break;
      case 't':
        options->compress_tabs = on;
        options->typed.tabs = true;
        break;
      case 'k':
        options->keep_tabs = on;
        options->typed.tabs = true;
        break;
      case 'p':
        options->text.trim_trailing_blanks = !on;
        options->typed.trailing_blanks = true;
        break;
      case 'n':
        options->text.final_line_end = on ? FinalLineEnd::Ensure : FinalLineEnd::AsItIs;
        options->typed.final_line_end = true;
        break;
      case 's':
        options->cycle.skip_links = on;
        break;
      case 'w':
        options->cycle.list_findings = on;
        break;
      case 'b':
        options->cycle.convert_binary = on;
        break;
      case 'l':
        options->cycle.list_only = on;
        break;
      case 'z':
        options->text.end_of_file = on ? EndOfFile::Ensure : EndOfFile::Remove;
        options->typed.end_of_file = true;
        break;
      case 'e':
        options->follow_editorconfig = on;
        break;
      case 'd':
        options->cycle.update_date = on;
        break;
      case 'f':
        options->cycle.force = on;
        break;
      case 'q':
        options->cycle.quiet = true;  // quiet can only be switched on
        break;
      default:
        unsupported += *letter;
        break;
    }
  }
  // The tab rule is worked out again after every argument from both flags, and keep outranks
  // compress. "+kt" gives Keep; a later "-k" then lets the earlier "+t" show as Compress.
  options->text.tabs = options->keep_tabs       ? TabRule::Keep
                       : options->compress_tabs ? TabRule::Compress
                                                : TabRule::Expand;
  return unsupported;
}

Job job_for(const char* operand, const Options& options) {
  Job job;
  job.operand = operand;
  job.settings = options.cycle;
  job.rules = options.text;
  job.follow_editorconfig = options.follow_editorconfig;
  job.typed = options.typed;
  return job;
}

Plan make_plan(int count, const char* const* arguments, const char* file_names) {
  Plan plan;
  // At most one job an argument, made in one allocation.
  plan.jobs.reserve(count > 1 ? static_cast<size_t>(count - 1) : 0);
  Options options;
  bool options_ended = false;
  for (int i = 1; i < count; ++i) {
    // file_names is indexed like arguments. A name from the wildcard expansion is an operand even
    // when it is "--" or begins with a sign.
    bool is_file_name = options_ended || (file_names != nullptr && file_names[i] != 0);
    // "--" ends the options: every argument after it is one file's own name,
    // as pre-commit and `git ls-files` hand over names that begin with - or +.
    if (!is_file_name && std::strcmp(arguments[i], "--") == 0) {
      options_ended = true;
      continue;
    }
    // A lone "-" or "+" also lands here, as an option with no letters, unless it comes after "--"
    // or was expanded.
    if (!is_file_name && (arguments[i][0] == '-' || arguments[i][0] == '+')) {
      for (char letter : apply_options(arguments[i], &options))
        plan.unsupported.push_back({plan.jobs.size(), letter});
      continue;
    }
    plan.jobs.push_back(job_for(arguments[i], options));
  }
  return plan;
}

void look_up_rules(Job* job, EditorConfigLookups* lookups) {
  EditorConfigAnswer answer = look_up_operand(lookups, job->operand);
  // On a failed lookup the typed rules stay in job->rules, and the failure is kept for the
  // conversion to report.
  if (answer.code != 0) {
    job->rules_failure = FileFailure::EditorConfig;
    job->lookup_failure = std::make_unique<LookupFailure>(std::move(answer.failure));
    return;
  }
  // apply_properties writes into job->rules, so a copy of the typed rules is passed as the
  // fallback for what the .editorconfig leaves unsaid.
  TextRules typed = job->rules;
  // CrLineEnds marks the file to be skipped, though the rules have been written.
  if (apply_properties(answer.properties, typed, job->typed, &job->rules) ==
      ApplyResult::CrLineEnds)
    job->rules_failure = FileFailure::CrLineEnds;
}
