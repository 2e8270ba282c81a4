// The order of a feed run, and what each step keeps exact: feedrun.h.
#include "feed/feedrun.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "census/census.h"
#include "feed/choose.h"
#include "feed/collect.h"
#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "run/gate.h"
#include "format/msgheader.h"
#include "feed/runrecords.h"
#include "feed/rebuild.h"
#include "feed/settle.h"
#include "lines/output.h"
#include "host/files.h"
#include "transfer/transfer.h"

namespace {

// --- the gateway ------------------------------------------------------------

struct GateContext {
    Run *r;
    const std::vector<BatchArticle> *articles;
    std::vector<bool> *gated;
    uint64_t first_message, last_message;
    uint32_t unreadable;  // a batch article the gateway could not take, or 0
    // Named, not yet in the batch's record; the record could not be
    // appended to (the run stops then, and the next one searches).
    std::vector<NamedArticle> unrecorded;
    bool unrecordable;
    uint64_t id;  // the batch's RecordId, which its records carry
};

std::size_t IndexOf(const std::vector<BatchArticle> &articles, uint32_t n) {
    auto at = std::lower_bound(articles.begin(), articles.end(), n,
                               [](const BatchArticle &a, uint32_t v) { return a.number < v; });
    return static_cast<std::size_t>(at - articles.begin());
}

// The loop goes on unless a stop signal came, the batch's record could not
// be appended to, or an article of the batch was not there or could not be
// read (the messages after it would no longer be what the batch's prints
// say).
bool AfterEach(void *context, uint32_t first, uint32_t last, Transfer what) {
    GateContext *c = static_cast<GateContext *>(context);
    if (what == kMissing || what == kSkipped) {
        std::size_t k = IndexOf(*c->articles, first);
        if (k < c->articles->size() && (*c->articles)[k].number <= last) {
            c->unreadable = (*c->articles)[k].number;
            return false;
        }
    }
    return !c->unrecordable && !StopRequested();
}

void Named(void *context, uint32_t article, uint64_t message) {
    GateContext *c = static_cast<GateContext *>(context);
    std::size_t k = IndexOf(*c->articles, article);
    if (k < c->articles->size() && (*c->articles)[k].number == article) (*c->gated)[k] = true;
    if (c->first_message == 0) c->first_message = message;
    c->last_message = message;
    c->unrecorded.push_back(NamedArticle{article, static_cast<uint32_t>(message)});
}

// Appends what was named and is not in the record yet to the batch's
// record, on stable storage, with anchor (message 0: none) after it; false
// when it cannot.
bool RecordNamed(GateContext *c, const Anchor &anchor, const std::string &tail) {
    std::string text;
    for (const NamedArticle &n : c->unrecorded) text += NamedRecord(c->id, n.article, n.message);
    if (anchor.message != 0) text += AnchorRecord(c->id, anchor);
    text += tail;
    if (text.empty()) return true;
    if (!AppendWhole(c->r->paths.named, text, &c->r->failure)) return false;
    c->unrecorded.clear();
    return true;
}

// The names up to message are on stable storage: into the record, with
// that message's print to find it by after a pack.
void Published(void *context, const char *ToFile, uint64_t message) {
    GateContext *c = static_cast<GateContext *>(context);
    Anchor a;
    if (!AnchorOf(c->r, ToFile, static_cast<uint32_t>(message), &a)) a = Anchor{};
    if (!RecordNamed(c, a, "")) c->unrecordable = true;
}

int Gate(Run *r, GateContext *c) {
    if (!r->req->verbose) CaptureOutput(&r->rep->gateway_out, &r->rep->gateway_err);
    // The lines name the group's articles and the area as the user gave
    // them; on a host whose names differ by case, an empty area gets the
    // lower-case names that tossers there look for.
    GateHooks hooks = {c,           AfterEach,     Named,
                       Published,   r->req->group, r->req->area,
                       NamesCaseSensitive() ? "msg" : nullptr,
                       static_cast<uint16_t>(r->req->local ? kLocalAttribute : 0),
                       true};
    static GateRecord gate;
    int status = GateRun(&gate, r->paths.batch_dir, r->paths.area_dir, true, &hooks);
    CaptureOutput(nullptr, nullptr);
    FlushOutput();
    return status;
}

// --- the run ----------------------------------------------------------------

// Records a run that put nothing into its batch: LAST, STAMP and the holes
// move on only when the state is written.
bool RecordChoice(Run *r, const Choice &c) {
    // The run itself is recorded too, so the state is written every time.
    GroupState *g = Entry(&r->state, r->paths.group, 0);
    g->last = std::max(g->last, c.upto);
    g->stamp_ns = c.stamp_ns;
    g->holes = c.holes;
    Forget(r);
    Record(r, g, ResultWord(kFeedDone), 0);
    return WriteState(r);
}

// The area's highest message number; *ok false when it cannot be counted.
uint32_t Highest(Run *r, bool *ok) {
    LastCounted none = {};
    Census c = ScanNumbered(r->paths.area, "*.MSG", &none);
    *ok = !c.failed;
    if (c.failed) r->failure = c.failure;
    return c.Hi;
}

// Message base of the area, as an anchor (message 0: none, or it cannot
// be read).
Anchor BaseAnchor(Run *r, uint32_t base) {
    Anchor a;
    std::vector<std::string> names;
    if (base == 0 || !ListCounted(r->paths.area, "*.MSG", &names, &r->failure)) return a;
    for (const std::string &n : names) {
        char path[kPathMax];
        DosPath(path, r->paths.area_dir, n.c_str());
        if (NameNumber(n.c_str()) == base && AnchorOf(r, path, base, &a)) return a;
    }
    return Anchor{};
}

// The batch record of the articles collected as c chose, gated after
// message base of the area; g is the group's entry before the batch.
Batch MakeBatch(Run *r, const Choice &c, const std::vector<BatchArticle> &articles, const GroupState &g,
                uint32_t base) {
    Batch b;
    b.serial = g.serial + 1;
    b.base = base;
    b.begin = r->now;
    b.base_anchor = BaseAnchor(r, base);
    b.last = g.last;
    b.upto = std::max(g.last, c.upto);
    b.stamp_ns = c.stamp_ns;
    b.group = r->paths.group;
    b.holes = c.holes;
    b.articles = articles;
    return b;
}

// How a run that gated its batch ended: as its collection did (collect),
// unless a stop signal came or the gateway did not gate the whole batch.
FeedFailure BatchEnd(const FeedReport &rep, std::size_t gated, std::size_t of, FeedFailure collect) {
    if (StopRequested() && !rep.gateway_failed) return kStopped;
    if (rep.gateway_failed || gated < of) return kGatewayFailed;
    return collect;
}

// After the gateway: what it named that is not recorded yet is recorded
// (once its names are on stable storage), then the record completed.
bool CompleteBatchRecord(Run *r, GateContext *gc, int status) {
    if (status != 0 && !gc->unrecorded.empty() && !SyncDirectory(r->paths.area, &r->failure)) {
        Fail(r, kAreaUnflushable, r->paths.area);
        return false;
    }
    if (RecordNamed(gc, Anchor{}, CompleteRecord(gc->id))) return true;
    FileFailed(r, "batch.named");
    return false;
}

// Whether the gateway, which ended with status 1 having named the messages
// up to last (0: none) after message base, stopped at a number another
// writer (a tosser) took meanwhile: a message of that number is there now.
bool TakenByOther(Run *r, uint32_t base, uint64_t last) {
    uint64_t next = (last != 0 ? last : base) + 1;
    if (next > kLastMessage) return false;
    char number[kNumberName];
    for (const char *ext : {".msg", ".MSG"}) {
        char path[kPathMax];
        std::string name = std::string(ToNString(next, number)) + ext;
        DosPath(path, r->paths.area_dir, name.c_str());
        if (PathKind(path, &r->failure) == kIsFile) return true;
    }
    return false;
}

// Records the batch on stable storage, has the gateway gate it and settles
// it; how the collection before ended is in the report. The gated leave
// c's holes; those not gated are the run's no longer. False when the run
// goes no further; *again then when it stopped only at a number another
// writer took, and the rest may be gated on from the next free number.
bool GateBatch(Run *r, Choice *c, const std::vector<BatchArticle> &articles, bool *again) {
    *again = false;
    FeedReport *rep = r->rep;
    bool counted;
    uint32_t base = Highest(r, &counted);
    if (!counted) {
        Fail(r, kAreaUnreadable, r->paths.area);
        return false;
    }
    const GroupState *found = FindGroup(&r->state.groups, r->paths.group);
    GroupState before;
    before.serial = found != nullptr ? found->serial : 0;
    before.last = found != nullptr ? found->last : 0;
    Batch b = MakeBatch(r, *c, articles, before, base);
    FeedFailure collect = rep->failure;
    // The articles' names in batch/ reach stable storage before the record
    // that lists them: a host that flushes one directory at a time would
    // otherwise lose them to a power cut, and a settle its prints.
    if (!SyncNames(r->paths.batch, &r->failure)) {
        ClearBatch(r->paths, &r->failure);
        FileFailed(r, "batch");
        return false;
    }
    // The record first, empty, so that it is there to be appended to once
    // the batch is; one flush of the directory names both.
    if (!WriteNamed(r->paths.feed, r->paths.named, "", true, &r->failure)) {
        ClearBatch(r->paths, nullptr);
        FileFailed(r, "batch.named");
        return false;
    }
    if (!WriteWhole(r->paths.feed, r->paths.pending, FormatBatch(b), &r->failure)) {
        ClearBatch(r->paths, &r->failure);
        FileFailed(r, "batch.pending");
        return false;
    }
    std::vector<bool> gated(articles.size(), false);
    GateContext gc{r, &articles, &gated, 0, 0, 0, {}, false, RecordId(b)};
    int status = Gate(r, &gc);
    rep->gateway_ran = true;
    bool failed = status != 0 || gc.unreadable != 0 || gc.unrecordable;
    rep->gateway_failed = rep->gateway_failed || failed;
    rep->batch += articles.size();
    if (rep->first_message == 0) rep->first_message = gc.first_message;
    if (gc.last_message != 0) rep->last_message = gc.last_message;
    ++rep->batches;
    if (!CompleteBatchRecord(r, &gc, status)) return false;
    std::size_t now_gated = static_cast<std::size_t>(std::count(gated.begin(), gated.end(), true));
    rep->gated += now_gated;
    FeedFailure ended = BatchEnd(*rep, now_gated, articles.size(), collect);
    // The run is recorded with the batch, in the same write of the state.
    Record(r, Entry(&r->state, b.group, b.last), ResultWord(ended), rep->gated);
    if (!Settle(r, b, gated)) return false;
    for (std::size_t k = 0; k < articles.size(); ++k) {
        if (gated[k]) {
            FillHole(&c->holes, articles[k].number);
        } else {
            r->gated_now.erase(articles[k].hash);
        }
    }
    rep->failure = ended;
    *again = ended == kGatewayFailed && status != 0 && gc.unreadable == 0 && !gc.unrecordable && !StopRequested() &&
             TakenByOther(r, base, gc.last_message);
    // The gateway's lines tell why it failed; a record that could not be
    // appended to is told by the reason of its own.
    if (ended == kGatewayFailed) rep->reason_path = gc.unrecordable ? r->paths.named : "";
    rep->reason_host = false;
    return ended == kFeedDone;
}

// Whether the area's highest message is named N.MSG on a host whose names
// differ by case, where tossers look for N.msg only.
bool UpperCaseArea(Run *r) {
    if (!NamesCaseSensitive()) return false;
    LastCounted none = {};
    Census c = ScanNumbered(r->paths.area, "*.MSG", &none);
    return !c.failed && c.Total > 0 && std::string(c.hi_ext) == "MSG";
}

// Takes the group's entry as it is before the run chooses.
void Choosing(Run *r) {
    GroupState *found = FindGroup(&r->state.groups, r->paths.group);
    r->rep->first_feed = found == nullptr;
    if (found != nullptr) r->group_before = *found;
}

// What a run would gate now, with a killed run's batch settled in memory
// only: the choice and the collection as a run makes them, nothing written.
void DryRun(Run *r) {
    Choosing(r);
    Choice c;
    if (!Choose(r, r->rep->first_feed ? nullptr : &r->group_before, &c)) return;
    std::vector<BatchArticle> articles;
    for (std::size_t at = 0; at < c.take.size() && r->rep->failure == kFeedDone;) Collect(r, &c, &at, &articles);
    bool counted;
    uint32_t base = Highest(r, &counted);
    if (!counted && r->rep->failure == kFeedDone) Fail(r, kAreaUnreadable, r->paths.area);
    r->rep->batch = articles.size();
    r->rep->gated = articles.size();
    r->rep->first_message = uint64_t{base} + 1;
}

// Whether the feed's directory (or, without one, the area) belongs to
// another user than the one running: the messages and files the run makes
// would be the runner's, which the owner's tosser and feeds may not be able
// to change. The owner, the runner and the path into the report then.
bool OfAnother(const FeedRequest &req, const char *feed, FeedReport *rep) {
    std::string path = std::string(req.area) + PathSeparator() + ".peltrake-feed";
    if (PathKind(feed, nullptr) != kIsDirectory) path = req.area;
    char owner[256], me[256];
    if (!OwnedByOther(path.c_str(), owner, me, sizeof owner)) return false;
    rep->owner = owner;
    rep->me = me;
    rep->owned_path = path;
    return true;
}

// Finds the paths, takes the area's lock and reads the state (*absent: the
// area has no feed state yet); a first feed into an area that holds
// messages goes no further unless told.
bool OpenFeed(Run *r, bool *absent) {
    if (!MakePaths(*r->req, &r->paths, &r->failure)) {
        Fail(r, kPathsUnusable, nullptr);
        return false;
    }
    if (!r->dry && OfAnother(*r->req, r->paths.feed, r->rep)) {
        Fail(r, kAreaOfAnother, nullptr);
        return false;
    }
    int lock = LockDirectory(r->paths.area, &r->failure);
    if (lock != 0) {
        Fail(r, lock > 0 ? kAreaInUse : kAreaUnreadable, nullptr);
        return false;
    }
    CatchStopSignals();
    if (!ReadState(r, absent)) return false;
    r->has_state = !*absent;
    r->trusted_before = r->state.trusted;
    // Told on the group's first feed, whatever it does then.
    if (FindGroup(&r->state.groups, r->paths.group) == nullptr) r->rep->upper_case = UpperCaseArea(r);
    if (!*absent || r->req->gate_all || r->req->reset || r->req->rebuild) return true;
    int holds = HoldsMessages(r->paths, &r->failure);
    if (holds == 0) return true;
    Fail(r, holds > 0 ? kAreaNotEmpty : kAreaUnreadable, holds > 0 ? nullptr : r->paths.area);
    return false;
}

// Makes the feed's directory (absent: it is not there) and its batch/
// where they are missing, then settles a killed run's batch.
bool ReadyFeedDirectory(Run *r, bool absent) {
    if (absent && !MakeFeedDirectory(r)) return false;
    r->has_state = true;
    if (PathKind(r->paths.batch, &r->failure) == kAbsent && !MakeDirectory(r->paths.batch, &r->failure)) {
        FileFailed(r, "batch");
        return false;
    }
    return SettleLeftover(r);
}

// Whether the area has a message number left; the failure noted when not
// (before anything is collected: no later run could gate it either).
bool NumbersLeft(Run *r) {
    bool counted;
    uint32_t base = Highest(r, &counted);
    if (!counted) {
        Fail(r, kAreaUnreadable, r->paths.area);
        return false;
    }
    if (base < kLastMessage) return true;
    Fail(r, kAreaFull, nullptr);
    return false;
}

// How often a run goes on after another writer took the number the
// gateway was to use next.
const int kTakenRetries = 8;

// Chooses, collects and gates what is new in the group, a batch at a time
// where copies across file systems bound it, and on from the next free
// number where another writer took one.
void FeedNew(Run *r) {
    FeedReport *rep = r->rep;
    Choosing(r);
    GroupState g = r->group_before;
    const GroupState *before = !rep->first_feed ? &g : nullptr;
    Choice c;
    if (!Choose(r, before, &c)) return;
    if (!c.take.empty() && !NumbersLeft(r)) return;
    int retries = 0;
    for (std::size_t at = 0;;) {
        std::vector<BatchArticle> articles;
        std::size_t from = at, known = rep->known, too_old = rep->too_old;
        Collect(r, &c, &at, &articles);
        if (StopRequested()) {
            ClearBatch(r->paths, &r->failure);
            if (rep->failure == kFeedDone) rep->failure = kStopped;
            return;
        }
        // After a failed collect nothing moves on: the next run takes it
        // all again.
        if (articles.empty()) {
            if (rep->failure == kFeedDone && rep->batches == 0) RecordChoice(r, c);
            return;
        }
        bool again;
        std::size_t gated_before = rep->gated;
        if (GateBatch(r, &c, articles, &again)) {
            if (at >= c.take.size()) return;
            continue;
        }
        if (!again || ++retries > kTakenRetries) return;
        // A tosser took the next number as the gateway ran: the area is
        // counted again, and what was not gated goes on after it; what was
        // named is in the history, and passed over.
        at = from;
        rep->batch -= articles.size() - (rep->gated - gated_before);
        rep->known = known;
        rep->too_old = too_old;
        rep->failure = kFeedDone;
        rep->gateway_failed = false;
        rep->gateway_out.clear();
        rep->gateway_err.clear();
    }
}

void Feed(Run *r) {
    bool absent;
    if (!OpenFeed(r, &absent)) return;
    if (r->dry) {
        if (!absent && !SettleLeftover(r)) return;
        DryRun(r);
        return;
    }
    if (!ReadyFeedDirectory(r, absent)) return;
    if (r->req->reset) {
        Reset(r);
        return;
    }
    if (r->req->rebuild) {
        Rebuild(r);
        return;
    }
    FeedNew(r);
}


// A run that failed after the state was read records how it ended, when
// its group has an entry. Should that write fail too, the run's own
// failure is what it reports.
void RecordEnd(Run *r) {
    FeedReport *rep = r->rep;
    if (r->recorded || !r->has_state || rep->failure == kFeedFileUnwritable || rep->failure == kStateUnreadable ||
        rep->failure == kBatchUnreadable || rep->failure == kHistoryUnreadable) {
        return;
    }
    GroupState *g = FindGroup(&r->state.groups, r->paths.group);
    if (g == nullptr) return;
    Record(r, g, ResultWord(rep->failure), 0);
    FeedReport kept = *rep;
    if (!WriteState(r) && kept.failure != kFeedDone) *rep = kept;
}

// A run that read the history and did its work has it forget what it keeps
// no longer, at most once a day of forgetting: rewritten without the
// entries gated before ForgetBefore. A history that cannot be rewritten is
// kept as it is, and the next such run tries again.
void ForgetOld(Run *r) {
    if (r->dry || !r->history_read || r->rep->failure != kFeedDone) return;
    long long cut = ForgetBefore(r);
    const HistoryRead &h = r->history;
    if (cut <= h.horizon + 86400 || h.oldest == 0 || h.oldest >= cut) return;
    // A failure here is not told: the next such run tries again.
    HostFailure untold;
    ForgetHistory(r->paths.feed, r->paths.history, cut, r->buf->chunk, &untold);
}


}  // namespace

void FeedRun(const FeedRequest &request, FeedReport *report) {
    Run r;
    r.req = &request;
    r.rep = report;
    static Buffers buffers;
    r.buf = &buffers;
    r.now = ClockSeconds();
    r.gated_now.clear();
    r.dry = request.dry_run;
    Feed(&r);
    ForgetOld(&r);
    if (!r.dry) RecordEnd(&r);
    // The reason a failure's line tells: what the last host call of the run
    // that failed said.
    report->reason = r.failure;
}

const char *ResultWord(FeedFailure f) {
    switch (f) {
    case kFeedDone: return "done";
    case kGroupUnreadable: return "group-unreadable";
    case kAreaUnreadable: return "area-unreadable";
    case kPathsUnusable: return "paths-unusable";
    case kAreaInUse: return "area-in-use";
    case kStateUnreadable: return "state-unreadable";
    case kBatchUnreadable: return "batch-unreadable";
    case kFeedFileUnwritable: return "state-unwritable";
    case kAreaUnflushable: return "area-unflushable";
    case kGroupArticleUnreadable: return "article-unreadable";
    case kBatchArticleUnwritable: return "batch-unwritable";
    case kAreaNotEmpty: return "area-not-empty";
    case kGatewayFailed: return "gateway-failed";
    case kStopped: return "stopped";
    case kHistoryUnreadable: return "history-unreadable";
    case kSettleUnreadable: return "settle-unreadable";
    case kAreaFull: return "area-full";
    case kAreaOfAnother: return "area-of-another";
    }
    return "failed";
}

bool FeedClaimArea(const char *host_area) {
    Run r;
    FeedRequest req{".", host_area, false, false, false, 0, -1, false, false, false};
    FeedReport rep;
    r.req = &req;
    r.rep = &rep;
    r.now = ClockSeconds();
    r.dry = false;
    // Only the area's paths are wanted: the current directory stands in for
    // the group.
    HostFailure f = {};
    if (!MakePaths(req, &r.paths, &f)) return false;
    if (PathKind(r.paths.feed, &f) != kAbsent) return true;
    // Without the area's lock, which a process holds until it ends: the
    // directory is built under a name of its own and renamed whole, so that
    // a feed making it at the same moment wins or loses the rename, and
    // nothing half made is ever the feed's. A message tossed in meanwhile
    // is the tosser's, in an area that is the feed's.
    return HoldsMessages(r.paths, &f) == 0 && BuildFeedDirectory(&r, ".peltrake-feed.claim");
}

void FeedStatus(const char *host_area, FeedStatusReport *report) {
    Paths p;
    // Only the area's paths are wanted: the current directory stands in
    // for the group.
    FeedRequest req{".", host_area, false, false, false, 0, -1, false, true, false};
    if (!MakePaths(req, &p, nullptr)) {
        report->failure = kPathsUnusable;
        return;
    }
    int kind = PathKind(p.feed, nullptr);
    report->absent = kind == kAbsent;
    if (report->absent) return;
    std::string text;
    if (kind != kIsDirectory || !ReadWhole(p.state, &text, nullptr) || !ParseState(text, &report->state)) {
        report->failure = kStateUnreadable;
        return;
    }
    static char chunk[kChunkBytes];
    HistoryRead h;
    if (ReadHistory(p.history, chunk, false, &h, nullptr, nullptr)) {
        report->history = h.entries;
    } else if (!report->state.legacy.empty() || PathKind(p.history, nullptr) == kAbsent) {
        // A state of an older form, its history not moved yet.
        report->history = report->state.legacy.size();
    } else {
        report->failure = kHistoryUnreadable;
        return;
    }
    kind = PathKind(p.pending, nullptr);
    if (kind == kAbsent) return;
    if (kind != kIsFile || !ReadWhole(p.pending, &text, nullptr) || !ParseBatch(text, &report->batch)) {
        report->failure = kBatchUnreadable;
        return;
    }
    // A batch whose serial the state holds is settled already; only its
    // file is left.
    GroupState *g = FindGroup(&report->state.groups, report->batch.group);
    report->pending = g == nullptr || g->serial < report->batch.serial;
}
