/*
 * Joins a run's kept lines into one text and appends it to the log in a single write; the clock is
 * read once, so all lines of a run bear the same stamp.
 */
#include "command/feedlines.h"

#include <cstdio>

#include "host/calendar.h"
#include "host/reason.h"
#include "lines/output.h"
#include "platform/platform.h"

std::string When(long long seconds) {
    DosTime t;
    LocalTime(seconds, &t);
    // The sign is printed apart, so hours and minutes come from the size alone: -210 gives
    // "-03:30".
    int off = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.utc_offset < 0 ? '-' : '+', off / 60 % 100, off % 60);
    return text;
}

namespace {

// The text the log gets of the run's lines, each after stamp; a failure's
// reasons too.
std::string LogText(const Lines &lines, bool failed, const std::string &stamp) {
    std::string text;
    for (const Line &l : lines) {
        if (l.reason && !failed) continue;
        std::string line = l.text;
        // A reason line brings its own newline, which would leave a blank line before
        // TextLineEnd's.
        if (!line.empty() && line.back() == '\n') line.pop_back();
        text += stamp + line + TextLineEnd();
    }
    return text;
}

}  // namespace

bool LogLines(const char *log, const Lines &lines, bool failed) {
    if (log == nullptr || lines.empty()) return true;
    std::string text = LogText(lines, failed, When(ClockSeconds()) + " ");
    HostFailure f = {};
    int h = OpenHostAppend(log, &f);
    bool ok = h >= 0 && WriteFile(h, text.data(), text.size(), &f);
    // CloseFile stands before ok so that a failed write still closes the handle.
    if (h >= 0) ok = CloseFile(h, &f) && ok;
    if (ok) return true;
    char reason[8192];
    std::size_t n = ReasonLine("peltrake-feed", HostName{log}, f, reason, sizeof reason);
    std::string line = "Error writing to " + std::string(log) + "; the run's lines are not logged\n";
    PrintText(line.data(), line.size());
    // Flushed here so that the error line comes out before its reason on standard error.
    FlushOutput();
    WriteStandardError(reason, n);
    return false;
}
