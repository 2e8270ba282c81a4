// The lines of a peltrake-feed run, kept until the run has ended: on
// success they are shown only to a terminal or with -v (cron mails what a
// job prints), on failure always; the log gets them either way.
#ifndef PELTRAKE_FEEDLINES_H
#define PELTRAKE_FEEDLINES_H

#include <string>
#include <vector>

// One line: the program's own for standard output, or a reason line for
// standard error (ending in "\n").
struct Line {
    bool reason;
    std::string text;
};
typedef std::vector<Line> Lines;

// "2026-12-25T10:00:00+01:00": a time (seconds since 1970), local, with its
// zone.
std::string When(long long seconds);

// Appends lines to the log file log (none when null), each after the date,
// time and zone, reason lines only when failed; one write, so that runs
// side by side never split each other's lines. Done after the gating,
// which a log that cannot be written never stops: false, with the error
// line printed, when it fails.
bool LogLines(const char *log, const Lines &lines, bool failed);

#endif
