// The one way the launcher says what went wrong: one line on standard error,
// ended as the host ends console text (CR LF on Windows, where the
// interpreter has put the standard streams into binary mode).
#ifndef LAUNCHER_REPORT_H_
#define LAUNCHER_REPORT_H_

// printf-style `format`, without the line end, which this adds.
void report_line(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

#endif  // LAUNCHER_REPORT_H_
