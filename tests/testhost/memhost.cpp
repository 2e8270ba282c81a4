// The test host: every call of src/platform/platform.h over a file system
// in memory, with the rules of the Linux host (linux.cpp, unnamed or named
// working files) or of the Windows host (windows.cpp), so that a test can
// stop a run after any call and look at what a kill or a power cut leaves.
//
// The file system keeps for each file its data and the data a power cut
// leaves (as of its last flush), and for each directory its names and the
// names a power cut leaves (as of the last flush of its names). A flush of
// the whole file system (syncfs, which the Linux host's SyncTemps and
// SyncDirectory make) covers everything. Real file systems write more than
// the flushes ask for, and in their own order; a cut here takes one of
// three outcomes for what no flush covered: every unflushed name dropped
// with its data (kCutNames), every name kept and only the data dropped
// (kCutData), or of each directory's unflushed names only the latest
// call's kept (kCutLatest). Other orders (any other subset of a
// directory's unflushed names) are not tried.
#include "memhost.h"

#include "host/drivemap.h"
#include "host/working.h"
#include "lines/output.h"
#include "platform/platform.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <random>
#include <functional>
#include <string>
#include <vector>

namespace {

// --- the file system --------------------------------------------------------

struct Node {
    bool dir = false;
    std::string data, stable_data;
    long long mtime = 0, stable_mtime = 0;
    std::map<std::string, int> names, stable_names;
    // The name changes since the names were last flushed, each with the
    // number of the call that made it: a name and its node, -1 removed.
    struct Change {
        long call;
        std::string name;
        int node;
    };
    std::vector<Change> changes;
};

// Node 0 is "/". Nodes are never freed: a name a cut brings back needs its
// file.
std::vector<Node> nodes;

memhost::Mode mode = memhost::kLinux;
bool Windows() { return mode == memhost::kWindows; }

long long clock_ns = 0;

// Letter case folded as Windows compares names.
std::string Folded(const std::string &s) {
    std::string f = s;
    for (char &c : f) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return f;
}

// The entry of dir called name (in any letter case on Windows): its name as
// stored, or end.
std::map<std::string, int>::iterator Entry(int dir, const std::string &name) {
    std::map<std::string, int> &names = nodes[dir].names;
    auto at = names.find(name);
    if (at != names.end() || !Windows()) return at;
    std::string f = Folded(name);
    for (auto it = names.begin(); it != names.end(); ++it) {
        if (Folded(it->first) == f) return it;
    }
    return names.end();
}

int Child(int dir, const std::string &name) {
    auto at = Entry(dir, name);
    return at == nodes[dir].names.end() ? -1 : at->second;
}

int NewNode(bool dir) {
    nodes.emplace_back();
    nodes.back().dir = dir;
    nodes.back().mtime = clock_ns;
    return static_cast<int>(nodes.size() - 1);
}

// A host path's components: after an optional "X:" on Windows, split at
// "/" (and "\" on Windows); "." dropped, ".." taken back. Relative paths
// are below "/", the current directory of every run.
std::vector<std::string> Components(const std::string &host) {
    std::string p = host;
    if (Windows() && p.size() >= 2 && p[1] == ':') p = p.substr(2);
    std::vector<std::string> out;
    std::string part;
    auto end_part = [&]() {
        if (part == "..") {
            if (!out.empty()) out.pop_back();
        } else if (!part.empty() && part != ".") {
            out.push_back(part);
        }
        part.clear();
    };
    for (char c : p) {
        if (c == '/' || (Windows() && c == '\\')) {
            end_part();
        } else {
            part += c;
        }
    }
    end_part();
    return out;
}

// Where a host path leads: *parent the directory that holds its last
// component (-1 when that is not there), *name that component, the node or
// -1. *error: ENOENT or ENOTDIR when the parent cannot be reached.
int Look(const std::string &host, int *parent, std::string *name, int *error) {
    std::vector<std::string> parts = Components(host);
    *error = 0;
    *parent = -1;
    name->clear();
    int at = 0;
    for (std::size_t k = 0; k < parts.size(); ++k) {
        if (!nodes[at].dir) {
            *error = ENOTDIR;
            return -1;
        }
        if (k + 1 == parts.size()) {
            *parent = at;
            *name = parts[k];
        }
        int next = Child(at, parts[k]);
        if (next < 0) {
            if (k + 1 < parts.size()) *error = ENOENT;
            return -1;
        }
        at = next;
    }
    return at;
}

int Find(const std::string &host) {
    int parent, error;
    std::string name;
    return Look(host, &parent, &name, &error);
}

long calls = 0;

void AddName(int dir, const std::string &name, int node) {
    nodes[dir].names[name] = node;
    nodes[dir].changes.push_back(Node::Change{calls, name, node});
}

void DropName(int dir, const std::string &name) {
    auto at = Entry(dir, name);
    if (at == nodes[dir].names.end()) return;
    nodes[dir].changes.push_back(Node::Change{calls, at->first, -1});
    nodes[dir].names.erase(at);
}

void FlushNames(int dir) {
    nodes[dir].stable_names = nodes[dir].names;
    nodes[dir].changes.clear();
}

void SyncAll() {
    for (std::size_t k = 0; k < nodes.size(); ++k) {
        nodes[k].stable_data = nodes[k].data;
        nodes[k].stable_mtime = nodes[k].mtime;
        FlushNames(static_cast<int>(k));
    }
}

// The names a cut leaves in a directory where only the latest call's
// changes since the last flush reached the disk.
void KeepLatest(Node &n) {
    std::map<std::string, int> names = n.stable_names;
    long latest = n.changes.empty() ? 0 : n.changes.back().call;
    for (const Node::Change &c : n.changes) {
        if (c.call != latest) continue;
        if (c.node < 0) {
            names.erase(c.name);
        } else {
            names[c.name] = c.node;
        }
    }
    n.names = names;
}

void FlushData(int node) {
    nodes[node].stable_data = nodes[node].data;
    nodes[node].stable_mtime = nodes[node].mtime;
}

// The path as a user of the host writes it, from its components.
std::string Shown(const std::vector<std::string> &parts) {
    std::string out = Windows() ? "C:" : "";
    for (const std::string &p : parts) out += (Windows() ? "\\" : "/") + p;
    if (parts.empty()) out += Windows() ? "\\" : "/";
    return out;
}

// --- the process ----------------------------------------------------------

std::vector<std::string> trace;
long crash_at = 0;
// What another writer does as the run makes call at_call (0: nothing).
long at_call = 0;
std::function<void()> at_call_action;
memhost::Crash crash_how = memhost::kNoCrash;
bool stopped = false;
struct Rule {
    long call;         // 0: any
    std::string name;  // empty: any
    int error;
};
std::vector<Rule> rules;
bool links_allowed = true;
memhost::Order order = memhost::kAscending;
unsigned order_seed = 0;

std::string out_text, err_text;

// Told as the real hosts tell them (linux.cpp, windows.cpp): errno values,
// or the refusals of OpenRead.
const int kNotRegular = -1;

void Keep(HostFailure *f, int error) {
    if (f == nullptr) return;
    f->kind = error == kNotRegular ? kNotRegularFailure : kSystemFailure;
    std::snprintf(f->text, sizeof f->text, "%s", f->kind == kSystemFailure ? std::strerror(error) : "");
}

// Counts a call and traces it; throws once the run is stopped; returns the
// error a rule fails it with, or 0.
void RunWriter() {
    std::function<void()> action = at_call_action;
    at_call = 0;
    at_call_action = nullptr;
    if (action) action();
}

int Enter(const char *name, const char *arg = nullptr) {
    if (stopped || (crash_at > 0 && calls >= crash_at)) {
        stopped = true;
        throw memhost::Stopped{calls};
    }
    ++calls;
    trace.push_back(arg != nullptr ? std::string(name) + " " + arg : std::string(name));
    if (at_call != 0 && calls == at_call) RunWriter();
    for (const Rule &r : rules) {
        if ((r.call == 0 || r.call == calls) && (r.name.empty() || r.name == name)) return r.error;
    }
    return 0;
}

// The handles of the process. Kinds: a file read, a file appended to, a
// working file; on Linux named working files and on Windows all of them
// have a name in their directory.
enum { kRead, kAppend, kWorking };
struct Handle {
    bool used = false;
    int node = -1;
    int kind = kRead;
    long long pos = 0;
    int dir = -1;          // a named working file's directory
    std::string name;      // and its name there
    bool pending = false;  // Windows: deleted when closed
};
std::vector<Handle> handles;

int HandleBase() { return Windows() ? 0 : 3; }

int AddHandle(int node, int kind) {
    int base = HandleBase();
    for (std::size_t k = 0;; ++k) {
        if (k == handles.size()) handles.emplace_back();
        if (!handles[k].used) {
            handles[k] = Handle();
            handles[k].used = true;
            handles[k].node = node;
            handles[k].kind = kind;
            return static_cast<int>(k) + base;
        }
    }
}

Handle *HandleOf(int h) {
    int k = h - HandleBase();
    if (k < 0 || k >= static_cast<int>(handles.size()) || !handles[k].used) return nullptr;
    return &handles[k];
}

// Closes a handle as the system does; a delete-pending file's name goes.
void Drop(int h) {
    Handle *f = HandleOf(h);
    if (f == nullptr) return;
    if (f->pending && f->dir >= 0 && Child(f->dir, f->name) == f->node) DropName(f->dir, f->name);
    f->used = false;
}

// The search of each listing under way, by the number kept in ff_reserved.
struct Search {
    std::vector<std::pair<std::string, int>> entries;
    std::size_t next = 0;
    bool data = false;
};
std::map<int, Search> searches;
int next_search = 1;

int lock_node = -1;
std::string lock_host;

// Whether CatchStopSignals was called; no stop ever comes here.
bool stop_signals = false;

// The Linux host's batch of closed named working files (linux.cpp,
// CountOff), counted in the caller's TempBatch.
const int kNamesPerFlush = 256;

// --- paths ------------------------------------------------------------------

// The own name of the working file of handle h, as names says.
std::string WorkingName(const WorkingNames &names, int h) {
    return names.own_head + std::to_string(h) + names.own_tail;
}

// --- listings -----------------------------------------------------------------

void Fill(ffblk *blk, const Search &s, const std::pair<std::string, int> &e) {
    std::size_t n = std::min(e.first.size(), sizeof blk->ff_name - 1);
    std::memcpy(blk->ff_name, e.first.data(), n);
    blk->ff_name[n] = '\0';
    bool regular = e.second >= 0 && !nodes[e.second].dir;
    blk->ff_attrib = regular ? kOrdinaryFile : kOtherEntry;
    if (regular && s.data) {
        blk->ff_fsize = static_cast<long long>(nodes[e.second].data.size());
        blk->ff_mtime_ns = nodes[e.second].mtime;
    }
}

int SearchId(const ffblk *blk) {
    int id;
    std::memcpy(&id, blk->ff_reserved, sizeof id);
    return id;
}

void SetSearchId(ffblk *blk, int id) { std::memcpy(blk->ff_reserved, &id, sizeof id); }

int Next(ffblk *blk) {
    auto at = searches.find(SearchId(blk));
    if (at == searches.end()) return kNoMore;
    Search &s = at->second;
    if (s.next >= s.entries.size()) {
        searches.erase(at);
        SetSearchId(blk, 0);
        return kNoMore;
    }
    Fill(blk, s, s.entries[s.next++]);
    return kFound;
}

}  // namespace

// --- the controls -----------------------------------------------------------

namespace memhost {

void Reset(Mode m, long long now_ns) {
    mode = m;
    nodes.clear();
    NewNode(true);
    clock_ns = now_ns;
    order = kAscending;
    order_seed = 0;
    links_allowed = true;
    at_call = 0;
    at_call_action = nullptr;
    EndProcess();
}

Mode CurrentMode() { return mode; }

void EndProcess() {
    if (crash_how == kCutNames || crash_how == kCutData || crash_how == kCutLatest) {
        // Nothing is closed: the power went with the process.
        for (Node &n : nodes) {
            n.data = n.stable_data;
            n.mtime = n.stable_mtime;
            if (crash_how == kCutNames) n.names = n.stable_names;
            if (crash_how == kCutLatest) KeepLatest(n);
        }
        SyncAll();
    } else {
        for (std::size_t k = 0; k < handles.size(); ++k) Drop(static_cast<int>(k) + HandleBase());
    }
    handles.clear();
    searches.clear();
    lock_node = -1;
    lock_host.clear();
    ForgetDrives();
    ForgetSwept();
    stop_signals = false;
    out_text.clear();
    err_text.clear();
    rules.clear();
    calls = 0;
    trace.clear();
    crash_at = 0;
    crash_how = kNoCrash;
    stopped = false;
    // A writer the run did not reach writes all the same.
    RunWriter();
}

void EndProgram() {
    // Whatever a stopped run held is handed to a capture and dropped; no
    // platform call is made for it.
    std::string out, reasons;
    CaptureOutput(&out, &reasons);
    HoldOutput(false);
    CaptureOutput(nullptr, nullptr);
    EndProcess();
}

void SetOrder(Order o, unsigned seed) {
    order = o;
    order_seed = seed;
}

void FailCall(long k, int error) { rules.push_back(Rule{k, "", error}); }
void FailEvery(const std::string &name, int error) { rules.push_back(Rule{0, name, error}); }

void WriterAt(long k, std::function<void()> action) {
    at_call = k;
    at_call_action = std::move(action);
}

void CrashAfter(long k, Crash how) {
    crash_at = k;
    crash_how = how;
}

void AllowLinks(bool allowed) { links_allowed = allowed; }

long Calls() { return calls; }
const std::vector<std::string> &Trace() { return trace; }

std::string TraceTail(std::size_t n) {
    std::string out;
    std::size_t from = trace.size() > n ? trace.size() - n : 0;
    for (std::size_t k = from; k < trace.size(); ++k) out += "  " + std::to_string(k + 1) + " " + trace[k] + "\n";
    return out;
}

void SetClock(long long ns) { clock_ns = ns; }
long long Clock() { return clock_ns; }

const std::string &StandardOutput() { return out_text; }
const std::string &StandardError() { return err_text; }

std::string HostPathOf(const std::string &path) { return Shown(Components(path)); }

void MakeDirs(const std::string &path) {
    int at = 0;
    for (const std::string &p : Components(path)) {
        int next = Child(at, p);
        if (next < 0) {
            next = NewNode(true);
            AddName(at, p, next);
            FlushNames(at);
        }
        at = next;
    }
}

void Write(const std::string &path, const std::string &bytes, long long mtime_ns) {
    int parent, error;
    std::string name;
    int node = Look(path, &parent, &name, &error);
    if (node < 0) {
        node = NewNode(false);
        AddName(parent, name, node);
        FlushNames(parent);
    }
    nodes[node].data = bytes;
    nodes[node].mtime = mtime_ns != 0 ? mtime_ns : clock_ns;
    FlushData(node);
}

void Remove(const std::string &path) {
    int parent, error;
    std::string name;
    if (Look(path, &parent, &name, &error) < 0) return;
    DropName(parent, name);
    FlushNames(parent);
}

bool Read(const std::string &path, std::string *bytes) {
    int node = Find(path);
    if (node < 0 || nodes[node].dir) return false;
    *bytes = nodes[node].data;
    return true;
}

bool IsFile(const std::string &path) {
    int node = Find(path);
    return node >= 0 && !nodes[node].dir;
}

bool IsDirectory(const std::string &path) {
    int node = Find(path);
    return node >= 0 && nodes[node].dir;
}

std::vector<std::string> List(const std::string &dir) {
    std::vector<std::string> out;
    int node = Find(dir);
    if (node < 0 || !nodes[node].dir) return out;
    for (const auto &e : nodes[node].names) out.push_back(e.first);
    return out;
}

std::string Dump(const std::string &dir) {
    std::string out;
    for (const std::string &name : List(dir)) {
        std::string path = dir + "/" + name;
        if (IsDirectory(path)) {
            out += Dump(path);
        } else {
            std::string bytes;
            Read(path, &bytes);
            out += path + ": " + std::to_string(bytes.size()) + "\n";
        }
    }
    return out;
}

}  // namespace memhost

// --- platform.h ---------------------------------------------------------------

int HostFindFirst(const char *dir, ffblk *blk, int want, HostFailure *f) {
    searches.erase(SearchId(blk));
    SetSearchId(blk, 0);
    if (int e = Enter("FindFirst", dir)) {
        Keep(f, e);
        return kSearchFailed;
    }
    int node = Find(dir);
    if (node < 0 || !nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : ENOTDIR);
        return kSearchFailed;
    }
    Search s;
    s.data = want == kListData;
    s.entries.emplace_back(".", node);
    s.entries.emplace_back("..", node);
    for (const auto &e : nodes[node].names) s.entries.push_back(e);
    if (order == memhost::kDescending) std::reverse(s.entries.begin(), s.entries.end());
    if (order == memhost::kShuffled) {
        std::mt19937 r(order_seed);
        std::shuffle(s.entries.begin(), s.entries.end(), r);
    }
    int id = next_search++;
    searches[id] = s;
    SetSearchId(blk, id);
    return Next(blk);
}

int FindNext(ffblk *blk, HostFailure *f) {
    if (int e = Enter("FindNext")) {
        searches.erase(SearchId(blk));
        SetSearchId(blk, 0);
        Keep(f, e);
        return kSearchFailed;
    }
    return Next(blk);
}

int HostLockDirectory(const char *dir, HostFailure *f) {
    if (int e = Enter("LockDirectory", dir)) {
        Keep(f, e);
        return -1;
    }
    int node = Find(dir);
    if (node < 0 || !nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : ENOTDIR);
        return -1;
    }
    // flock's lock is held by an open of the directory, so a second lock in
    // the same process fails as one in another does; on Windows the sharing
    // rule refuses the second open alike.
    if (lock_node >= 0) {
        Keep(f, Windows() ? EACCES : EWOULDBLOCK);
        return 1;
    }
    lock_node = node;
    lock_host = std::string(dir);
    return 0;
}

int HostOpenRead(const char *path, long long *size, HostFailure *f) {
    if (int e = Enter("OpenRead", path)) {
        Keep(f, e);
        return -1;
    }
    int node = Find(path);
    if (node < 0) {
        Keep(f, ENOENT);
        return -1;
    }
    if (nodes[node].dir) {
        Keep(f, EISDIR);
        return -1;
    }
    // Windows opens no file whose deletion is pending.
    for (const Handle &h : handles) {
        if (h.used && h.node == node && h.pending) {
            Keep(f, EACCES);
            return -1;
        }
    }
    *size = static_cast<long long>(nodes[node].data.size());
    return AddHandle(node, kRead);
}

long ReadFile(int handle, void *buf, std::size_t n, HostFailure *f) {
    if (int e = Enter("ReadFile")) {
        Keep(f, e);
        return -1;
    }
    Handle *h = HandleOf(handle);
    if (h == nullptr) {
        Keep(f, EBADF);
        return -1;
    }
    const std::string &data = nodes[h->node].data;
    std::size_t at = static_cast<std::size_t>(h->pos);
    std::size_t got = at >= data.size() ? 0 : std::min(n, data.size() - at);
    if (got > 0) std::memcpy(buf, data.data() + at, got);
    h->pos += static_cast<long long>(got);
    return static_cast<long>(got);
}

int RaiseHandleLimit(int n) {
    Enter("RaiseHandleLimit");
    return n;
}

namespace {

// Linux's modes of a working file (linux.cpp) and Windows' (windows.cpp).
enum { kUnnamed = 0, kNamed = 1, kNamedClosed = 2 };
enum { kKept = 0, kDeletePending = 1 };

// Counts off one closed named working file and flushes the whole file
// system every kNamesPerFlush names and after the batch's last, as
// linux.cpp does.
void CountOff(TempBatch *b, bool named) {
    --b->left;
    if (named) ++b->unflushed;
    if (b->unflushed == 0 || (b->left > 0 && b->unflushed < kNamesPerFlush)) return;
    b->unflushed = 0;
    SyncAll();
}

// Whether a working file may be named name in dir (replacing a file there
// when replace); else the error. A directory is never replaced. Windows'
// rename over a file fails while an open of it does not share deletion;
// the programs' own opens (OpenRead, OpenAppend, working files) all share
// it, so that rule never refuses one here.
bool NameUsable(int dir, const std::string &name, bool replace, int *error) {
    int there = Child(dir, name);
    if (there < 0) return true;
    if (nodes[there].dir) {
        *error = replace ? (Windows() ? EACCES : EISDIR) : EEXIST;
        return false;
    }
    if (replace) return true;
    *error = EEXIST;
    return false;
}

}  // namespace

bool HostCreateTemp(const char *dir, const WorkingNames &names, TempFile *temp, HostFailure *f) {
    if (int e = Enter("CreateTemp", dir)) {
        Keep(f, e);
        return false;
    }
    int d = Find(dir);
    if (d < 0 || !nodes[d].dir) {
        Keep(f, d < 0 ? ENOENT : ENOTDIR);
        return false;
    }
    int node = NewNode(false);
    temp->named = mode != memhost::kLinux;
    temp->batch = nullptr;
    if (!temp->named) {
        temp->handle = AddHandle(node, kWorking);
        temp->mode = kUnnamed;
        return true;
    }
    // Made under the staging name and moved to the handle's own in the same
    // call: no other call can come between.
    temp->handle = AddHandle(node, kWorking);
    Handle *h = HandleOf(temp->handle);
    h->dir = d;
    h->name = WorkingName(names, temp->handle);
    AddName(d, h->name, node);
    DropName(d, names.staging);
    if (Windows()) {
        h->pending = true;
        temp->mode = kDeletePending;
    } else {
        temp->mode = kNamed;
    }
    return true;
}

bool WriteFile(int handle, const void *buf, std::size_t n, HostFailure *f) {
    if (int e = Enter("WriteFile")) {
        Keep(f, e);
        return false;
    }
    Handle *h = HandleOf(handle);
    if (h == nullptr || h->kind == kRead) {
        Keep(f, EBADF);
        return false;
    }
    Node &file = nodes[h->node];
    if (h->kind == kAppend) h->pos = static_cast<long long>(file.data.size());
    std::size_t at = static_cast<std::size_t>(h->pos);
    if (file.data.size() < at + n) file.data.resize(at + n);
    file.data.replace(at, n, static_cast<const char *>(buf), n);
    h->pos += static_cast<long long>(n);
    file.mtime = clock_ns;
    return true;
}

bool CloseFile(int handle, HostFailure *f) {
    if (int e = Enter("CloseFile")) {
        // The handle is gone whatever close says.
        Drop(handle);
        Keep(f, e);
        return false;
    }
    if (HandleOf(handle) == nullptr) {
        Keep(f, EBADF);
        return false;
    }
    Drop(handle);
    return true;
}

namespace {

// The working file temp of dir closed and removed.
void Discard(TempFile temp, const char *dir, const WorkingNames &names) {
    Handle *h = HandleOf(temp.handle);
    if (temp.mode == kNamedClosed && !Windows()) {
        int d = Find(dir);
        if (d >= 0) DropName(d, WorkingName(names, temp.handle));
        CountOff(temp.batch, false);
    } else if (h != nullptr) {
        if (h->dir >= 0) DropName(h->dir, h->name);
        Drop(temp.handle);
    }
}

// Linux: the working file's node (in dir d, unless unnamed) named path,
// then closed (unnamed or named, open or closed by ReadyTemps).
bool PublishLinux(TempFile temp, const WorkingNames &names, int node, int d, int to_dir, const std::string &to_name,
                  bool replace, HostFailure *f) {
    Handle *h = HandleOf(temp.handle);
    int from_dir = h != nullptr ? h->dir : -1;
    std::string from_name = h != nullptr ? h->name : "";
    if (temp.mode == kNamedClosed) {
        from_dir = d;
        from_name = WorkingName(names, temp.handle);
    }
    int error = 0;
    bool ok = NameUsable(to_dir, to_name, replace, &error);
    if (ok) {
        if (from_dir >= 0) DropName(from_dir, from_name);
        DropName(to_dir, to_name);
        AddName(to_dir, to_name, node);
    } else {
        Keep(f, error);
        if (from_dir >= 0) DropName(from_dir, from_name);
    }
    if (temp.mode != kNamedClosed) Drop(temp.handle);
    if (temp.mode == kNamedClosed) CountOff(temp.batch, ok);
    return ok;
}

// Windows: the working file flushed, its deletion cancelled; with replace
// renamed over path, else a hard link made at path (failing on a name
// there) and the working name made delete-pending and closed.
bool PublishWindows(TempFile temp, int node, int to_dir, const std::string &to_name, bool replace,
                    HostFailure *f) {
    Handle *h = HandleOf(temp.handle);
    FlushData(node);
    int error = 0;
    bool ok = NameUsable(to_dir, to_name, replace, &error);
    if (!ok) Keep(f, error);
    if (ok) {
        DropName(to_dir, to_name);
        AddName(to_dir, to_name, node);
    }
    if (replace || !ok) {
        DropName(h->dir, h->name);
    } else {
        h->pending = true;
    }
    Drop(temp.handle);
    return ok;
}

}  // namespace

bool HostPublishTemp(TempFile temp, const char *dir, const WorkingNames &names, const char *path, bool replace,
                     HostFailure *f) {
    Handle *h = HandleOf(temp.handle);
    bool open = temp.mode != kNamedClosed || Windows();
    if (int e = Enter("PublishTemp", path)) {
        // The working file is removed, nothing at path changed.
        Discard(temp, dir, names);
        Keep(f, e);
        return false;
    }
    int node = open && h != nullptr ? h->node : -1;
    int d = Find(dir);
    if (node < 0 && d >= 0) node = Child(d, WorkingName(names, temp.handle));
    int parent, error;
    std::string name;
    Look(std::string(path), &parent, &name, &error);
    if (node < 0 || parent < 0 || (open && h == nullptr)) {
        Keep(f, node < 0 ? EBADF : error != 0 ? error : ENOENT);
        if (open && h != nullptr) Drop(temp.handle);
        return false;
    }
    if (Windows()) return PublishWindows(temp, node, parent, name, replace, f);
    return PublishLinux(temp, names, node, d, parent, name, replace, f);
}

bool HostNameFree(const char *path, HostFailure *f) {
    // A failed look: the name counts as free, the naming meets the same
    // obstacle.
    if (Enter("NameFree", path) != 0) return true;
    int node = Find(path);
    if (node < 0) return true;
    Keep(f, EEXIST);
    return false;
}

void HostDiscardTemp(TempFile temp, const char *dir, const WorkingNames &names) {
    Enter("DiscardTemp", dir);
    Discard(temp, dir, names);
}

bool HostSyncTemps(const char *dir, bool, HostFailure *f) {
    if (int e = Enter("SyncTemps", dir)) {
        Keep(f, e);
        return false;
    }
    // Windows flushes each working file as it is published instead.
    if (!Windows()) SyncAll();
    return true;
}

bool HostReadyTemps(const char *dir, TempFile *temp, int n, TempBatch *batch, HostFailure *f) {
    if (int e = Enter("ReadyTemps", dir)) {
        // The handles are gone after close, whatever it returns.
        for (int k = 0; k < n && mode == memhost::kLinuxNamed; ++k) {
            if (temp[k].mode != kNamed) continue;
            temp[k].mode = kNamedClosed;
            temp[k].batch = batch;
            ++batch->left;
            Drop(temp[k].handle);
        }
        Keep(f, e);
        return false;
    }
    if (mode != memhost::kLinuxNamed) return true;
    for (int k = 0; k < n; ++k) {
        if (temp[k].mode != kNamed) continue;
        temp[k].mode = kNamedClosed;
        temp[k].batch = batch;
        ++batch->left;
        // Closed, the name stays: the handle's number is its name's.
        Handle *h = HandleOf(temp[k].handle);
        if (h != nullptr) h->used = false;
    }
    return true;
}

bool HostSyncDirectory(const char *dir, bool, HostFailure *f) {
    if (int e = Enter("SyncDirectory", dir)) {
        Keep(f, e);
        return false;
    }
    int node = Find(dir);
    if (node < 0 || !nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : ENOTDIR);
        return false;
    }
    if (!Windows()) {
        SyncAll();
        return true;
    }
    // Through the lock's handle where the area is locked by that path; any
    // other open of it for writing breaks the lock's sharing rule.
    if (node == lock_node && std::string(dir) != lock_host) {
        Keep(f, EACCES);
        return false;
    }
    FlushNames(node);
    return true;
}

void SetTimeZone() { Enter("SetTimeZone"); }

long long ClockSeconds() {
    Enter("ClockSeconds");
    return clock_ns / 1000000000LL;
}

long long ClockNanoseconds() {
    Enter("ClockNanoseconds");
    return clock_ns;
}

void Pause(int ms) {
    Enter("Pause");
    clock_ns += static_cast<long long>(ms) * 1000000LL;
}

bool LocalCalendar(long long seconds, std::tm *tm, int *utc_offset, HostFailure *f) {
    if (int e = Enter("LocalCalendar")) {
        Keep(f, e);
        return false;
    }
    std::time_t t = static_cast<std::time_t>(seconds);
    if (gmtime_r(&t, tm) == nullptr) return false;
    *utc_offset = 0;
    return true;
}

void IgnoreBrokenPipe() { Enter("IgnoreBrokenPipe"); }

bool WriteStandardOutput(const char *text, std::size_t n, HostFailure *f) {
    if (int e = Enter("WriteStandardOutput")) {
        Keep(f, e);
        return false;
    }
    out_text.append(text, n);
    return true;
}

bool FlushStandardOutput(HostFailure *f) {
    if (int e = Enter("FlushStandardOutput")) {
        Keep(f, e);
        return false;
    }
    return true;
}

bool CloseStandardOutput(HostFailure *f) {
    if (int e = Enter("CloseStandardOutput")) {
        Keep(f, e);
        return false;
    }
    return true;
}

bool HostDirectoryReached(const char *dir, HostFailure *f) {
    int node = Find(dir);
    int error = node < 0 ? ENOENT : nodes[node].dir ? 0 : ENOTDIR;
    if (error == 0) return true;
    Keep(f, error);
    return false;
}

bool HostShownPath(const char *path, char *out, std::size_t n) {
    std::size_t len = std::strlen(path);
    if (len >= n) return false;
    std::memcpy(out, path, len + 1);
    return true;
}

const char *DefaultDriveC() { return Windows() ? "C:\\" : "/"; }

// A drive's root is kept as it is given, as on Linux.
bool DriveRootPath(const char *host_dir, char *out, std::size_t n, HostFailure *f) {
    if (HostShownPath(host_dir, out, n)) return true;
    Keep(f, ENAMETOOLONG);
    return false;
}

void PathRefused(int why, HostFailure *f) { Keep(f, why == kNoSuchDrive ? ENOENT : ENAMETOOLONG); }

void WriteStandardError(const char *text, std::size_t n) { err_text.append(text, n); }

bool HostFullPath(const char *host_path, char *out, std::size_t n, HostFailure *f) {
    if (int e = Enter("HostFullPath", host_path)) {
        Keep(f, e);
        return false;
    }
    if (Find(host_path) < 0) {
        Keep(f, ENOENT);
        return false;
    }
    // With the names as stored, as realpath and GetFinalPathName give them.
    std::vector<std::string> parts, stored;
    parts = Components(host_path);
    int at = 0;
    for (const std::string &p : parts) {
        auto e = Entry(at, p);
        stored.push_back(e->first);
        at = e->second;
    }
    std::string full = Shown(stored);
    if (full.size() >= n) {
        Keep(f, ENAMETOOLONG);
        return false;
    }
    std::memcpy(out, full.c_str(), full.size() + 1);
    return true;
}

const char *OnDriveC(const char *arg) {
    if (!Windows() || (arg[0] != 'c' && arg[0] != 'C') || arg[1] != ':') return arg;
    arg += 2;
    while (*arg == '\\' || *arg == '/') ++arg;
    return arg;
}

bool IsAbsoluteHostPath(const char *host_path) {
    if (!Windows()) return host_path[0] == '/';
    auto separator = [](char c) { return c == '\\' || c == '/'; };
    bool lettered = ((host_path[0] >= 'A' && host_path[0] <= 'Z') || (host_path[0] >= 'a' && host_path[0] <= 'z')) &&
                    host_path[1] == ':' && separator(host_path[2]);
    return lettered || (separator(host_path[0]) && separator(host_path[1]));
}

long ReadAt(int handle, long long offset, void *buf, std::size_t n, HostFailure *f) {
    if (int e = Enter("ReadAt")) {
        Keep(f, e);
        return -1;
    }
    Handle *h = HandleOf(handle);
    if (h == nullptr) {
        Keep(f, EBADF);
        return -1;
    }
    const std::string &data = nodes[h->node].data;
    std::size_t at = static_cast<std::size_t>(offset);
    std::size_t got = at >= data.size() ? 0 : std::min(n, data.size() - at);
    if (got > 0) std::memcpy(buf, data.data() + at, got);
    return static_cast<long>(got);
}

int HostLinkFile(const char *from, const char *path, HostFailure *f) {
    if (int e = Enter("LinkFile", path)) {
        Keep(f, e);
        return kLinkFailed;
    }
    int node = Find(from);
    if (node < 0 || nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : EISDIR);
        return kLinkFailed;
    }
    if (!links_allowed) return kCannotLink;
    int parent, error;
    std::string name;
    if (Look(std::string(path), &parent, &name, &error) >= 0) {
        Keep(f, EEXIST);
        return kLinkFailed;
    }
    if (parent < 0) {
        Keep(f, error != 0 ? error : ENOENT);
        return kLinkFailed;
    }
    AddName(parent, name, node);
    return kLinked;
}

bool FlushFile(int handle, HostFailure *f) {
    if (int e = Enter("FlushFile")) {
        Keep(f, e);
        return false;
    }
    Handle *h = HandleOf(handle);
    if (h == nullptr) {
        Keep(f, EBADF);
        return false;
    }
    FlushData(h->node);
    return true;
}

int HostOpenAppend(const char *path, HostFailure *f) {
    if (int e = Enter("OpenAppend", path)) {
        Keep(f, e);
        return -1;
    }
    int node = Find(path);
    if (node < 0 || nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : EISDIR);
        return -1;
    }
    return AddHandle(node, kAppend);
}

bool HostSyncNames(const char *dir, HostFailure *f) {
    if (int e = Enter("SyncNames", dir)) {
        Keep(f, e);
        return false;
    }
    int node = Find(dir);
    if (node < 0 || !nodes[node].dir) {
        Keep(f, node < 0 ? ENOENT : ENOTDIR);
        return false;
    }
    // Windows has only the directory's own flush for its names, which is
    // this; so has Linux (fsync of the directory).
    if (Windows() && node == lock_node && std::string(dir) != lock_host) {
        Keep(f, EACCES);
        return false;
    }
    FlushNames(node);
    return true;
}

bool HostRemoveFile(const char *path, HostFailure *f) {
    if (int e = Enter("RemoveFile", path)) {
        Keep(f, e);
        return false;
    }
    int parent, error;
    std::string name;
    int node = Look(std::string(path), &parent, &name, &error);
    if (node < 0) return true;
    if (nodes[node].dir) {
        Keep(f, Windows() ? EACCES : EISDIR);
        return false;
    }
    DropName(parent, name);
    return true;
}

int HostPathKind(const char *path, HostFailure *f) {
    if (int e = Enter("PathKind", path)) {
        Keep(f, e);
        return kKindUnknown;
    }
    int parent, error;
    std::string name;
    int node = Look(std::string(path), &parent, &name, &error);
    if (node < 0 && error == ENOTDIR) {
        Keep(f, error);
        return kKindUnknown;
    }
    if (node < 0) return kAbsent;
    return nodes[node].dir ? kIsDirectory : kIsFile;
}

bool HostMakeDirectory(const char *path, HostFailure *f) {
    if (int e = Enter("MakeDirectory", path)) {
        Keep(f, e);
        return false;
    }
    int parent, error;
    std::string name;
    if (Look(std::string(path), &parent, &name, &error) >= 0) {
        Keep(f, EEXIST);
        return false;
    }
    if (parent < 0) {
        Keep(f, error != 0 ? error : ENOENT);
        return false;
    }
    AddName(parent, name, NewNode(true));
    return true;
}

bool HostRemoveDirectory(const char *path, HostFailure *f) {
    if (int e = Enter("RemoveDirectory", path)) {
        Keep(f, e);
        return false;
    }
    int parent, error;
    std::string name;
    int node = Look(std::string(path), &parent, &name, &error);
    if (node < 0) return true;
    if (!nodes[node].dir) {
        Keep(f, ENOTDIR);
        return false;
    }
    if (!nodes[node].names.empty()) {
        Keep(f, ENOTEMPTY);
        return false;
    }
    DropName(parent, name);
    return true;
}

bool HostRenameFile(const char *from, const char *to, HostFailure *f) {
    if (int e = Enter("RenameFile", to)) {
        Keep(f, e);
        return false;
    }
    int fparent, tparent, error;
    std::string fname, tname;
    int node = Look(std::string(from), &fparent, &fname, &error);
    if (node < 0) {
        Keep(f, ENOENT);
        return false;
    }
    int there = Look(std::string(to), &tparent, &tname, &error);
    if (tparent < 0) {
        Keep(f, error != 0 ? error : ENOENT);
        return false;
    }
    if (there >= 0 && there != node) {
        bool dir = nodes[there].dir;
        if (dir != nodes[node].dir) {
            Keep(f, dir ? EISDIR : ENOTDIR);
            return false;
        }
        if (dir && !nodes[there].names.empty()) {
            Keep(f, ENOTEMPTY);
            return false;
        }
    }
    DropName(fparent, fname);
    DropName(tparent, tname);
    AddName(tparent, tname, node);
    return true;
}

bool IsHostDirectory(const char *host_dir, HostFailure *f) {
    if (int e = Enter("IsHostDirectory", host_dir)) {
        Keep(f, e);
        return false;
    }
    int node = Find(host_dir);
    if (node >= 0 && nodes[node].dir) return true;
    Keep(f, node < 0 ? ENOENT : ENOTDIR);
    return false;
}

int OpenHostAppend(const char *host_path, HostFailure *f) {
    if (int e = Enter("OpenHostAppend", host_path)) {
        Keep(f, e);
        return -1;
    }
    int parent, error;
    std::string name;
    int node = Look(host_path, &parent, &name, &error);
    if (node < 0 && parent < 0) {
        Keep(f, error != 0 ? error : ENOENT);
        return -1;
    }
    if (node < 0) {
        node = NewNode(false);
        AddName(parent, name, node);
    }
    if (nodes[node].dir) {
        Keep(f, EISDIR);
        return -1;
    }
    return AddHandle(node, kAppend);
}

void CatchStopSignals() {
    Enter("CatchStopSignals");
    stop_signals = true;
}

bool StopRequested() {
    Enter("StopRequested");
    return false;
}

bool OutputIsTerminal() {
    Enter("OutputIsTerminal");
    return false;
}

bool NamesCaseSensitive() {
    Enter("NamesCaseSensitive");
    return !Windows();
}

const char *TextLineEnd() {
    Enter("TextLineEnd");
    return Windows() ? "\r\n" : "\n";
}

// Not counted as a call: every host path the program makes asks for it.
char PathSeparator() { return Windows() ? '\\' : '/'; }

bool OwnedByOther(const char *, char *, char *, std::size_t) {
    Enter("OwnedByOther");
    return false;
}
