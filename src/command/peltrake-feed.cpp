// peltrake-feed [options] GROUPDIR AREADIR: gates into a message area, with
// the gateway's own code, the articles of a news group's spool directory
// numbered above the last one gated from it, each exactly once. This file
// is the command line and the run's lines; the run itself is feedrun.h,
// what it keeps and why that is exact feedstate.h.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "command/arealist.h"
#include "command/feedlines.h"
#include "command/listed.h"
#include "feed/feedrun.h"
#include "feed/swapped.h"
#include "format/decimal.h"
#include "host/calendar.h"
#include "host/reason.h"
#include "lines/output.h"
#include "platform/platform.h"

namespace {

const char kUsage[] =
    "Usage: peltrake-feed [-v] [--log FILE] [--reset N] [--all] [--local] [--dry-run] [--wait SECONDS] GROUPDIR AREADIR\n"
    "       peltrake-feed --rebuild GROUPDIR AREADIR\n"
    "       peltrake-feed --status AREADIR\n"
    "       peltrake-feed [-v] [--log FILE] [--local] [--tosser-mark] [--wait SECONDS] [--jobs N] --areas FILE\n"
    "       peltrake-feed --status --areas FILE\n";

struct Options {
    bool verbose = false;
    const char *log = nullptr;
    bool reset = false;
    uint32_t reset_to = 0;
    bool all = false;
    bool local = false;
    bool dry_run = false;
    bool status = false;
    bool rebuild = false;
    int wait = 0;                 // seconds to wait for an area in use
    const char *areas = nullptr;  // the list of areas
    int jobs = kDefaultJobs;
    bool tosser_mark = false;     // with --areas: a new area gets an empty 1.msg
    bool from_list = false;       // a run the list started, for one of its groups
    const char *group = nullptr;  // as the user wrote them
    const char *area = nullptr;
};

// --- output ---------------------------------------------------------------

const char kName[] = "peltrake-feed";

// Room for one reason line.
const std::size_t kReasonMax = 8192;

void Say(Lines *out, const std::string &line) { out->push_back(Line{false, line}); }

// The system's reason f for a host call that failed, for a DOS path of the
// feed's or a host path the user gave.
void Reason(Lines *out, const char *dos_path, const HostFailure &f) {
    char text[kReasonMax];
    std::size_t n = ReasonLine(kName, dos_path, f, text, sizeof text);
    if (n > 0) out->push_back(Line{true, std::string(text, n)});
}

void HostReason(Lines *out, const char *host_path, const HostFailure &f) {
    char text[kReasonMax];
    std::size_t n = ReasonLine(kName, HostName{host_path}, f, text, sizeof text);
    if (n > 0) out->push_back(Line{true, std::string(text, n)});
}

// Shows the kept lines, each on its stream.
void Show(const Lines &lines) {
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

// --- command line ---------------------------------------------------------

// What the command line's reading returns when the run goes on; else it
// returns the exit status (help, version, usage error).
const int kGoOn = -1;

void PrintHelp() {
    Print("%s", kUsage);
    Print("%s", "Gates the articles of GROUPDIR that arrived since the last feed into the\n"
               "message area AREADIR, each exactly once; the state is kept in\n"
               "AREADIR/.peltrake-feed/. Quiet on success unless -v or standard output is a\n"
               "terminal. See peltrake-feed(1).\n"
               "  -v, --verbose   print the gateway's report and the summary\n"
               "  --log FILE      append each run's lines, with date, time and zone, to FILE\n"
               "  --reset N       record N as the last article gated from GROUPDIR; gate nothing\n"
               "                  numbered N or below from it again\n"
               "  --all           gate every article not gated yet, however old (an archive); also a\n"
               "                  first feed into an area that holds messages\n"
               "  --rebuild       learn from the area's messages which of GROUPDIR's articles it holds\n"
               "                  (a damaged state, or an area gated into by hand); gate nothing\n"
               "  --local         mark the messages Local, so that a tosser's scan exports them\n"
               "  --dry-run       tell what the run would gate; change nothing\n"
               "  --status        tell where each group fed into AREADIR stands\n"
               "  --wait SECONDS  wait up to SECONDS for an area another run holds\n"
               "  --areas FILE    gate every line of the list of areas FILE (with --status: a table)\n"
               "  --jobs N        with --areas, gate N areas at once (1 to 16; 4)\n"
               "  --tosser-mark   with --areas, give every new area an empty 1.msg\n");
}

// A flag option: sets its switch and returns true.
bool Flag(const char *a, Options *o) {
    const struct {
        const char *name, *alias;
        bool *flag;
    } flags[] = {
        {"-v", "--verbose", &o->verbose}, {"--all", nullptr, &o->all},        {"--local", nullptr, &o->local},
        {"--dry-run", nullptr, &o->dry_run}, {"--status", nullptr, &o->status}, {"--rebuild", nullptr, &o->rebuild},
        {"--tosser-mark", nullptr, &o->tosser_mark}, {"--from-list", nullptr, &o->from_list},
    };
    for (const auto &f : flags) {
        if (std::strcmp(a, f.name) == 0 || (f.alias != nullptr && std::strcmp(a, f.alias) == 0)) {
            *f.flag = true;
            return true;
        }
    }
    return false;
}

enum ValueOption { kNotValueOption, kLogOption, kResetOption, kWaitOption, kAreasOption, kJobsOption };

// The option a takes a value for, written with the value as the next
// argument or after "=".
ValueOption ValueOptionOf(const char *a) {
    const struct {
        const char *name;
        ValueOption option;
    } options[] = {{"--log", kLogOption},     {"--reset", kResetOption}, {"--wait", kWaitOption},
                   {"--areas", kAreasOption}, {"--jobs", kJobsOption}};
    for (const auto &v : options) {
        std::size_t n = std::strlen(v.name);
        if (std::strncmp(a, v.name, n) == 0 && (a[n] == '\0' || a[n] == '=')) return v.option;
    }
    return kNotValueOption;
}

// Takes the value of --wait SECONDS (at most a day) or --jobs N; kGoOn, or
// status 2 with the line when it is not one.
int TakeCount(ValueOption option, const char *value, Options *o) {
    bool wait = option == kWaitOption;
    uint64_t n;
    if (!WholeDecimal(value, wait ? 86400 : kMaxJobs, &n) || (!wait && n == 0)) {
        Print("peltrake-feed: %s\n%s", wait ? "--wait needs seconds, at most 86400" : "--jobs needs 1 to 16", kUsage);
        return 2;
    }
    *(wait ? &o->wait : &o->jobs) = static_cast<int>(n);
    return kGoOn;
}

// Takes the value of --log FILE, --areas FILE, --reset N, --wait SECONDS or
// --jobs N; kGoOn, or status 2 with the line when it is not one.
int TakeValue(ValueOption option, const char *value, Options *o) {
    if (option == kLogOption || option == kAreasOption) {
        const char *name = option == kLogOption ? "--log" : "--areas";
        if (*value == '\0') {
            Print("peltrake-feed: %s needs a file\n%s", name, kUsage);
            return 2;
        }
        *(option == kLogOption ? &o->log : &o->areas) = value;
        return kGoOn;
    }
    if (option != kResetOption) return TakeCount(option, value, o);
    uint64_t n;
    if (!WholeDecimal(value, UINT32_MAX, &n)) {
        Print("peltrake-feed: --reset needs an article number, not %s\n%s", value, kUsage);
        return 2;
    }
    o->reset = true;
    o->reset_to = static_cast<uint32_t>(n);
    return kGoOn;
}

// Takes the option argv[*k], and the argument after it when that is its
// value (*k then moves on to it); kGoOn, or the exit status.
int TakeOption(int argc, char **argv, int *k, Options *o) {
    const char *a = argv[*k];
    if (std::strcmp(a, "--help") == 0) {
        PrintHelp();
        return 0;
    }
    if (std::strcmp(a, "--version") == 0) {
        Print("peltrake-feed %s\n", PELTRAKE_VERSION);
        return 0;
    }
    if (Flag(a, o)) return kGoOn;
    ValueOption option = ValueOptionOf(a);
    if (option == kNotValueOption) {
        Print("peltrake-feed: unknown option %s\n%s", a, kUsage);
        return 2;
    }
    const char *value = std::strchr(a, '=');
    if (value != nullptr) return TakeValue(option, value + 1, o);
    if (*k + 1 >= argc) {
        Print("peltrake-feed: %s needs a value\n%s", a, kUsage);
        return 2;
    }
    ++*k;
    return TakeValue(option, argv[*k], o);
}

// Whether the options go with --areas (the list's own, or the status of
// the list), or with a run the list started.
bool ListOptionsFit(const std::vector<const char *> &operands, const Options &o) {
    if (o.areas != nullptr) {
        bool runs = !o.reset && !o.all && !o.dry_run && !o.from_list && operands.empty();
        return runs && (!o.status || (!o.verbose && o.log == nullptr && !o.local && !o.tosser_mark && o.wait == 0 &&
                                      o.jobs == kDefaultJobs));
    }
    if (o.jobs != kDefaultJobs) return false;
    if (o.tosser_mark) return false;
    return !o.from_list || (!o.status && !o.reset && !o.all && !o.dry_run);
}

// Takes the operands: AREADIR for --status, else GROUPDIR AREADIR, with
// the options that go with them; kGoOn, or status 2 with the usage.
int TakeOperands(const std::vector<const char *> &operands, Options *o) {
    if (!ListOptionsFit(operands, *o)) {
        Print("%s", kUsage);
        return 2;
    }
    if (o->areas != nullptr) return kGoOn;
    if (o->status) {
        if (operands.size() != 1 || o->reset || o->all || o->local || o->dry_run || o->log != nullptr || o->rebuild ||
            o->wait != 0) {
            Print("%s", kUsage);
            return 2;
        }
        o->area = operands[0];
        return kGoOn;
    }
    if (operands.size() != 2 || (o->dry_run && o->reset) || (o->rebuild && (o->reset || o->dry_run || o->all))) {
        Print("%s", kUsage);
        return 2;
    }
    o->group = operands[0];
    o->area = operands[1];
    return kGoOn;
}

// Reads the command line into *o; kGoOn, or the exit status. After "--",
// and for "-" itself, every argument is an operand.
int ParseArguments(int argc, char **argv, Options *o) {
    std::vector<const char *> operands;
    bool options = true;
    for (int k = 1; k < argc; ++k) {
        const char *a = argv[k];
        if (!options || a[0] != '-' || a[1] == '\0') {
            operands.push_back(a);
        } else if (std::strcmp(a, "--") == 0) {
            options = false;
        } else {
            int status = TakeOption(argc, argv, &k, o);
            if (status != kGoOn) return status;
        }
    }
    return TakeOperands(operands, o);
}

// Reads the quiet period of the test hook PELTRAKE_TEST_QUIET_MS, at most a
// minute; -1, the file system's own, when it is not set.
int QuietHook() {
    const char *text = std::getenv("PELTRAKE_TEST_QUIET_MS");
    uint64_t ms;
    if (text == nullptr || !WholeDecimal(text, 60000, &ms)) return -1;
    return static_cast<int>(ms);
}

// Reads the test hook PELTRAKE_TEST_COPY_BOUND, the most bytes a batch
// holds copied; 0, kCopyBound, when it is not set. Tests see several
// batches of copies without backlogs of gigabytes.
long long CopyHook() {
    const char *text = std::getenv("PELTRAKE_TEST_COPY_BOUND");
    uint64_t n;
    if (text == nullptr || !WholeDecimal(text, 1ULL << 40, &n)) return 0;
    return static_cast<long long>(n);
}

// --- the lines of a run ------------------------------------------------------

// The line for operands that look swapped.
std::string SwappedLine(const Options &o, Swapped s) {
    std::string line;
    if (s == kGroupHoldsFeedState) {
        line = "Error: " + std::string(o.group) + " holds a feed state (.peltrake-feed), as a message area does";
    } else if (s == kGroupHoldsMessages) {
        line = "Error: " + std::string(o.group) + " holds stored messages (N.MSG), as a message area does";
    } else {
        line = "Error: " + std::string(o.area) + " holds only files named by numbers, as a news group's directory does";
    }
    return line + "; are GROUPDIR and AREADIR swapped? Nothing done (peltrake-feed GROUPDIR AREADIR)\n";
}

// "gated K [of N] articles from G into A [as messages X to Y]"; a dry run's
// "would gate ...".
std::string Gated(const Options &o, const FeedReport &r) {
    std::size_t k = r.gated, n = r.batch;
    std::string out = (o.dry_run ? "would gate " : "gated ") +
                      (k < n ? Num(k) + " of " + Articles(n) : Articles(k)) + " from " + o.group + " into " +
                      o.area;
    if (k == 1) return out + " as message " + Num(r.first_message);
    uint64_t last = r.last_message != 0 ? r.last_message : r.first_message + k - 1;
    if (k > 1) out += " as messages " + Num(r.first_message) + " to " + Num(last);
    return out;
}

// A killed run's batch of this group, settled by this run.
std::string SettleNote(const Options &o, const FeedReport &r) {
    if (!r.settled || !r.settled_here) return "";
    return std::string("; an interrupted feed's batch ") + (o.dry_run ? "to be settled first (" : "settled (") +
           Num(r.settled_gated) + " of " + Num(r.settled_of) + (o.dry_run ? " found in the area)" : " gated)");
}

// What else the run met, as notes after its line.
std::string Notes(const Options &o, const FeedReport &r) {
    std::string out;
    if (r.missing > 0) out += "; " + Num(r.missing) + " missing";
    if (r.known > 0) out += "; " + Num(r.known) + " already gated";
    if (r.too_old > 0) out += "; " + Num(r.too_old) + " too old (older than the history; --all gates them)";
    if (r.unquiet > 0) out += "; " + Num(r.unquiet) + " still being written, for the next feed";
    out += SettleNote(o, r);
    if (r.first_feed) out += "; first feed from this group";
    return out;
}

// A killed run's batch of another group, settled by this run: on a line of
// its own, which names that group.
void OtherSettle(const Options &o, const FeedReport &r, Lines *out) {
    if (!r.settled || r.settled_here) return;
    Say(out, (o.dry_run ? "an interrupted feed from " : "settled an interrupted feed from ") + r.settled_group +
                 " into " + o.area + (o.dry_run ? ": to be settled first, " : ": ") + Num(r.settled_gated) + " of " +
                 Articles(r.settled_of) + (o.dry_run ? " found in the area" : " gated"));
}

// The reason beside a failure's line, when a host call failed.
void ReasonOf(const FeedReport &r, Lines *out) {
    if (r.reason_path.empty()) return;
    if (r.reason_host) {
        HostReason(out, r.reason_path.c_str(), r.reason);
    } else {
        Reason(out, r.reason_path.c_str(), r.reason);
    }
}

std::string FeedFile(const Options &o, const std::string &name) {
    return std::string(o.area) + "/.peltrake-feed" + (name.empty() ? "" : "/" + name);
}

// The line for an article the feed could not collect, with what follows it.
std::string CollectLine(const Options &o, const FeedReport &r, const std::string &rest) {
    if (r.failure == kGroupArticleUnreadable) {
        return "Error: article " + Num(r.article) + " of " + o.group + " cannot be read; " + rest;
    }
    return "Error writing to " + FeedFile(o, "batch") + " (article " + Num(r.article) + " of " + o.group + "); " +
           rest;
}

// The gateway's lines that tell of a failure: its errors and warnings.
void GatewayLines(const FeedReport &r, Lines *lines) {
    if (!r.gateway_failed) return;
    const std::string &out = r.gateway_out;
    for (std::size_t at = 0; at < out.size();) {
        std::size_t end = out.find('\n', at);
        if (end == std::string::npos) end = out.size();
        std::string line = out.substr(at, end - at);
        if (line.compare(0, 5, "Error") == 0 || line.compare(0, 11, "**WARNING**") == 0) Say(lines, line);
        at = end + 1;
    }
    if (!r.gateway_err.empty()) lines->push_back(Line{true, r.gateway_err});
}

// The line of a run that did its work.
std::string DoneLine(const Options &o, const FeedReport &r) {
    if (r.batch == 0) {
        return (o.dry_run ? "would gate nothing new from " : "nothing new from ") + std::string(o.group) + " into " +
               o.area + Notes(o, r);
    }
    return Gated(o, r) + Notes(o, r);
}

// The line of a reset or a rebuild over a state that could not be read.
void ReplacedLine(const Options &o, const FeedReport &r, Lines *out) {
    if (!r.state_replaced) return;
    Say(out, "The feed state " + FeedFile(o, "state") + " could not be read; " +
                 (r.state_from_copy ? "its copy " + FeedFile(o, "state.copy") + " was used"
                                    : "it now holds only " + std::string(o.group)) +
                 ", and the history stays");
}

// The lines of a reset that did its work.
void ResetLines(const Options &o, const FeedReport &r, Lines *out) {
    ReplacedLine(o, r, out);
    Say(out, "reset: the last article gated from " + std::string(o.group) + " into " + o.area + " is now " +
                 Num(o.reset_to) + "; none numbered " + Num(o.reset_to) + " or below is gated from it");
}

// The lines of a rebuild that did its work.
void RebuildLines(const Options &o, const FeedReport &r, Lines *out) {
    ReplacedLine(o, r, out);
    Say(out, "rebuilt: " + Num(r.rebuilt_found) + " of " + Articles(r.rebuilt_listed) + " of " + o.group +
                 " found in " + o.area + " (" + Num(r.rebuilt_messages) +
                 (r.rebuilt_messages == 1 ? " message" : " messages") + "); the other " +
                 Num(r.rebuilt_listed - r.rebuilt_found) + " are gated by the next feed");
}

// The line of a run that failed.
std::string FailureLine(const Options &o, const FeedReport &r) {
    std::string rest = "; the other " + Num(r.batch - r.gated) + " wait for the next feed";
    switch (r.failure) {
    case kFeedDone: break;
    case kGroupUnreadable: return "Error reading directory " + std::string(o.group);
    case kAreaUnreadable: return "Error reading directory " + std::string(o.area);
    case kPathsUnusable: return "Error: the paths of " + std::string(o.group) + " and " + o.area + " cannot be used";
    case kAreaInUse: return "Error: " + std::string(o.area) + " is in use";
    case kStateUnreadable:
        return "Error: the feed state " + FeedFile(o, "state") + " cannot be read; nothing gated (peltrake-feed "
               "--rebuild GROUPDIR AREADIR, for each group fed into the area, rebuilds it from its copy, the area "
               "and the group)";
    case kHistoryUnreadable:
        return "Error: the feed history " + FeedFile(o, "history") + " cannot be read; nothing gated (peltrake-feed "
               "--rebuild GROUPDIR AREADIR, for each group fed into the area, rebuilds it from the area and the "
               "group)";
    case kSettleUnreadable:
        return "Error: an interrupted feed's batch cannot be settled, as the area or an article cannot be read; "
               "nothing gated, the next feed tries again";
    case kAreaOfAnother: return "";
    case kAreaFull:
        return "Error: " + std::string(o.area) + " has no message number left (the highest is " + Num(65535) +
               "); nothing gated: have the tosser renumber it (pack), or feed a new area";
    case kBatchUnreadable:
        return "Error: the feed batch " + FeedFile(o, "batch.pending") + " cannot be read; nothing gated";
    case kFeedFileUnwritable: return "Error writing to " + FeedFile(o, r.file) + SettleNote(o, r);
    case kAreaUnflushable: return "Error writing to " + std::string(o.area);
    case kGroupArticleUnreadable:
    case kBatchArticleUnwritable:
        return CollectLine(o, r, r.batch == 0 ? std::string("nothing gated")
                                              : Gated(o, r) + "; it and the articles after it wait for the next feed") +
               SettleNote(o, r);
    case kAreaNotEmpty:
        return "Error: " + std::string(o.area) + " holds messages but has no feed state; nothing gated (--rebuild "
               "learns which of the group's articles it holds, so that the next feed gates only the rest; --reset N "
               "starts after article N, --all gates every article)";
    case kGatewayFailed: return "Error: " + Gated(o, r) + rest + SettleNote(o, r);
    case kStopped:
        return (r.batch == 0 ? "stopped by a signal before gating from " + std::string(o.group) + " into " + o.area +
                                   "; nothing gated"
                             : "stopped by a signal: " + Gated(o, r) + (r.gated < r.batch ? rest : "")) +
               SettleNote(o, r);
    }
    return "";
}

// When a file of the feed's could not be written for belonging to another
// user: whose it is, and what to do.
void OwnerLine(const Options &o, const FeedReport &r, Lines *out) {
    if (r.owner.empty()) return;
    // Root is never advised to take the area: its tosser would lose it.
    std::string take = r.me == "root" ? "" : ", or make the area " + r.me + "'s: chown -R " + r.me + " " + o.area;
    Say(out, "Error: " + r.owned_path + " belongs to " + r.owner + ", not to " + r.me +
                 ", who runs the feed; run the feed as " + r.owner + " (from its crontab)" + take +
                 (r.failure == kAreaOfAnother ? "; nothing gated" : ""));
}

// On a group's first feed into an area of N.MSG names, which tossers on
// this host do not see: how to mend it.
void UpperCaseLine(const Options &o, const FeedReport &r, Lines *out) {
    if (!r.upper_case) return;
    Say(out, "Note: " + std::string(o.area) + " holds messages named N.MSG, which tossers here do not see; rename "
             "them while neither the feed nor the tosser runs: cd " + o.area +
             " && for f in *.MSG; do mv -n \"$f\" \"${f%.MSG}.msg\"; done");
}

// Keeps the run's lines; returns its exit status.
int Report(const Options &o, const FeedReport &r, Lines *out) {
    UpperCaseLine(o, r, out);
    GatewayLines(r, out);
    OtherSettle(o, r, out);
    if (r.failure == kFeedDone && o.reset) {
        ResetLines(o, r, out);
        return 0;
    }
    if (r.failure == kFeedDone && o.rebuild) {
        RebuildLines(o, r, out);
        return 0;
    }
    if (r.failure == kFeedDone) {
        Say(out, DoneLine(o, r));
        return 0;
    }
    // An area of another user's is told by the owner's line alone.
    std::string line = FailureLine(o, r);
    if (!line.empty()) Say(out, line);
    ReasonOf(r, out);
    OwnerLine(o, r, out);
    return 1;
}

// Whether dir, as the user gave it, is a directory; the error lines when not.
bool IsDirectoryOperand(const char *dir, Lines *out) {
    HostFailure f = {};
    if (IsHostDirectory(dir, &f)) return true;
    Say(out, "Error reading directory " + std::string(dir));
    HostReason(out, dir, f);
    return false;
}

int Feed(const Options &o, Lines *out, bool *too_old) {
    if (!IsDirectoryOperand(o.group, out) || !IsDirectoryOperand(o.area, out)) return 1;
    Swapped swapped = LooksSwapped(o.group, o.area);
    if (swapped != kNotSwapped) {
        std::string line = SwappedLine(o, swapped);
        PrintText(line.data(), line.size());
        return 2;
    }
    FeedRequest request{o.group,    o.area,      o.verbose, o.all,     o.reset,
                        o.reset_to, QuietHook(), o.local,   o.dry_run, o.rebuild, CopyHook()};
    FeedReport report;
    FeedWaiting(request, o.wait, &report);
    // Articles left out as too old are told even when the run is otherwise
    // quiet.
    *too_old = report.too_old > 0;
    // An area another run holds is passed over by a run of the list: the
    // next run of the list gates it.
    if (o.from_list && report.failure == kAreaInUse) return PassOver(o.group, o.area, out) ? kPassedOver : 1;
    return Report(o, report, out);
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

// A group's line: its last number, the numbers it keeps looking for, its
// last run.
std::string GroupLine(const GroupState &g) {
    std::string run = g.result.empty() ? "no run recorded"
                                       : "last run " + When(g.ran) + " " + g.result +
                                             (g.ran_gated > 0 ? ", " + Articles(g.ran_gated) + " gated" : "");
    return "group " + g.group + ": last article " + Num(g.last) + "; " + HolesText(g.holes) + "; " + run;
}

// The lines of a feed state that could be read: the area's, each group's.
void StateLines(const Options &o, const FeedState &state, std::size_t history, Lines *out) {
    Say(out, std::string(o.area) + ": " + Num(state.groups.size()) + (state.groups.size() == 1 ? " group" : " groups") +
                 "; history of " + Articles(history) + " gated in the last " + Num(kKeepDays) +
                 " days");
    for (const GroupState &g : state.groups) Say(out, GroupLine(g));
}

// Prints, for each group fed into the area, its line, and the area's
// history and pending batch. Status 1 when the state cannot be read.
int Status(const Options &o, Lines *out) {
    if (!IsDirectoryOperand(o.area, out)) return 1;
    FeedStatusReport s;
    FeedStatus(o.area, &s);
    if (s.failure == kPathsUnusable) {
        Say(out, "Error: the path of " + std::string(o.area) + " cannot be used");
        return 1;
    }
    if (s.failure == kStateUnreadable) {
        Say(out, "Error: the feed state " + FeedFile(o, "state") + " cannot be read");
        return 1;
    }
    if (s.absent) {
        Say(out, std::string(o.area) + ": no feed state; nothing has been fed into it");
        return 0;
    }
    if (s.failure == kHistoryUnreadable) {
        Say(out, "Error: the feed history " + FeedFile(o, "history") + " cannot be read");
        return 1;
    }
    StateLines(o, s.state, s.history, out);
    if (s.failure == kBatchUnreadable) {
        Say(out, "Error: the feed batch " + FeedFile(o, "batch.pending") + " cannot be read");
        return 1;
    }
    if (s.pending) {
        Say(out, "pending: an interrupted feed's batch of " + Articles(s.batch.articles.size()) + " from " +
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
    Options o;
    Lines lines;
    int status = ParseArguments(argc, argv, &o);
    if (status == kGoOn && o.areas != nullptr && o.status) {
        status = StatusList(o.areas, &lines);
        Show(lines);
    } else if (status == kGoOn && o.areas != nullptr) {
        // The list's runs log their own lines, and the list its own as it
        // goes; these are the lines chosen for showing.
        ListRequest request{o.areas, o.log, o.verbose, o.local, o.tosser_mark, o.wait, o.jobs};
        status = RunList(request, &lines);
        Show(lines);
    } else if (status == kGoOn) {
        bool too_old = false;
        status = o.status ? Status(o, &lines) : Feed(o, &lines, &too_old);
        bool failed = status != 0 && !(o.from_list && status == kPassedOver);
        if (o.from_list) NameLines(o.group, o.area, &lines);
        // A query always answers; a run that did its work says so only to a
        // terminal or when asked, or when it left articles out as too old;
        // a run of the list always, to the list, which chooses.
        if (failed || o.status || o.dry_run || o.verbose || o.from_list || OutputIsTerminal() || too_old) Show(lines);
        bool logs = !(o.from_list && !o.verbose && NothingNew(lines));
        if (status != 2 && !o.dry_run && logs && !LogLines(o.log, lines, failed)) status = 1;
    }
    // The one place the exit status is decided: a feed whose lines could not
    // all be written fails.
    if (!EndOutput()) status = 1;
    return status;
}
