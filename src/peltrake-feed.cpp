// peltrake-feed [options] GROUPDIR AREADIR: gates into a message area, with
// the gateway's own code, the articles of a news group's spool directory
// numbered above the last one gated from it, each exactly once. What it keeps
// and why that is exact: feedstate.h.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <cstdlib>

#include "feedrun.h"
#include "output.h"
#include "platform/platform.h"

namespace {

const char kUsage[] = "Usage: peltrake-feed [-v] [--log FILE] [--reset N] [--all] GROUPDIR AREADIR\n";

struct Options {
    bool verbose = false;
    const char *log = nullptr;
    bool reset = false;
    uint32_t reset_to = 0;
    bool all = false;
    const char *group = nullptr;  // as the user wrote them
    const char *area = nullptr;
};

Options opt;
std::string last_line;  // the feed's own last line, for the log

// --- output ---------------------------------------------------------------

const char kName[] = "peltrake-feed";

void Say(const std::string &line) {
    std::string text = line + "\n";
    PrintText(text.data(), text.size());
    last_line = line;
}

// The system's reason for the host call that just failed, on standard
// error, for a DOS path of the feed's or a host path the user gave.
void Reason(const char *dos_path) {
    FlushOutput();
    PrintReason(kName, dos_path);
}

void HostReason(const char *host_path) {
    FlushOutput();
    PrintHostReason(kName, host_path);
}

std::string Num(unsigned long long n) { return std::to_string(n); }

std::string Articles(std::size_t n) { return Num(n) + (n == 1 ? " article" : " articles"); }

int log_handle = -1;

// Opens the log for appending; false, with the error line, when it cannot.
bool OpenLog() {
    if (opt.log == nullptr) return true;
    log_handle = OpenHostAppend(opt.log);
    if (log_handle >= 0) return true;
    Say("Error writing to " + std::string(opt.log));
    HostReason(opt.log);
    return false;
}

// Appends the feed's last line to the open log with the date and time.
// False when that fails.
bool Log() {
    if (log_handle < 0 || last_line.empty()) return true;
    DosTime t;
    LocalTime(ClockSeconds(), &t);
    char stamp[32];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                  t.minute, t.second);
    std::string line = stamp + last_line + "\n";
    bool ok = WriteFile(log_handle, line.data(), line.size());
    ok = CloseFile(log_handle) && ok;
    log_handle = -1;
    if (!ok) {
        Say("Error writing to " + std::string(opt.log));
        HostReason(opt.log);
    }
    return ok;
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
                       "AREADIR/.peltrake-feed/. See peltrake-feed(1).\n"
                       "  -v, --verbose   print the gateway's report as well\n"
                       "  --log FILE      append each run's summary, with date and time, to FILE\n"
                       "  --reset N       record N as the last article gated from GROUPDIR; gate nothing\n"
                       "  --all           on a first feed into an area that holds messages, gate every article\n");
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            Print("peltrake-feed %s\n", PELTRAKE_VERSION);
            return 0;
        } else if (options && (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0)) {
            opt.verbose = true;
        } else if (options && std::strcmp(a, "--all") == 0) {
            opt.all = true;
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
    if (operands.size() != 2) {
        Print("%s", kUsage);
        return 2;
    }
    opt.group = operands[0];
    opt.area = operands[1];
    return -1;
}

// --- the lines of a run ------------------------------------------------------

// "gated K [of N] articles from G into A [as messages X to Y]".
std::string Gated(const FeedReport &r) {
    std::size_t k = r.gated, n = r.batch;
    std::string out = "gated " + (k < n ? Num(k) + " of " + Articles(n) : Articles(k)) + " from " + opt.group +
                      " into " + opt.area;
    if (k == 1) return out + " as message " + Num(r.first_message);
    if (k > 1) out += " as messages " + Num(r.first_message) + " to " + Num(r.first_message + k - 1);
    return out;
}

// What else the run met, as notes after its line.
std::string Notes(const FeedReport &r) {
    std::string out;
    if (r.missing > 0) out += "; " + Num(r.missing) + " missing";
    if (r.known > 0) out += "; " + Num(r.known) + " already gated";
    if (r.too_old > 0) out += "; " + Num(r.too_old) + " too old";
    if (r.unquiet > 0) out += "; " + Num(r.unquiet) + " still being written, for the next feed";
    if (r.settled) {
        out += "; an interrupted feed's batch settled (" + Num(r.settled_gated) + " of " + Num(r.settled_of) +
               " gated)";
    }
    if (r.first_feed) out += "; first feed from this group";
    return out;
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

// Prints the run's lines; returns its exit status.
int Report(const FeedReport &r) {
    if (r.gateway_failed) {
        PrintText(r.gateway_out.data(), r.gateway_out.size());
        FlushOutput();
        WriteStandardError(r.gateway_err.data(), r.gateway_err.size());
    }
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
            Say("nothing new from " + std::string(opt.group) + " into " + opt.area + Notes(r));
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
        Say("Error writing to " + FeedFile(r.file));
        break;
    case kAreaUnflushable:
        Say("Error writing to " + std::string(opt.area));
        break;
    case kGroupArticleUnreadable:
    case kBatchArticleUnwritable:
        Say(CollectLine(r, r.batch == 0 ? std::string("nothing gated")
                                        : Gated(r) + "; it and the articles after it wait for the next feed"));
        break;
    case kAreaNotEmpty:
        Say("Error: " + std::string(opt.area) + " holds messages but has no feed state; nothing gated (--reset N "
            "starts after article N, --all gates every article)");
        break;
    case kGatewayFailed:
        Say("Error: " + Gated(r) + rest);
        break;
    case kStopped:
        Say(r.batch == 0 ? std::string("stopped by a signal before gating; nothing gated")
                         : "stopped by a signal: " + Gated(r) + (r.gated < r.batch ? rest : ""));
        break;
    }
    ReasonOf(r);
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
    if (!OpenLog()) return 1;
    FeedRequest request{opt.group, opt.area, opt.verbose, opt.all, opt.reset, opt.reset_to, QuietHook()};
    FeedReport report;
    FeedRun(request, &report);
    return Report(report);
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
        status = Feed();
        if (!Log()) status = 1;
    }
    // The one place the exit status is decided: a feed whose lines could not
    // all be written fails.
    if (!EndOutput()) status = 1;
    return status;
}
