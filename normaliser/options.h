// The run's settings and the outcome of one file operand.
#ifndef NORMALISER_OPTIONS_H_
#define NORMALISER_OPTIONS_H_

#include "normaliser/text_rules.h"

// What the conversion cycle itself does with a file, beside what the
// transform does to its text. Named by the option letters users type: +d/-d,
// +f/-f and -q.
struct CycleSettings {
  bool d = false;  // leave the date the rewrite gives; off: put the old date back
  bool f = false;  // convert read-only files too
  bool q = false;  // no message for an operand that names no file
  bool b = false;  // convert binary files too; off: skip them
  bool l = false;  // list the files that would change, and change none
};

// One instance per run; only the driver changes it. The letters +r/-r,
// +t/-t, +k/-k and +z/-z set the text rules, the others the cycle settings.
struct Options {
  TextRules text;
  CycleSettings run;
  // +t/-t and +k/-k together make text.tabs: +k keeps tabs and blank runs,
  // otherwise +t compresses and -t expands.
  bool t = false;
  bool k = false;
  // +e: each file's .editorconfig lays its rules over these for that file;
  // a +z or -z typed after it keeps its control-Z rule over the file's.
  bool e = false;
  bool z_after_e = false;
};

enum class FileOutcome {
  Converted,
  Skipped,  // the run result becomes at least 4 and the run goes on
  Stopped,  // the run ends at once with 8
};

#endif  // NORMALISER_OPTIONS_H_
