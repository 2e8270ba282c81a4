// peltrake-feed [options] GROUPDIR AREADIR: gates into a message area, with
// the gateway's own code, the articles of a news group's spool directory
// numbered above the last one gated from it, each exactly once. What it keeps
// and why that is exact: feedstate.h.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "census.h"
#include "collect.h"
#include "feedstate.h"
#include "gate.h"
#include "output.h"
#include "platform/platform.h"
#include "transfer.h"

namespace {

const char kUsage[] = "Usage: peltrake-feed [-v] [--log FILE] [--reset N] GROUPDIR AREADIR\n";

struct Options {
    bool verbose = false;
    const char *log = nullptr;
    bool reset = false;
    uint32_t reset_to = 0;
    const char *group = nullptr;  // as the user wrote them
    const char *area = nullptr;
};

// Where one feed works. DOS paths are below the drive that the area's
// parent directory became.
struct Paths {
    std::string group;        // the group's resolved host path
    char area_dir[kDirMax];   // the area's DOS directory, as the gateway takes it
    char batch_dir[kDirMax];  // the batch's, likewise
    char area[kPathMax], feed[kPathMax], state[kPathMax], pending[kPathMax], batch[kPathMax];
};

Options opt;
Paths paths;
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

// "1 to 3, 7, 9 to 12" for ascending numbers; at most 20 stretches.
std::string Stretches(const std::vector<uint32_t> &v) {
    std::string out;
    std::size_t shown = 0;
    for (std::size_t k = 0; k < v.size();) {
        std::size_t e = k;
        while (e + 1 < v.size() && v[e + 1] == v[e] + 1) ++e;
        if (shown == 20) {
            out += ", ...";
            break;
        }
        if (!out.empty()) out += ", ";
        out += Num(v[k]);
        if (e > k) out += " to " + Num(v[e]);
        ++shown;
        k = e + 1;
    }
    return out;
}

std::string FeedFile(const char *name) { return std::string(opt.area) + "/.peltrake-feed/" + name; }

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
                       "  --reset N       record N as the last article gated from GROUPDIR; gate nothing\n");
            return 0;
        } else if (options && std::strcmp(a, "--version") == 0) {
            Print("peltrake-feed %s\n", PELTRAKE_VERSION);
            return 0;
        } else if (options && (std::strcmp(a, "-v") == 0 || std::strcmp(a, "--verbose") == 0)) {
            opt.verbose = true;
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

// --- files of the feed ----------------------------------------------------

bool Join(char *out, std::size_t n, const char *a, const char *b) {
    std::size_t la = std::strlen(a), lb = std::strlen(b);
    if (la + 1 + lb >= n) return false;
    std::memcpy(out, a, la);
    out[la] = '\\';
    std::memcpy(out + la + 1, b, lb + 1);
    return true;
}

// Sets up paths for the checked arguments; false when they do not fit.
bool MakePaths() {
    char full[kPathMax];
    if (!HostFullPath(opt.group, full, sizeof full)) return false;
    paths.group = full;
    if (paths.group.find('\n') != std::string::npos) return false;
    if (!UseParentAsDrive(opt.area, paths.area_dir, sizeof paths.area_dir)) return false;
    if (!Join(paths.batch_dir, sizeof paths.batch_dir, paths.area_dir, ".peltrake-feed\\batch")) return false;
    DosPath(paths.area, paths.area_dir, nullptr);
    DosPath(paths.feed, paths.area_dir, ".peltrake-feed");
    DosPath(paths.batch, paths.batch_dir, nullptr);
    return Join(paths.state, kPathMax, paths.feed, "state") &&
           Join(paths.pending, kPathMax, paths.feed, "batch.pending");
}

// Reads the whole file path into text; false when it cannot.
bool ReadWhole(const char *path, std::string *text) {
    long long size = 0;
    int h = OpenRead(path, &size);
    if (h < 0) return false;
    text->clear();
    char buf[65536];
    long n;
    while ((n = ReadFile(h, buf, sizeof buf)) > 0) text->append(buf, static_cast<std::size_t>(n));
    return CloseFile(h) && n == 0;
}

// Replaces path (in the feed's directory) whole by text, on stable storage.
bool WriteWhole(const char *path, const std::string &text) {
    TempFile h;
    if (!CreateTemp(paths.feed, &h)) return false;
    if (!WriteFile(h.handle, text.data(), text.size()) || !FlushFile(h.handle)) {
        DiscardTemp(h, paths.feed);
        return false;
    }
    return PublishTemp(h, paths.feed, path, true) && SyncDirectory(paths.feed);
}

// The error line for a file of the feed's directory; returns status 1.
int WriteError(const char *name) {
    Say("Error writing to " + FeedFile(name));
    char dos[kPathMax];
    if (Join(dos, sizeof dos, paths.feed, name)) Reason(dos);
    return 1;
}

// The search record is shared by every census; the gateway's own starts
// from a zeroed one, and so does every census here.
Census CountArea() {
    std::memset(&ffblk, 0, sizeof ffblk);
    Census c = ScanNumbered(paths.area, "*.MSG");
    std::memset(&ffblk, 0, sizeof ffblk);
    return c;
}

// Removes every article from the batch directory.
bool ClearBatch() {
    std::vector<std::string> names;
    std::memset(&ffblk, 0, sizeof ffblk);
    int done = FindFirst(paths.batch, &ffblk);
    for (; done == kFound; done = FindNext(&ffblk)) {
        if (Counts(ffblk, "*.")) names.push_back(ffblk.ff_name);
    }
    std::memset(&ffblk, 0, sizeof ffblk);
    if (done == kSearchFailed) return false;
    bool ok = true;
    for (const std::string &n : names) {
        char path[kPathMax];
        ok = Join(path, sizeof path, paths.batch, n.c_str()) && RemoveFile(path) && ok;
    }
    return ok;
}

// --- settling -------------------------------------------------------------

struct Settled {
    std::size_t gated = 0;  // of the batch's articles
    uint32_t first = 0;     // the first message made
};

// Settles batch b (see feedstate.h): the messages above its base are its
// first articles. Updates groups and writes state; then clears the batch.
// synced: the gateway ended its run complete, with the area on stable
// storage.
bool Settle(const Batch &b, std::vector<GroupState> *groups, bool synced, Settled *s) {
    if (!synced && !SyncDirectory(paths.area)) {
        Say("Error writing to " + std::string(opt.area));
        Reason(paths.area);
        return false;
    }
    Census c = CountArea();
    if (c.failed) {
        Say("Error reading directory " + std::string(opt.area));
        Reason(paths.area);
        return false;
    }
    uint64_t made = c.Hi > b.base ? c.Hi - b.base : 0;
    s->gated = static_cast<std::size_t>(std::min<uint64_t>(made, b.articles.size()));
    s->first = b.base + 1;
    GroupState *g = FindGroup(groups, b.group);
    if (g == nullptr) {
        groups->push_back(GroupState{0, b.last, 0, b.group});
        g = &groups->back();
    }
    if (g->serial < b.serial) {
        g->serial = b.serial;
        if (s->gated > 0) g->last = b.articles[s->gated - 1];
        g->stamp_ns = std::max(g->stamp_ns, b.stamp_ns);
        if (!WriteWhole(paths.state, FormatState(*groups))) return WriteError("state") == 0;
    }
    // Should the removal be lost, the batch's serial in state keeps it from
    // being applied again.
    if (!RemoveFile(paths.pending)) return WriteError("batch.pending") == 0;
    if (!ClearBatch()) return WriteError("batch") == 0;
    return true;
}

// --- collecting -----------------------------------------------------------

struct Listing {
    std::vector<uint32_t> fresh;  // above LAST, ascending
    std::vector<uint32_t> late;   // at or below LAST but newer than STAMP
    long long newest = 0;         // newest data time of any article
};

bool ListGroup(const GroupState *g, Listing *l) {
    uint32_t last = g != nullptr ? g->last : 0;
    long long stamp = g != nullptr ? g->stamp_ns : 0;
    l->newest = stamp;
    HostEntry e;
    int done;
    for (done = ListFirst(paths.group.c_str(), &e); done == kFound; done = ListNext(&e)) {
        uint32_t n = ArticleNumber(e.name);
        if (n == 0) continue;
        l->newest = std::max(l->newest, e.mtime_ns);
        if (n > last) l->fresh.push_back(n);
        else if (g != nullptr && e.mtime_ns > stamp) l->late.push_back(n);
    }
    std::sort(l->fresh.begin(), l->fresh.end());
    std::sort(l->late.begin(), l->late.end());
    return done == kNoMore;
}

struct CollectFailure {
    uint32_t article = 0;  // 0: none
    Collected why = kCollectedArticle;
};

// Collects the fresh articles into the batch, in order, up to the first
// that fails; gone ones are left out.
CollectFailure CollectAll(const std::vector<uint32_t> &fresh, std::vector<uint32_t> *batch) {
    CollectFailure f;
    for (uint32_t n : fresh) {
        if (StopRequested()) break;
        std::string name = Num(n), from = paths.group + "/" + name;
        Collected c = CollectArticle(from.c_str(), paths.batch, name.c_str());
        if (c == kArticleUnreadable || c == kBatchUnwritable) {
            f.article = n;
            f.why = c;
            break;
        }
        if (c == kCollectedArticle) batch->push_back(n);
    }
    return f;
}

// The error line for an article that could not be collected, with what
// follows it; its reason beside it.
void SayCollectError(const CollectFailure &f, const std::string &rest) {
    if (f.why == kArticleUnreadable) {
        Say("Error: article " + Num(f.article) + " of " + opt.group + " cannot be read; " + rest);
        HostReason((paths.group + "/" + Num(f.article)).c_str());
    } else {
        Say("Error writing to " + FeedFile("batch") + " (article " + Num(f.article) + " of " + opt.group + "); " +
            rest);
        Reason(paths.batch);
    }
}

// --- the gateway ----------------------------------------------------------

const std::vector<uint32_t> *gating = nullptr;
uint32_t unreadable = 0;
std::string report, reasons;  // the gateway's lines, shown when the run fails

// The loop goes on unless a stop signal came or an article of the batch
// was not there or could not be read (the messages after it would no
// longer follow the batch's order).
bool AfterEach(void *, uint32_t first, uint32_t last, Transfer what) {
    if (what == kMissing || what == kSkipped) {
        auto at = std::lower_bound(gating->begin(), gating->end(), first);
        if (at != gating->end() && *at <= last) {
            unreadable = *at;
            return false;
        }
    }
    return !StopRequested();
}

int Gate(const std::vector<uint32_t> &articles) {
    gating = &articles;
    if (!opt.verbose) CaptureOutput(&report, &reasons);
    std::memset(&ffblk, 0, sizeof ffblk);
    GateHooks hooks = {nullptr, AfterEach, nullptr};
    int status = GateRun(paths.batch_dir, paths.area_dir, true, &hooks);
    CaptureOutput(nullptr, nullptr);
    FlushOutput();
    return status;
}

void ShowReport() {
    PrintText(report.data(), report.size());
    FlushOutput();
    WriteStandardError(reasons.data(), reasons.size());
}

// "gated K [of N] articles from G into A [as messages X to Y]".
std::string Gated(std::size_t k, std::size_t n, const Settled &s) {
    std::string out = "gated " + (k < n ? Num(k) + " of " + Articles(n) : Articles(k)) + " from " + opt.group +
                      " into " + opt.area;
    if (k == 1) return out + " as message " + Num(s.first);
    if (k > 1) out += " as messages " + Num(s.first) + " to " + Num(s.first + k - 1);
    return out;
}

// --- the run --------------------------------------------------------------

// Makes the feed's directory whole or not at all: built under a working
// name, holding an empty state and batch, then renamed. A directory there
// without its state is then never the trace of a first feed.
bool MakeFeedDirectory() {
    char work[kPathMax], state[kPathMax], batch[kPathMax];
    DosPath(work, paths.area_dir, ".peltrake-feed.new");
    if (!Join(state, sizeof state, work, "state") || !Join(batch, sizeof batch, work, "batch")) return false;
    // What a feed killed here left.
    RemoveFile(state);
    RemoveDirectory(batch);
    RemoveDirectory(work);
    std::string text = FormatState({});
    TempFile h;
    bool made = false;
    bool ok = MakeDirectory(work) && MakeDirectory(batch) && (made = CreateTemp(work, &h)) &&
              WriteFile(h.handle, text.data(), text.size()) && FlushFile(h.handle);
    if (made) ok = ok ? PublishTemp(h, work, state, false) : (DiscardTemp(h, work), false);
    ok = ok && SyncDirectory(work) && RenameFile(work, paths.feed) && SyncDirectory(paths.area);
    if (!ok) {
        Say("Error writing to " + std::string(opt.area) + "/.peltrake-feed");
        Reason(paths.area);
    }
    return ok;
}

// Reads the state; first is set when the feed directory is not there yet.
bool ReadState(std::vector<GroupState> *groups, bool *first) {
    int kind = PathKind(paths.feed);
    *first = kind == kAbsent;
    if (*first) return true;
    std::string text;
    if (kind == kIsDirectory && ReadWhole(paths.state, &text) && ParseState(text, groups)) return true;
    if (opt.reset) {
        groups->clear();
        Say("The feed state " + FeedFile("state") + " could not be read; it now holds only " + opt.group);
        return true;
    }
    Say("Error: the feed state " + FeedFile("state") + " cannot be read; nothing gated");
    return false;
}

// A batch a killed feed left behind is settled first.
bool SettleLeftover(std::vector<GroupState> *groups, std::string *note) {
    int kind = PathKind(paths.pending);
    if (kind == kAbsent) return ClearBatch() || WriteError("batch") == 0;
    std::string text;
    Batch b;
    if (kind != kIsFile || !ReadWhole(paths.pending, &text) || !ParseBatch(text, &b)) {
        if (opt.reset) return RemoveFile(paths.pending) && ClearBatch();
        Say("Error: the feed batch " + FeedFile("batch.pending") + " cannot be read; nothing gated");
        return false;
    }
    Settled s;
    if (!Settle(b, groups, false, &s)) return false;
    *note = "; an interrupted feed's batch settled (" + Num(s.gated) + " of " + Num(b.articles.size()) + " gated)";
    return true;
}

int Reset(std::vector<GroupState> *groups) {
    Listing l;
    GroupState *g = FindGroup(groups, paths.group);
    if (!ListGroup(nullptr, &l)) {
        Say("Error reading directory " + std::string(opt.group));
        HostReason(opt.group);
        return 1;
    }
    if (g == nullptr) {
        groups->push_back(GroupState{0, 0, 0, paths.group});
        g = &groups->back();
    }
    g->last = opt.reset_to;
    g->stamp_ns = l.newest;
    if (!WriteWhole(paths.state, FormatState(*groups))) return WriteError("state");
    Say("reset: the last article gated from " + std::string(opt.group) + " into " + opt.area + " is now " +
        Num(opt.reset_to));
    return 0;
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
    if (!MakePaths()) {
        Say("Error: the paths of " + std::string(opt.group) + " and " + opt.area + " cannot be used");
        return 1;
    }
    int lock = LockDirectory(paths.area);
    if (lock != 0) {
        Say(lock > 0 ? "Error: " + std::string(opt.area) + " is in use"
                     : "Error reading directory " + std::string(opt.area));
        return 1;
    }
    CatchStopSignals();

    std::vector<GroupState> groups;
    bool first_feed;
    if (!ReadState(&groups, &first_feed)) return 1;
    if (first_feed && !MakeFeedDirectory()) return 1;
    if (PathKind(paths.batch) == kAbsent && !MakeDirectory(paths.batch)) return WriteError("batch");
    std::string note;
    if (!SettleLeftover(&groups, &note)) return 1;
    if (opt.reset) return Reset(&groups);

    GroupState *g = FindGroup(&groups, paths.group);
    bool first = g == nullptr;
    std::string first_note = first ? "; first feed from this group" : "";
    Listing l;
    if (!ListGroup(g, &l)) {
        Say("Error reading directory " + std::string(opt.group));
        HostReason(opt.group);
        return 1;
    }
    if (!l.late.empty()) {
        Say("Error: " + std::string(l.late.size() == 1 ? "article " : "articles ") + Stretches(l.late) + " arrived in " + opt.group + " at or below " + Num(g->last) +
            ", the last one gated from it; nothing gated (see --reset)");
        return 1;
    }
    uint32_t last = first ? 0 : g->last;
    uint64_t serial = first ? 1 : g->serial + 1;
    std::vector<uint32_t> articles;
    CollectFailure failed = CollectAll(l.fresh, &articles);
    if (StopRequested()) {
        ClearBatch();
        Say("stopped by a signal before gating; nothing gated");
        return 1;
    }
    if (articles.empty()) {
        if (first) {
            groups.push_back(GroupState{0, 0, l.newest, paths.group});
            if (!WriteWhole(paths.state, FormatState(groups))) return WriteError("state");
        }
        if (failed.article != 0) {
            SayCollectError(failed, "nothing gated");
            return 1;
        }
        Say("nothing new from " + std::string(opt.group) + " into " + opt.area + note + first_note);
        return 0;
    }

    Census before = CountArea();
    if (before.failed) {
        Say("Error reading directory " + std::string(opt.area));
        Reason(paths.area);
        return 1;
    }
    // Articles after a failed one wait, so that LAST never passes it.
    long long stamp = l.newest;
    Batch b{serial, before.Hi, last, stamp, paths.group, articles};
    if (!WriteWhole(paths.pending, FormatBatch(b))) {
        ClearBatch();
        return WriteError("batch.pending");
    }
    int status = Gate(articles);
    // The gateway's lines first, should settling fail too.
    if (status != 0 || unreadable != 0) ShowReport();
    Settled s;
    if (!Settle(b, &groups, status == 0, &s)) return 1;

    std::size_t k = s.gated, n = articles.size();
    std::string rest = "; the other " + Num(n - k) + " wait for the next feed";
    if (StopRequested() && unreadable == 0 && status == 0) {
        Say("stopped by a signal: " + Gated(k, n, s) + (k < n ? rest : ""));
        return 1;
    }
    if (status != 0 || unreadable != 0 || k < n) {
        Say("Error: " + Gated(k, n, s) + rest);
        return 1;
    }
    std::size_t span = articles.back() - (first ? articles.front() - 1 : last);
    std::string missing = span > n ? "; " + Num(span - n) + " missing" : "";
    if (failed.article != 0) {
        SayCollectError(failed, Gated(k, n, s) + "; it and the articles after it wait for the next feed");
        return 1;
    }
    Say(Gated(k, n, s) + missing + note + first_note);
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
        status = Feed();
        if (!Log()) status = 1;
    }
    // The one place the exit status is decided: a feed whose lines could not
    // all be written fails.
    if (!EndOutput()) status = 1;
    return status;
}
