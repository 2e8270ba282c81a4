#include "feed/feedfiles.h"

#include <cstring>
#include <string>
#include <vector>

#include "census/census.h"
#include "feed/feedstate.h"
#include "format/dospath.h"
#include "host/drive.h"
#include "host/drivemap.h"
#include "host/files.h"

// --- failures -------------------------------------------------------------

void Fail(Run *r, FeedFailure f, const char *dos_path) {
    // A later failure overwrites an earlier one, so a caller that wants to keep the first must
    // copy the report before going on, as RecordEnd does.
    r->rep->failure = f;
    r->rep->reason_path = dos_path != nullptr ? dos_path : "";
    r->rep->reason_host = false;
}

void FailHost(Run *r, FeedFailure f, const std::string &host_path) {
    r->rep->failure = f;
    r->rep->reason_path = host_path;
    r->rep->reason_host = true;
}

namespace {

bool Join(char *out, std::size_t n, const char *a, const char *b) {
    std::size_t la = std::strlen(a), lb = std::strlen(b);
    // The terminator needs room too: "C:\A" and "state" make 4 + 1 + 5 = 10 characters, which fit
    // when n is 11 but not when it is 10. On false, out is untouched.
    if (la + 1 + lb >= n) return false;
    std::memcpy(out, a, la);
    out[la] = '\\';
    std::memcpy(out + la + 1, b, lb + 1);
    return true;
}

}  // namespace

void FileFailed(Run *r, const char *name) {
    char dos[kPathMax];
    bool joined = name[0] != '\0' && Join(dos, sizeof dos, r->paths.feed, name);
    Fail(r, kFeedFileUnwritable, joined ? dos : r->paths.feed);
    r->rep->file = name;
}

// --- files of the feed ----------------------------------------------------

bool MakePaths(const FeedRequest &req, Paths *p, HostFailure *f) {
    char full[kPathMax];
    if (!HostFullPath(req.group, full, sizeof full, f)) return false;
    p->group = full;
    if (p->group.find('\n') != std::string::npos) return false;
    if (!SetDrive(kGroupDir[0], full, f)) return false;
    if (!MapParentAsDrive('C', req.area, p->area_dir, sizeof p->area_dir, f)) return false;
    if (!Join(p->batch_dir, sizeof p->batch_dir, p->area_dir, ".peltrake-feed\\batch")) return false;
    DosPath(p->area, p->area_dir, nullptr);
    DosPath(p->feed, p->area_dir, ".peltrake-feed");
    DosPath(p->batch, p->batch_dir, nullptr);
    return Join(p->state, kPathMax, p->feed, "state") && Join(p->pending, kPathMax, p->feed, "batch.pending") &&
           Join(p->state_copy, kPathMax, p->feed, "state.copy") && Join(p->history, kPathMax, p->feed, "history") &&
           Join(p->named, kPathMax, p->feed, "batch.named");
}

bool ReadWhole(const char *path, std::string *text, HostFailure *f) {
    long long size = 0;
    int h = OpenRead(path, &size, f);
    if (h < 0) return false;
    text->clear();
    long n;
    do {
        std::size_t at = text->size();
        text->resize(at + kChunkBytes);
        n = ReadFile(h, &(*text)[at], kChunkBytes, f);
        text->resize(at + static_cast<std::size_t>(n > 0 ? n : 0));
    } while (n > 0);
    return CloseFile(h, f) && n == 0;
}

bool WriteNamed(const char *dir, const char *path, const std::string &text, bool replace, HostFailure *f) {
    TempFile h;
    if (!CreateTemp(dir, &h, f)) return false;
    if (!WriteFile(h.handle, text.data(), text.size(), f) || !FlushFile(h.handle, f)) {
        DiscardTemp(h, dir);
        return false;
    }
    return PublishTemp(h, dir, path, replace, f);
}

bool WriteWhole(const char *dir, const char *path, const std::string &text, HostFailure *f) {
    return WriteNamed(dir, path, text, true, f) && SyncNames(dir, f);
}

bool AppendWhole(const char *path, const std::string &text, HostFailure *f) {
    int h = OpenAppend(path, f);
    if (h < 0) return false;
    bool ok = WriteFile(h, text.data(), text.size(), f) && FlushFile(h, f);
    return CloseFile(h, f) && ok;
}

bool WriteState(Run *r) {
    // The copy first, so that one of the two is always whole; one flush of
    // the directory names both.
    std::string text = FormatState(r->state);
    if (!WriteNamed(r->paths.feed, r->paths.state_copy, text, true, &r->failure)) {
        FileFailed(r, "state.copy");
        return false;
    }
    if (WriteNamed(r->paths.feed, r->paths.state, text, true, &r->failure) && SyncNames(r->paths.feed, &r->failure)) {
        return true;
    }
    FileFailed(r, "state");
    return false;
}

bool ListCounted(const char *dir, const char *pattern, std::vector<std::string> *names, HostFailure *f) {
    struct ffblk blk;
    std::memset(&blk, 0, sizeof blk);
    int done = FindFirst(dir, &blk, kListKinds, f);
    for (; done == kFound; done = FindNext(&blk, f)) {
        if (Counts(blk, pattern)) names->push_back(blk.ff_name);
    }
    return done == kNoMore;
}

bool ClearBatch(const Paths &p, HostFailure *f) {
    std::vector<std::string> names;
    if (!ListCounted(p.batch, "*.", &names, f)) return false;
    bool ok = true;
    for (const std::string &n : names) {
        char path[kPathMax];
        ok = Join(path, sizeof path, p.batch, n.c_str()) && RemoveFile(path, f) && ok;
    }
    return ok;
}

int HoldsMessages(const Paths &p, HostFailure *f) {
    std::vector<std::string> names;
    if (!ListCounted(p.area, "*.MSG", &names, f)) return -1;
    for (const std::string &n : names) {
        char path[kPathMax];
        long long size = 0;
        if (!Join(path, sizeof path, p.area, n.c_str())) return 1;
        int h = OpenRead(path, &size, f);
        if (h < 0) return 1;
        CloseFile(h, f);
        if (size > 0) return 1;
    }
    return 0;
}

namespace {

// Empties the directory dir of what a run killed while building it left:
// its files (named working files among them) and batch/.
void SweepBuilt(const char *dir, HostFailure *f) {
    std::vector<std::string> names;
    struct ffblk blk;
    std::memset(&blk, 0, sizeof blk);
    for (int done = FindFirst(dir, &blk, kListKinds, f); done == kFound; done = FindNext(&blk, f)) {
        std::string n = blk.ff_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    for (const std::string &n : names) {
        char path[kPathMax];
        if (!Join(path, sizeof path, dir, n.c_str())) continue;
        if (!RemoveFile(path, f)) RemoveDirectory(path, f);
    }
}

}  // namespace

bool MakeFeedDirectory(Run *r) { return BuildFeedDirectory(r, ".peltrake-feed.new"); }

bool BuildFeedDirectory(Run *r, const char *working) {
    char work[kPathMax], state[kPathMax], batch[kPathMax], history[kPathMax];
    DosPath(work, r->paths.area_dir, working);
    if (!Join(state, sizeof state, work, "state") || !Join(batch, sizeof batch, work, "batch") ||
        !Join(history, sizeof history, work, "history")) {
        FileFailed(r, "");
        return false;
    }
    // What a feed killed here left, whatever it is.
    HostFailure *f = &r->failure;
    if (PathKind(work, f) == kIsDirectory) SweepBuilt(work, f);
    RemoveFile(work, f);
    RemoveDirectory(work, f);
    r->state.trusted = 0;
    // A new area's history holds everything ever gated into it: nothing is
    // too old for it.
    std::string head = HistoryHead(0);
    bool ok = MakeDirectory(work, f) && MakeDirectory(batch, f) &&
              WriteNamed(work, state, FormatState(FeedState{}), false, f) &&
              WriteNamed(work, history, head, false, f) && SyncNames(work, f) &&
              RenameFile(work, r->paths.feed, f) && SyncNames(r->paths.area, f);
    if (ok) return true;
    Fail(r, kFeedFileUnwritable, r->paths.area);
    return false;
}

bool ReadStateFile(const char *path, FeedState *s, HostFailure *f) {
    std::string text;
    return ReadWhole(path, &text, f) && ParseState(text, s);
}

namespace {

// A history file for a state that had none: that of a state of the third
// form, its entries, or, for the forms before, an empty one that holds
// what the last kKeepDays days gated, as those feeds went by.
bool MoveHistory(Run *r) {
    if (r->dry || PathKind(r->paths.history, &r->failure) != kAbsent) return true;
    long long horizon = r->now - kKeepSeconds;
    if (WriteHistory(r->paths.feed, r->paths.history, horizon > 0 ? horizon : 0, r->state.legacy, &r->failure)) {
        return true;
    }
    FileFailed(r, "history");
    return false;
}

}  // namespace

bool ReadState(Run *r, bool *absent) {
    HostFailure *f = &r->failure;
    int kind = PathKind(r->paths.feed, f);
    *absent = kind == kAbsent;
    if (*absent) return true;
    if (kind == kIsDirectory && ReadStateFile(r->paths.state, &r->state, f)) {
        bool older = !r->state.legacy.empty() || PathKind(r->paths.history, f) == kAbsent;
        if (!older) return true;
        // Only a state of the forms before the history file may be without
        // one; a state of this form without it has lost it.
        std::string text;
        ReadWhole(r->paths.state, &text, f);
        if (text.compare(0, 21, "peltrake-feed state 4") == 0) {
            Fail(r, kHistoryUnreadable, nullptr);
            return false;
        }
        return MoveHistory(r);
    }
    if (!r->req->reset && !r->req->rebuild) {
        Fail(r, kStateUnreadable, nullptr);
        return false;
    }
    // A reset or a rebuild goes on from the copy when it is whole, from no
    // state at all when not; the history stays.
    r->rep->state_replaced = true;
    r->rep->state_from_copy = kind == kIsDirectory && ReadStateFile(r->paths.state_copy, &r->state, f);
    if (!r->rep->state_from_copy) r->state = FeedState{};
    // The history of a state of this form is its own file, which stays.
    return MoveHistory(r);
}
