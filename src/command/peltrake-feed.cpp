// peltrake-feed [options] GROUPDIR AREADIR: gates into a message area, with
// the gateway's own code, the articles of a news group's spool directory
// numbered above the last one gated from it, each exactly once. What it keeps
// and why that is exact: feedstate.h.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cstdlib>

#include "feed/feedrun.h"
#include "host/calendar.h"
#include "host/names.h"
#include "host/reason.h"
#include "lines/output.h"
#include "platform/platform.h"

namespace {

const char kUsage[] =
    "Usage: peltrake-feed [-v] [--log FILE] [--reset N] [--all] [--local] [--dry-run] GROUPDIR AREADIR\n"
    "       peltrake-feed --status AREADIR\n";

struct Options {
    bool verbose = false;
    const char *log = nullptr;
    bool reset = false;
    uint32_t reset_to = 0;
    bool all = false;
    bool local = false;
    bool dry_run = false;
    bool status = false;
    const char *group = nullptr;  // as the user wrote them
    const char *area = nullptr;
};

Options opt;

// --- output ---------------------------------------------------------------

const char kName[] = "peltrake-feed";

// The run's lines, kept until the run has ended: on success they are shown
// only to a terminal or with -v (cron mails what a job prints), on failure
// always; the log gets them either way. A reason line ends in "\n".
struct Line {
    bool reason;  // standard error's
    std::string text;
};
std::vector<Line> lines;
bool failed = false;

void Say(const std::string &line) { lines.push_back(Line{false, line}); }

// The system's reason for the host call that just failed, for a DOS path of
// the feed's or a host path the user gave.
void Reason(const char *dos_path) {
    char text[8192];
    std::size_t n = ReasonLine(kName, dos_path, text, sizeof text);
    if (n > 0) lines.push_back(Line{true, std::string(text, n)});
}

void HostReason(const char *host_path) {
    char text[8192];
    std::size_t n = ReasonLine(kName, HostName{host_path}, text, sizeof text);
    if (n > 0) lines.push_back(Line{true, std::string(text, n)});
}

// Shows the kept lines, each on its stream.
void Show() {
    for (const Line &l : lines) {
        if (l.reason) {
            FlushOutput();
            WriteStandardError(l.text.data(), l.text.size());
        } else {
            std::string text = l.text + "\n";
            PrintText(text.data(), text.size());
        }
    }
}

std::string Num(unsigned long long n) { return std::to_string(n); }

std::string Articles(std::size_t n) { return Num(n) + (n == 1 ? " article" : " articles"); }

// "2026-12-25T10:00:00+01:00": a time, local, with its zone.
std::string When(long long seconds) {
    DosTime t;
    LocalTime(seconds, &t);
    int off = t.utc_offset < 0 ? -t.utc_offset : t.utc_offset;
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02d:%02d", t.year, t.month, t.day, t.hour,
                  t.minute, t.second, t.utc_offset < 0 ? '-' : '+', off / 60 % 100, off % 60);
    return text;
}

// Appends the run's lines to the log, each with the date, time and zone; a
// failure's reasons too. Done after the gating, which a log that cannot be
// written never stops: false, with the error line, when it fails.
bool Log() {
    if (opt.log == nullptr || lines.empty()) return true;
    std::string stamp = When(ClockSeconds()) + " ", text;
    for (const Line &l : lines) {
        if (l.reason && !failed) continue;
        std::string line = l.text;
        if (!line.empty() && line.back() == '\n') line.pop_back();
        text += stamp + line + TextLineEnd();
    }
    int h = OpenHostAppend(opt.log);
    bool ok = h >= 0 && WriteFile(h, text.data(), text.size());
    if (h >= 0) ok = CloseFile(h) && ok;
    if (ok) return true;
    char reason[8192];
    std::size_t n = ReasonLine(kName, HostName{opt.log}, reason, sizeof reason);
    std::string line = "Error writing to " + std::string(opt.log) + "; the run's lines are not logged\n";
    PrintText(line.data(), line.size());
    FlushOutput();
    WriteStandardError(reason, n);
    return false;
}

// --- command line ---------------------------------------------------------

// Reads N of --reset: decimal digits only, at most 4294967295.
bool ResetNumber(const char *text, uint32_t *n) {
    uint64_t v = 0;
    if (*text == '\0') return false;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
        v = v * 10 + static_cast<uint64_t>(*p - '0');
        if (v > UINT32_MAX) return false;
    }
    *n = static_cast<uint32_t>(v);
    return true;
}

// A flag option: sets its switch and returns true.
bool Flag(const char *a) {
    const struct {
        const char *name, *alias;
        bool *flag;
    } flags[] = {
        {"-v", "--verbose", &opt.verbose}, {"--all", nullptr, &opt.all},        {"--local", nullptr, &opt.local},
        {"--dry-run", nullptr, &opt.dry_run}, {"--status", nullptr, &opt.status},
    };
    for (const auto &f : flags) {
        if (std::strcmp(a, f.name) == 0 || (f.alias != nullptr && std::strcmp(a, f.alias) == 0)) {
            *f.flag = true;
            return true;
        }
    }
    return false;
}

// Returns -1 to go on, else the exit status (help, version, usage error).
int ParseArguments(int argc, char **argv) {
    std::vector<const char *> operands;
    bool options = true;
    for (int k = 1; k < argc; ++k) {
        const char *a = argv[k];
        const char *value = nullptr;
        if (options && std::strcmp(a, "--") == 0) {
            options = false;
        } else if (options && std::strcmp(a, "--help") == 0) {
            Print("%s", kUsage);
            Print("%s", "Gates the articles of GROUPDIR that arrived since the last feed into the\n"
                       "message area AREADIR, each exactly once; the state is kept in\n"
                       "AREADIR/.peltrake-feed/. Quiet on success unless -v or standard output is a\n"
                       "terminal. See peltrake-feed(1).\n"
                       "  -v, --verbose   print the gateway's report and the summary\n"
                       "  --log FILE      append each run's lines, with date, time and zone, to FILE\n"
                       "  --reset N       record N as the last article gated from GROUPDIR; gate nothing\n"
                       "  --all           on a first feed into an area that holds messages, gate every article\n"
                       "  --local         mark the messages Local, so that a tosser's scan exports them\n"
                       "  --dry-run       tell what the run would gate; change nothing\n"
                       "  --status        tell where each group fed into AREADIR stands\n");
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            Print("peltrake-feed %s\n", PELTRAKE_VERSION);
            return 0;
        } else if (options && Flag(a)) {
            continue;
        } else if (options && (std::strcmp(a, "--log") == 0 || std::strcmp(a, "--reset") == 0)) {
            if (k + 1 >= argc) {
                Print("peltrake-feed: %s needs a value\n%s", a, kUsage);
                return 2;
            }
            value = argv[++k];
        } else if (options && (std::strncmp(a, "--log=", 6) == 0 || std::strncmp(a, "--reset=", 8) == 0)) {
            value = std::strchr(a, '=') + 1;
        } else if (options && a[0] == '-' && a[1] != '\0') {
            Print("peltrake-feed: unknown option %s\n%s", a, kUsage);
            return 2;
        } else {
            operands.push_back(a);
            continue;
        }
        if (value == nullptr) continue;
        if (a[2] == 'l') {
            if (*value == '\0') {
                Print("peltrake-feed: --log needs a file\n%s", kUsage);
                return 2;
            }
            opt.log = value;
        } else if (!ResetNumber(value, &opt.reset_to)) {
            Print("peltrake-feed: --reset needs an article number, not %s\n%s", value, kUsage);
            return 2;
        } else {
            opt.reset = true;
        }
    }
    if (opt.status) {
        if (operands.size() != 1 || opt.reset || opt.all || opt.local || opt.dry_run || opt.log != nullptr) {
            Print("%s", kUsage);
            return 2;
        }
        opt.area = operands[0];
        return -1;
    }
    if (operands.size() != 2 || (opt.dry_run && opt.reset)) {
        Print("%s", kUsage);
        return 2;
    }
    opt.group = operands[0];
    opt.area = operands[1];
    return -1;
}

// --- arguments that look swapped --------------------------------------------

bool Digits(const char *s, const char *end) {
    if (s == end) return false;
    for (const char *p = s; p != end; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// Whether the directory holds a stored message, N.MSG in any letter case.
bool HoldsMessageNames(const char *dir) {
    struct ffblk blk = {};
    const char *name = blk.ff_name;
    int done;
    for (done = FindFirst(dir, &blk, kListData); done == kFound; done = FindNext(&blk)) {
        if (!ListedFile(blk)) continue;
        std::size_t n = std::strlen(name);
        if (n > 4 && Digits(name, name + n - 4) && name[n - 4] == '.' &&
            (name[n - 3] | 0x20) == 'm' && (name[n - 2] | 0x20) == 's' && (name[n - 1] | 0x20) == 'g') {
            while (FindNext(&blk) == kFound) {
            }
            return true;
        }
    }
    return false;
}

// Whether the directory holds files, every one named by a number only.
bool HoldsOnlyNumberNames(const char *dir) {
    struct ffblk blk = {};
    int done, files = 0;
    for (done = FindFirst(dir, &blk, kListData); done == kFound; done = FindNext(&blk)) {
        if (!ListedFile(blk)) continue;
        if (!Digits(blk.ff_name, blk.ff_name + std::strlen(blk.ff_name))) {
            while (FindNext(&blk) == kFound) {
            }
            return false;
        }
        ++files;
    }
    return done == kNoMore && files > 0;
}

// A line and status 2 when GROUPDIR looks like a message area or AREADIR
// like a news group's directory; -1 otherwise. Nothing is made before.
int Swapped() {
    // Both directories as drives of their own, as they were given.
    if (!SetDrive('D', opt.group) || !SetDrive('E', opt.area)) return -1;
    const char *why = nullptr;
    if (PathKind("D:\\.peltrake-feed") == kIsDirectory) {
        why = " holds a feed state (.peltrake-feed), as a message area does";
    } else if (HoldsMessageNames("D:")) {
        why = " holds stored messages (N.MSG), as a message area does";
    }
    std::string line;
    if (why != nullptr) {
        line = "Error: " + std::string(opt.group) + why;
    } else if (HoldsOnlyNumberNames("E:")) {
        line = "Error: " + std::string(opt.area) + " holds only files named by numbers, as a news group's directory does";
    } else {
        return -1;
    }
    line += "; are GROUPDIR and AREADIR swapped? Nothing done (peltrake-feed GROUPDIR AREADIR)\n";
    PrintText(line.data(), line.size());
    return 2;
}

// --- the lines of a run ------------------------------------------------------

// "gated K [of N] articles from G into A [as messages X to Y]"; a dry run's
// "would gate ...".
std::string Gated(const FeedReport &r) {
    std::size_t k = r.gated, n = r.batch;
    std::string out = (opt.dry_run ? "would gate " : "gated ") +
                      (k < n ? Num(k) + " of " + Articles(n) : Articles(k)) + " from " + opt.group + " into " +
                      opt.area;
    if (k == 1) return out + " as message " + Num(r.first_message);
    if (k > 1) out += " as messages " + Num(r.first_message) + " to " + Num(r.first_message + k - 1);
    return out;
}

// A killed run's batch of this group, settled by this run.
std::string SettleNote(const FeedReport &r) {
    if (!r.settled || !r.settled_here) return "";
    return std::string("; an interrupted feed's batch ") + (opt.dry_run ? "to be settled first (" : "settled (") +
           Num(r.settled_gated) + " of " + Num(r.settled_of) + (opt.dry_run ? " found in the area)" : " gated)");
}

// What else the run met, as notes after its line.
std::string Notes(const FeedReport &r) {
    std::string out;
    if (r.missing > 0) out += "; " + Num(r.missing) + " missing";
    if (r.known > 0) out += "; " + Num(r.known) + " already gated";
    if (r.too_old > 0) out += "; " + Num(r.too_old) + " too old";
    if (r.unquiet > 0) out += "; " + Num(r.unquiet) + " still being written, for the next feed";
    out += SettleNote(r);
    if (r.first_feed) out += "; first feed from this group";
    return out;
}

// A killed run's batch of another group, settled by this run: on a line of
// its own, which names that group.
void OtherSettle(const FeedReport &r) {
    if (!r.settled || r.settled_here) return;
    Say((opt.dry_run ? "an interrupted feed from " : "settled an interrupted feed from ") + r.settled_group +
        " into " + opt.area + (opt.dry_run ? ": to be settled first, " : ": ") + Num(r.settled_gated) + " of " +
        Articles(r.settled_of) + (opt.dry_run ? " found in the area" : " gated"));
}

// The reason beside a failure's line, when a host call failed.
void ReasonOf(const FeedReport &r) {
    if (r.reason_path.empty()) return;
    if (r.reason_host) {
        HostReason(r.reason_path.c_str());
    } else {
        Reason(r.reason_path.c_str());
    }
}

std::string FeedFile(const std::string &name) {
    return std::string(opt.area) + "/.peltrake-feed" + (name.empty() ? "" : "/" + name);
}

// The line for an article the feed could not collect, with what follows it.
std::string CollectLine(const FeedReport &r, const std::string &rest) {
    if (r.failure == kGroupArticleUnreadable) {
        return "Error: article " + Num(r.article) + " of " + opt.group + " cannot be read; " + rest;
    }
    return "Error writing to " + FeedFile("batch") + " (article " + Num(r.article) + " of " + opt.group + "); " +
           rest;
}

// The gateway's lines that tell of a failure: its errors and warnings.
void GatewayLines(const FeedReport &r) {
    if (!r.gateway_failed) return;
    const std::string &out = r.gateway_out;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.compare(0, 5, "Error") == 0 || line.compare(0, 11, "**WARNING**") == 0) Say(line);
        at = end + 1;
    }
    if (!r.gateway_err.empty()) lines.push_back(Line{true, r.gateway_err});
}

// Keeps the run's lines; returns its exit status.
int Report(const FeedReport &r) {
    GatewayLines(r);
    OtherSettle(r);
    std::string rest = "; the other " + Num(r.batch - r.gated) + " wait for the next feed";
    switch (r.failure) {
    case kFeedDone:
        if (opt.reset) {
            if (r.state_replaced) {
                Say("The feed state " + FeedFile("state") + " could not be read; it now holds only " + opt.group);
            }
            Say("reset: the last article gated from " + std::string(opt.group) + " into " + opt.area + " is now " +
                Num(opt.reset_to));
        } else if (r.batch == 0) {
            Say((opt.dry_run ? "would gate nothing new from " : "nothing new from ") + std::string(opt.group) +
                " into " + opt.area + Notes(r));
        } else {
            Say(Gated(r) + Notes(r));
        }
        return 0;
    case kGroupUnreadable:
        Say("Error reading directory " + std::string(opt.group));
        break;
    case kAreaUnreadable:
        Say("Error reading directory " + std::string(opt.area));
        break;
    case kPathsUnusable:
        Say("Error: the paths of " + std::string(opt.group) + " and " + opt.area + " cannot be used");
        break;
    case kAreaInUse:
        Say("Error: " + std::string(opt.area) + " is in use");
        break;
    case kStateUnreadable:
        Say("Error: the feed state " + FeedFile("state") + " cannot be read; nothing gated");
        break;
    case kBatchUnreadable:
        Say("Error: the feed batch " + FeedFile("batch.pending") + " cannot be read; nothing gated");
        break;
    case kFeedFileUnwritable:
        Say("Error writing to " + FeedFile(r.file) + SettleNote(r));
        break;
    case kAreaUnflushable:
        Say("Error writing to " + std::string(opt.area));
        break;
    case kGroupArticleUnreadable:
    case kBatchArticleUnwritable:
        Say(CollectLine(r, r.batch == 0 ? std::string("nothing gated")
                                        : Gated(r) + "; it and the articles after it wait for the next feed") +
            SettleNote(r));
        break;
    case kAreaNotEmpty:
        Say("Error: " + std::string(opt.area) + " holds messages but has no feed state; nothing gated (--reset N "
            "starts after article N, --all gates every article)");
        break;
    case kGatewayFailed:
        Say("Error: " + Gated(r) + rest + SettleNote(r));
        break;
    case kStopped:
        Say((r.batch == 0 ? std::string("stopped by a signal before gating; nothing gated")
                          : "stopped by a signal: " + Gated(r) + (r.gated < r.batch ? rest : "")) +
            SettleNote(r));
        break;
    }
    ReasonOf(r);
    if (!r.owner.empty()) {
        Say("Error: " + r.owned_path + " belongs to " + r.owner + ", not to " + r.me +
            ", who runs the feed; run the feed as " + r.owner + " (from its crontab), or make the area " + r.me +
            "'s: chown -R " + r.me + " " + opt.area);
    }
    return 1;
}

// Reads the quiet period of the test hook PELTRAKE_TEST_QUIET_MS; -1, the
// file system's own, when it is not set.
int QuietHook() {
    const char *text = std::getenv("PELTRAKE_TEST_QUIET_MS");
    uint32_t ms;
    if (text == nullptr || !ResetNumber(text, &ms) || ms > 60000) return -1;
    return static_cast<int>(ms);
}

int Feed() {
    for (const char *dir : {opt.group, opt.area}) {
        if (!IsHostDirectory(dir)) {
            Say("Error reading directory " + std::string(dir));
            HostReason(dir);
            return 1;
        }
    }
    int swapped = Swapped();
    if (swapped >= 0) return swapped;
    FeedRequest request{opt.group, opt.area, opt.verbose, opt.all,   opt.reset,
                        opt.reset_to, QuietHook(), opt.local, opt.dry_run};
    FeedReport report;
    FeedRun(request, &report);
    return Report(report);
}

// --- where the groups stand ---------------------------------------------------

// "3, 10-19" of at most a few stretches of holes, with how many there are.
std::string HolesText(const std::vector<Hole> &holes) {
    uint64_t numbers = 0;
    for (const Hole &h : holes) numbers += uint64_t{h.hi} - h.lo + 1;
    std::string out = Num(numbers) + " missing kept";
    const std::size_t kShown = 5;
    for (std::size_t k = 0; k < holes.size() && k < kShown; ++k) {
        out += (k == 0 ? " (" : ", ") + Num(holes[k].lo) + (holes[k].hi > holes[k].lo ? "-" + Num(holes[k].hi) : "");
    }
    if (holes.size() > kShown) out += ", ...";
    if (!holes.empty()) out += ")";
    return out;
}

// Prints, for each group fed into the area, its last number, the numbers
// it keeps looking for, its last run, and the area's history and pending
// batch. Status 1 when the state cannot be read.
int Status() {
    if (!IsHostDirectory(opt.area)) {
        Say("Error reading directory " + std::string(opt.area));
        HostReason(opt.area);
        return 1;
    }
    FeedStatusReport s;
    FeedStatus(opt.area, &s);
    if (s.failure == kPathsUnusable) {
        Say("Error: the path of " + std::string(opt.area) + " cannot be used");
        return 1;
    }
    if (s.failure == kStateUnreadable) {
        Say("Error: the feed state " + FeedFile("state") + " cannot be read");
        return 1;
    }
    if (s.absent) {
        Say(std::string(opt.area) + ": no feed state; nothing has been fed into it");
        return 0;
    }
    Say(std::string(opt.area) + ": " + Num(s.state.groups.size()) +
        (s.state.groups.size() == 1 ? " group" : " groups") + "; history of " + Articles(s.state.history.size()) +
        " gated in the last " + Num(kKeepDays) + " days");
    for (const GroupState &g : s.state.groups) {
        std::string run = g.result.empty() ? "no run recorded"
                                           : "last run " + When(g.ran) + " " + g.result +
                                                 (g.ran_gated > 0 ? ", " + Articles(g.ran_gated) + " gated" : "");
        Say("group " + g.group + ": last article " + Num(g.last) + "; " + HolesText(g.holes) + "; " + run);
    }
    if (s.failure == kBatchUnreadable) {
        Say("Error: the feed batch " + FeedFile("batch.pending") + " cannot be read");
        return 1;
    }
    if (s.pending) {
        Say("pending: an interrupted feed's batch of " + Articles(s.batch.articles.size()) + " from " +
            s.batch.group + ", settled by the next run");
    }
    return 0;
}

}  // namespace

int main(int argc, char **argv) {
    SetTimeZone();
    SetProgramName(kName);
    // A reader of standard output that goes away does not end the feed in
    // the middle: it settles what it gated and ends with status 1.
    IgnoreBrokenPipe();
    int status = ParseArguments(argc, argv);
    if (status < 0) {
        status = opt.status ? Status() : Feed();
        failed = status != 0;
        // A query always answers; a run that did its work says so only to a
        // terminal or when asked.
        if (failed || opt.status || opt.dry_run || opt.verbose || OutputIsTerminal()) Show();
        if (status != 2 && !opt.dry_run && !Log()) status = 1;
    }
    // The one place the exit status is decided: a feed whose lines could not
    // all be written fails.
    if (!EndOutput()) status = 1;
    return status;
}
