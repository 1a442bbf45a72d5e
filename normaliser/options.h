// The run's settings and the outcome of one file operand.
#ifndef NORMALISER_OPTIONS_H_
#define NORMALISER_OPTIONS_H_

// One instance per run; only the driver changes it. Named by the option
// letters users type: +r/-r, +t/-t, +z/-z, +d/-d, +f/-f and -q.
struct Options {
  bool r = true;   // CR before every LF; off: no CR at all
  bool t = false;  // compress blank runs into tabs; off: expand tabs
  bool z = true;   // ensure a trailing control-Z; off: remove trailing ones
  bool d = false;  // leave the date the rewrite gives; off: put the old date back
  bool f = false;  // convert read-only files too
  bool q = false;  // no message for an operand that names no file
};

enum class FileOutcome {
  Converted,
  Skipped,  // the run result becomes at least 4 and the run goes on
  Stopped,  // the run ends at once with 8
};

#endif  // NORMALISER_OPTIONS_H_
