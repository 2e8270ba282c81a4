#include "command/listed.h"

#include <cstring>
#include <string>

#include "format/decimal.h"
#include "host/reason.h"
#include "platform/platform.h"

namespace {

const char kProgram[] = "peltrake-feed";

// Room for one reason line.
const std::size_t kReasonMax = 8192;

void HostReason(const std::string &host_path, const HostFailure &f, Lines *out) {
    char text[kReasonMax];
    std::size_t n = ReasonLine(kProgram, HostName{host_path.c_str()}, f, text, sizeof text);
    if (n > 0) out->push_back(Line{true, std::string(text, n)});
}

std::string Below(const char *dir, const char *name) { return std::string(dir) + PathSeparator() + name; }

// The directory path is in, as written: "." for a bare name.
std::string Parent(const std::string &path) {
    std::size_t n = path.size();
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == PathSeparator())) --n;
    while (n > 0 && path[n - 1] != '/' && path[n - 1] != PathSeparator()) --n;
    if (n == 0) return ".";
    while (n > 1 && (path[n - 1] == '/' || path[n - 1] == PathSeparator()) && path[n - 2] != ':') --n;
    return path.substr(0, n);
}

// The line, and the reason f of the call on host_path that failed.
bool Fails(const std::string &line, const std::string &host_path, const HostFailure &f, Lines *out) {
    out->push_back(Line{false, line});
    HostReason(host_path, f, out);
    return false;
}

// The empty 1.msg of a new area; one there already is left alone.
bool MakeMark(const char *host_area, Lines *out) {
    std::string mark = Below(host_area, "1.msg");
    HostFailure f = {};
    int h = OpenHostAppend(mark.c_str(), &f);
    if (h < 0 || !CloseFile(h, &f)) return Fails("Error writing to " + mark, mark, f, out);
    return true;
}

}  // namespace

bool ReadyArea(const char *host_area, bool tosser_mark, Lines *out) {
    // Anything else there, the area's own run tells what it is. An area
    // there without messages is claimed for the feed, as a new one is.
    HostFailure f = {};
    int kind = KindOfHostPath(host_area, &f);
    if (kind != kAbsent) {
        if (kind == kIsDirectory) FeedClaimArea(host_area);
        return true;
    }
    std::string parent = Parent(host_area);
    if (KindOfHostPath(parent.c_str(), &f) != kIsDirectory) {
        return Fails("Error: the area " + std::string(host_area) + " cannot be made, for want of " + parent, parent,
                     f, out);
    }
    // Another run of the list may make it at the same moment: a directory
    // there afterwards is as good.
    if (!MakeHostDirectory(host_area, &f) && KindOfHostPath(host_area, &f) != kIsDirectory) {
        return Fails("Error: the area " + std::string(host_area) + " cannot be made", host_area, f, out);
    }
    out->push_back(Line{false, "made the area " + std::string(host_area) + (tosser_mark ? ", with an empty 1.msg" : "")});
    if (tosser_mark && !MakeMark(host_area, out)) return false;
    // The area is the feed's from now on: what a tosser writes into it
    // before its groups' first articles is no area of its own.
    FeedClaimArea(host_area);
    return true;
}

void FeedWaiting(const FeedRequest &request, int wait_seconds, FeedReport *report) {
    long long until = ClockSeconds() + wait_seconds;
    for (;;) {
        FeedRun(request, report);
        if (report->failure != kAreaInUse || ClockSeconds() >= until) return;
        // The area was touched in no way: the next try starts afresh.
        *report = FeedReport();
        Pause(250);
    }
}

bool PassOver(const char *host_group, const char *host_area, Lines *out) {
    std::string feed = Below(host_area, ".peltrake-feed");
    // Before the first run made the feed's directory there is nothing to
    // count in: the log has it all the same.
    HostFailure f = {};
    if (KindOfHostPath(feed.c_str(), &f) == kIsDirectory) {
        std::string file = feed + PathSeparator() + kPassedOverFile;
        std::string text = std::to_string(ClockSeconds()) + "\n";
        int h = OpenHostAppend(file.c_str(), &f);
        bool ok = h >= 0 && WriteFile(h, text.data(), text.size(), &f);
        if (h >= 0) ok = CloseFile(h, &f) && ok;
        if (!ok) return Fails("Error writing to " + file, file, f, out);
    }
    out->push_back(Line{false, "passed over: " + std::string(host_area) + " is in use by another run; " +
                                   host_group + " waits for the next run"});
    return true;
}

void PassedOver(const char *host_area, uint64_t *count, long long *last) {
    *count = 0;
    *last = 0;
    std::string file = Below(host_area, ".peltrake-feed") + PathSeparator() + kPassedOverFile;
    int h = OpenHostRead(file.c_str(), nullptr);
    if (h < 0) return;
    // Only the count and the last line matter: read a chunk at a time,
    // keeping the line in hand.
    char chunk[4096], line[32];
    std::size_t n = 0;
    long got;
    while ((got = ReadFile(h, chunk, sizeof chunk, nullptr)) > 0) {
        for (long k = 0; k < got; ++k) {
            if (chunk[k] != '\n') {
                if (n + 1 < sizeof line) line[n++] = chunk[k];
                continue;
            }
            line[n] = '\0';
            uint64_t seconds;
            if (WholeDecimal(line, INT64_MAX, &seconds)) {
                ++*count;
                *last = static_cast<long long>(seconds);
            }
            n = 0;
        }
    }
    CloseFile(h, nullptr);
}

void NameLines(const char *host_group, const char *host_area, Lines *lines) {
    std::string prefix = std::string(host_group) + " into " + host_area + ": ";
    for (Line &l : *lines) {
        if (l.text.find(host_group) == std::string::npos || l.text.find(host_area) == std::string::npos) {
            l.text = prefix + l.text;
        }
    }
}

bool NothingNew(const Lines &lines) {
    return lines.size() == 1 && !lines[0].reason && lines[0].text.compare(0, 12, "nothing new ") == 0 &&
           lines[0].text.find("; ") == std::string::npos;
}
