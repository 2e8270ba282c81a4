#include "command/arealist.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "command/areas.h"
#include "command/listed.h"
#include "feed/feedrun.h"
#include "format/decimal.h"
#include "host/drivemap.h"
#include "host/files.h"
#include "host/names.h"
#include "host/reason.h"
#include "platform/platform.h"

namespace {

const char kProgram[] = "peltrake-feed";
const std::size_t kReasonMax = 8192;

void Say(Lines *out, const std::string &text) { out->push_back(Line{false, text}); }

void HostReason(const std::string &host_path, const HostFailure &f, Lines *out) {
    char text[kReasonMax];
    std::size_t n = ReasonLine(kProgram, HostName{host_path.c_str()}, f, text, sizeof text);
    if (n > 0) out->push_back(Line{true, std::string(text, n)});
}

// The reason f of a failed call that names no path: "PROGRAM: REASON".
void PlainReason(const HostFailure &f, Lines *out) {
    if (f.kind != kNoFailure) out->push_back(Line{true, std::string(kProgram) + ": " + f.text + "\n"});
}

// --- the list ----------------------------------------------------------------

bool IsSeparator(char c) { return c == '/' || c == PathSeparator(); }

// The resolved form of path, one that is not there yet too: its deepest
// directory that is there resolved, the rest as written. Nothing is told of
// the calls that fail on the way.
std::string Resolved(const std::string &path) {
    char full[kHostPathText];
    if (HostFullPath(path.c_str(), full, sizeof full, nullptr)) return full;
    std::size_t end = path.size();
    while (end > 0 && IsSeparator(path[end - 1])) --end;
    std::size_t at = end;
    while (at > 0 && !IsSeparator(path[at - 1])) --at;
    std::string name = path.substr(at, end - at);
    while (at > 0 && IsSeparator(path[at - 1])) --at;
    std::string parent = at == 0 ? "." : path.substr(0, at);
    if (at == 0 && end > 0 && IsSeparator(path[0])) parent = path.substr(0, 1);
    if (parent == path || name.empty()) return path;
    std::string base = Resolved(parent);
    return base + (IsSeparator(base.back()) ? "" : std::string(1, PathSeparator())) + name;
}

// Reads the list into *areas: kGoOn, or the status with its lines (1: it
// cannot be read; 2: a bad line).
const int kGoOn = -1;
int ReadList(const char *file, std::vector<AreaEntry> *areas, Lines *out) {
    std::string text;
    HostFailure f = {};
    int h = OpenHostRead(file, &f);
    bool ok = h >= 0;
    long got = 0;
    char chunk[16384];
    while (ok && (got = ReadFile(h, chunk, sizeof chunk, &f)) > 0) text.append(chunk, static_cast<std::size_t>(got));
    if (h >= 0) ok = CloseFile(h, &f) && ok && got == 0;
    if (!ok) {
        Say(out, "Error reading " + std::string(file) + "; nothing run");
        HostReason(file, f, out);
        return 1;
    }
    AreaError error;
    bool parsed = ParseAreas(text, PathSeparator(), Resolved, areas, &error);
    if (parsed) return kGoOn;
    Say(out, std::string(kProgram) + ": " + file + ":" + std::to_string(error.line) + ": " + error.why +
                 "; nothing run");
    return 2;
}

// A group not there yet: its directory missing where the directory it is to
// be in is there (INN makes a group's directory with its first article).
bool NotThereYet(const AreaGroup &g) {
    return KindOfHostPath(g.dir.c_str(), nullptr) == kAbsent &&
           KindOfHostPath(g.parent.c_str(), nullptr) == kIsDirectory;
}

// --- running the list --------------------------------------------------------

struct ListRun {
    const ListRequest *req;
    std::vector<AreaEntry> areas;
    std::string program;            // this program's own file
    std::vector<std::size_t> next;  // per area, its next group to run
    std::vector<ChildRun> children; // the runs under way
    std::vector<std::size_t> of;    // the area of each
    bool show;                      // every run's lines are shown
    bool failed = false;
    bool log_failed = false;        // said once; nothing more is logged
    Lines *shown;
};

// Logs the list's own lines as they come, before the lines of the runs
// that follow them.
void Logged(ListRun *run, const Lines &lines, bool failed) {
    if (run->log_failed || LogLines(run->req->log, lines, failed)) return;
    run->log_failed = true;
}

std::string Into(const AreaGroup &g, const AreaEntry &e) { return g.dir + " into " + e.area; }

// The arguments of the run of group g into area e.
std::vector<std::string> RunArguments(const ListRun &run, const AreaEntry &e, const AreaGroup &g) {
    const ListRequest &q = *run.req;
    std::vector<std::string> args = {run.program, "--from-list"};
    if (q.verbose) args.push_back("-v");
    if (q.log != nullptr) args.insert(args.end(), {"--log", q.log});
    if (q.local || e.local) args.push_back("--local");
    if (q.wait_seconds > 0) args.insert(args.end(), {"--wait", std::to_string(q.wait_seconds)});
    args.insert(args.end(), {"--", g.dir, e.area});
    return args;
}

// A failure of the list's own: shown and logged, with the system's reason
// why when a host call failed (null: none).
void ListFailure(ListRun *run, const std::string &line, const HostFailure *why = nullptr) {
    run->failed = true;
    Lines lines{Line{false, line}};
    if (why != nullptr) PlainReason(*why, &lines);
    run->shown->insert(run->shown->end(), lines.begin(), lines.end());
    Logged(run, lines, true);
}

// Makes area e when it is not there yet, before its first group runs (so
// that a tosser finds it while its groups wait); false, with the lines, when
// it cannot be made.
bool Prepare(ListRun *run, const AreaEntry &e) {
    std::string groups;
    for (const AreaGroup &g : e.groups) groups += (groups.empty() ? "" : ", ") + g.dir;
    Lines lines;
    bool ok = ReadyArea(e.area.c_str(), run->req->tosser_mark || e.tosser_mark, &lines);
    for (Line &l : lines) {
        if (!l.reason) l.text += " (for " + groups + ")";
    }
    if (!ok) run->failed = true;
    if (!ok || run->show) run->shown->insert(run->shown->end(), lines.begin(), lines.end());
    Logged(run, lines, !ok);
    return ok;
}

// Starts the run of area a's next group that is there; false when it has
// none left to run.
bool StartNext(ListRun *run, std::size_t a) {
    const AreaEntry &e = run->areas[a];
    if (run->next[a] == 0 && !Prepare(run, e)) {
        run->next[a] = e.groups.size();
        return false;
    }
    while (run->next[a] < e.groups.size()) {
        const AreaGroup &g = e.groups[run->next[a]++];
        if (NotThereYet(g)) {
            std::string line = "nothing yet from " + Into(g, e) + ": the group's directory is not there yet";
            if (run->show) Say(run->shown, line);
            if (run->req->verbose) Logged(run, Lines{Line{false, line}}, false);
            continue;
        }
        std::vector<std::string> args = RunArguments(*run, e, g);
        std::vector<const char *> argv;
        for (const std::string &s : args) argv.push_back(s.c_str());
        argv.push_back(nullptr);
        ChildRun child;
        HostFailure why = {};
        if (StartChild(run->program.c_str(), argv.data(), &child, &why)) {
            run->children.push_back(child);
            run->of.push_back(a);
            return true;
        }
        ListFailure(run, "Error: the feed from " + Into(g, e) + " cannot be started", &why);
    }
    return false;
}

// All that the file of handle h holds, CR LF read as LF (a Windows run's
// text), closed.
std::string Drained(int h) {
    std::string text;
    char chunk[16384];
    long got;
    for (long long at = 0; (got = ReadAt(h, at, chunk, sizeof chunk, nullptr)) > 0; at += got) {
        for (long k = 0; k < got; ++k) {
            if (chunk[k] == '\n' && !text.empty() && text.back() == '\r') text.pop_back();
            text += chunk[k];
        }
    }
    CloseFile(h, nullptr);
    return text;
}

void AddText(const std::string &text, bool reason, Lines *out) {
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        out->push_back(Line{reason, reason ? line + "\n" : line});
        at = end + 1;
    }
}

// Takes the lines of the k-th run, which ended with status; what became of
// it counts for the list.
void Ended(ListRun *run, std::size_t k, int status) {
    ChildRun child = run->children[k];
    std::size_t a = run->of[k];
    const AreaEntry &e = run->areas[a];
    const AreaGroup &g = e.groups[run->next[a] - 1];
    std::string out = Drained(child.out), err = Drained(child.err);
    bool failed = status != 0 && status != kPassedOver;
    if (failed || run->show) {
        AddText(out, false, run->shown);
        AddText(err, true, run->shown);
    }
    if (status > 3) ListFailure(run, "Error: the feed from " + Into(g, e) + " ended with status " +
                                         std::to_string(status) + "; what it gated stays recorded");
    run->failed = run->failed || failed;
    run->children.erase(run->children.begin() + static_cast<std::ptrdiff_t>(k));
    run->of.erase(run->of.begin() + static_cast<std::ptrdiff_t>(k));
}

// The groups a stop signal kept from running, each on a line of its own.
void NotRun(ListRun *run) {
    for (std::size_t a = 0; a < run->areas.size(); ++a) {
        const AreaEntry &e = run->areas[a];
        for (; run->next[a] < e.groups.size(); ++run->next[a]) {
            ListFailure(run, "stopped by a signal before gating from " + Into(e.groups[run->next[a]], e) +
                                 "; nothing gated");
        }
    }
}

void RunAll(ListRun *run) {
    std::size_t a = 0;
    for (;;) {
        while (run->children.size() < static_cast<std::size_t>(run->req->jobs) && a < run->areas.size() &&
               !StopRequested()) {
            StartNext(run, a++);
        }
        if (run->children.empty()) break;
        int status = 0;
        HostFailure why = {};
        int k = WaitChild(run->children.data(), static_cast<int>(run->children.size()), &status, &why);
        if (k < 0) {
            ListFailure(run, "Error: the list's runs cannot be waited for", &why);
            return;
        }
        std::size_t area = run->of[static_cast<std::size_t>(k)];
        Ended(run, static_cast<std::size_t>(k), status);
        // The same area's next group, one after another.
        if (!StopRequested()) StartNext(run, area);
    }
    if (StopRequested()) NotRun(run);
}

}  // namespace

int RunList(const ListRequest &request, Lines *shown) {
    ListRun run;
    run.req = &request;
    run.shown = shown;
    run.show = request.verbose || OutputIsTerminal();
    int status = ReadList(request.file, &run.areas, shown);
    if (status != kGoOn) {
        if (status == 1) Logged(&run, *shown, true);
        return status == 1 || run.log_failed ? 1 : status;
    }
    char program[kHostPathText];
    HostFailure why = {};
    if (!OwnProgram(program, sizeof program, &why)) {
        ListFailure(&run, "Error: this program's own file cannot be found; nothing run", &why);
        return 1;
    }
    run.program = program;
    run.next.assign(run.areas.size(), 0);
    // A stop signal lets the runs under way end as they do on their own
    // (each settles what it gated), and starts no more.
    CatchStopSignals();
    RunAll(&run);
    return run.failed || run.log_failed ? 1 : 0;
}

// --- where they stand --------------------------------------------------------

namespace {

// How many articles of the group's directory host_dir are numbered above
// last (every one when all); -1 when it cannot be listed.
long long Waiting(const std::string &host_dir, bool all, uint32_t last) {
    char full[kHostPathText];
    if (!HostFullPath(host_dir.c_str(), full, sizeof full, nullptr) || !SetDrive('D', full, nullptr)) return -1;
    ffblk blk = {};
    long long n = 0;
    for (int got = FindFirst("D:", &blk, kListKinds, nullptr); got == kFound; got = FindNext(&blk, nullptr)) {
        uint64_t number;
        if (ListedFile(blk) && WholeDecimal(blk.ff_name, UINT32_MAX, &number) && (all || number > last)) ++n;
    }
    return n;
}

const GroupState *GroupOf(const FeedStatusReport &s, const std::string &host_dir) {
    char full[kHostPathText];
    if (!HostFullPath(host_dir.c_str(), full, sizeof full, nullptr)) return nullptr;
    for (const GroupState &g : s.state.groups) {
        if (g.group == full) return &g;
    }
    return nullptr;
}

typedef std::vector<std::string> Row;

// What the state of the area says of group g, from "last" on.
void StateCells(const AreaGroup &g, const FeedStatusReport &s, Row *row) {
    const GroupState *state = s.failure == kFeedDone && !s.absent ? GroupOf(s, g.dir) : nullptr;
    bool there = KindOfHostPath(g.dir.c_str(), nullptr) == kIsDirectory;
    row->push_back(state != nullptr ? std::to_string(state->last) : "-");
    long long waiting = there ? Waiting(g.dir, state == nullptr, state != nullptr ? state->last : 0) : -1;
    row->push_back(!there ? "not there yet" : waiting < 0 ? "cannot be listed" : std::to_string(waiting));
    bool ran = state != nullptr && !state->result.empty();
    row->push_back(ran ? When(state->ran) : "-");
    std::string result = ran ? state->result : "no run yet";
    if (ran && state->ran_gated > 0) result += ", " + std::to_string(state->ran_gated) + " gated";
    if (s.failure == kStateUnreadable) result = "Error: the feed state cannot be read";
    if (s.failure == kHistoryUnreadable) result = "Error: the feed history cannot be read";
    if (s.failure == kBatchUnreadable) result += "; Error: the feed batch cannot be read";
    if (s.failure == kPathsUnusable) result = "Error: the area's path cannot be used";
    if (s.pending && s.batch.group == (state != nullptr ? state->group : "")) result += "; a killed run's batch waits";
    row->push_back(result);
}

// Row for group g of area e.
Row GroupRow(const AreaEntry &e, const AreaGroup &g, const FeedStatusReport &s, bool area_there) {
    Row row = {g.written, e.area};
    if (!area_there) {
        bool there = KindOfHostPath(g.dir.c_str(), nullptr) == kIsDirectory;
        row.insert(row.end(), {"-", there ? "all" : "not there yet", "-", "the area is made by the first run", "-",
                               "-"});
        return row;
    }
    StateCells(g, s, &row);
    row.push_back(s.failure == kFeedDone && !s.absent ? std::to_string(s.history) : "-");
    uint64_t passed;
    long long last;
    PassedOver(e.area.c_str(), &passed, &last);
    row.push_back(passed > 0 ? std::to_string(passed) + " (last " + When(last) + ")" : "0");
    return row;
}

// The rows as a table: each column as wide as its widest cell, two spaces
// between, the last unpadded.
void Table(const std::vector<Row> &rows, Lines *out) {
    std::vector<std::size_t> width;
    for (const Row &r : rows) {
        for (std::size_t c = 0; c < r.size(); ++c) {
            if (width.size() <= c) width.push_back(0);
            if (r[c].size() > width[c]) width[c] = r[c].size();
        }
    }
    for (const Row &r : rows) {
        std::string line;
        for (std::size_t c = 0; c < r.size(); ++c) {
            line += r[c];
            if (c + 1 < r.size()) line += std::string(width[c] - r[c].size() + 2, ' ');
        }
        Say(out, line);
    }
}

}  // namespace

int StatusList(const char *file, Lines *out) {
    std::vector<AreaEntry> areas;
    int status = ReadList(file, &areas, out);
    if (status != kGoOn) return status;
    std::vector<Row> rows = {{"GROUP", "AREA", "LAST", "WAITING", "LAST RUN", "RESULT", "HISTORY", "PASSED OVER"}};
    int result = 0;
    for (const AreaEntry &e : areas) {
        FeedStatusReport s;
        bool there = KindOfHostPath(e.area.c_str(), nullptr) == kIsDirectory;
        if (there) FeedStatus(e.area.c_str(), &s);
        if (s.failure != kFeedDone) result = 1;
        for (const AreaGroup &g : e.groups) rows.push_back(GroupRow(e, g, s, there));
    }
    Table(rows, out);
    return result;
}
