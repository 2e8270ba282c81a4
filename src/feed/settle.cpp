#include "feed/settle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "census/census.h"
#include "feed/articleid.h"
#include "feed/collect.h"
#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "feed/history.h"
#include "feed/msgprint.h"
#include "format/dospath.h"
#include "format/msgheader.h"
#include "host/names.h"
#include "host/files.h"

// --- what a run forgets -----------------------------------------------------

namespace {

const long long kNsPerSecond = 1000000000LL;

}  // namespace

long long ForgetBefore(const Run *r) {
    if (r->trusted_before <= 0 || r->newest_ns <= 0) return 0;
    long long t = std::min(std::min(r->now, r->newest_ns / kNsPerSecond), r->trusted_before);
    return t > kKeepSeconds ? t - kKeepSeconds : 0;
}

long long TrustedNow(const Run *r) {
    return r->newest_ns > 0 ? std::min(r->now, r->newest_ns / kNsPerSecond) : r->now;
}

long long KeepFrom(const Run *r) { return std::max(r->now, r->newest_ns / kNsPerSecond); }

void Forget(Run *r) {
    long long cut = ForgetBefore(r);
    for (GroupState &g : r->state.groups) BoundHoles(&g.holes, cut, kMaxHoles);
    r->state.trusted = TrustedNow(r);
}

GroupState *Entry(FeedState *s, const std::string &group, uint32_t last) {
    GroupState *g = FindGroup(&s->groups, group);
    if (g != nullptr) return g;
    GroupState made;
    made.serial = 0;
    made.last = last;
    made.stamp_ns = 0;
    made.group = group;
    s->groups.push_back(made);
    return &s->groups.back();
}

// --- settling ---------------------------------------------------------------

namespace {

// Applies batch b, of which the articles gated[k] were gated, to the state:
// they leave the holes; LAST, STAMP and the holes become the batch's. Their
// history entries go into *entries. False when the state holds the batch
// already.
bool ApplyBatch(FeedState *s, const Batch &b, const std::vector<bool> &gated, std::vector<Gated> *entries) {
    GroupState *g = Entry(s, b.group, b.last);
    if (g->serial >= b.serial) return false;
    g->serial = b.serial;
    g->last = std::max(g->last, b.upto);
    g->stamp_ns = b.stamp_ns;
    g->holes = b.holes;
    uint64_t key = GroupKey(b.group);
    for (std::size_t k = 0; k < b.articles.size(); ++k) {
        if (!gated[k]) continue;
        FillHole(&g->holes, b.articles[k].number);
        entries->push_back(Gated{b.articles[k].hash, b.articles[k].when, b.articles[k].number, key});
    }
    return true;
}

// Removes batch.pending, then its record, then empties batch/.
bool RemoveBatch(Run *r) {
    if (!RemoveFile(r->paths.pending, &r->failure)) {
        FileFailed(r, "batch.pending");
        return false;
    }
    if (!RemoveFile(r->paths.named, &r->failure)) {
        FileFailed(r, "batch.named");
        return false;
    }
    if (!ClearBatch(r->paths, &r->failure)) {
        FileFailed(r, "batch");
        return false;
    }
    return true;
}

}  // namespace

bool Settle(Run *r, const Batch &b, const std::vector<bool> &gated) {
    std::vector<Gated> entries;
    if (!ApplyBatch(&r->state, b, gated, &entries)) return RemoveBatch(r);
    // The record is complete: the articles' copies are needed no longer, and
    // go first, so that a full disk has their room back for the rest.
    if (!ClearBatch(r->paths, &r->failure)) {
        FileFailed(r, "batch");
        return false;
    }
    if (!AppendHistory(r->paths.history, entries, &r->failure)) {
        FileFailed(r, "history");
        return false;
    }
    Forget(r);
    return WriteState(r) && RemoveBatch(r);
}

bool AnchorOf(const Run *r, const char *path, uint32_t m, Anchor *a) {
    MessagePrint p;
    if (!PrintOfMessage(path, &r->buf->print, &p, &r->failure)) return false;
    a->message = m;
    a->size = p.size;
    a->hash = p.hash;
    std::memcpy(a->date, p.date, sizeof a->date);
    return true;
}

// --- a killed run's batch ---------------------------------------------------

namespace {

// A message of the area as the search reads it.
struct Listed {
    uint32_t number;
    std::string name;
    long long size;
};

// How a search ended: done, or it could not read what it must.
enum Search { kSearched, kSearchUnreadable };

// Lists the area's messages, ascending, with their sizes; false when the
// area cannot be listed.
bool ListArea(const Run *r, std::vector<Listed> *out) {
    struct ffblk blk;
    std::memset(&blk, 0, sizeof blk);
    int done;
    for (done = FindFirst(r->paths.area, &blk, kListData, &r->failure); done == kFound;
         done = FindNext(&blk, &r->failure)) {
        if (Counts(blk, "*.MSG")) out->push_back(Listed{NameNumber(blk.ff_name), blk.ff_name, blk.ff_fsize});
    }
    std::sort(out->begin(), out->end(), [](const Listed &a, const Listed &b) { return a.number < b.number; });
    return done == kNoMore;
}

// The print of listed message m into *p: 1, or 0 when it is gone, -1 when
// it cannot be read (*path: its DOS path).
int PrintOfListed(const Run *r, const Listed &m, MessagePrint *p, char *path) {
    DosPath(path, r->paths.area_dir, m.name.c_str());
    if (PrintOfMessage(path, &r->buf->print, p, &r->failure)) return 1;
    return PathKind(path, &r->failure) == kAbsent ? 0 : -1;
}

// Opens batch article a for its print: batch/N, or where that is gone, the
// group's article N when it is still the same article.
bool ArticlePath(const Run *r, const BatchArticle &a, char *path) {
    char number[kNumberName];
    DosPath(path, r->paths.batch_dir, ToNString(a.number, number));
    if (PathKind(path, &r->failure) == kIsFile) return true;
    std::string spool = std::string(kGroupDir) + "\\" + number;
    int in;
    long long size;
    ArticleId id;
    if (OpenArticle(spool.c_str(), r->buf->chunk, &in, &size, &id, &r->failure) != kCollectedArticle) return false;
    CloseFile(in, &r->failure);
    if (id.hash != a.hash) return false;
    std::memcpy(path, spool.c_str(), spool.size() + 1);
    return true;
}

// The prints of the messages the gateway made of b's articles, in order,
// each from the header fields the one before it left, as in the run; up to
// the first article that is not there, as the run stopped there. False when
// one that is there cannot be read (its path in *failed).
bool BatchPrints(const Run *r, const Batch &b, std::vector<MessagePrint> *prints, std::string *failed) {
    HeaderFields carried = {};
    for (const BatchArticle &a : b.articles) {
        char path[kPathMax];
        if (!ArticlePath(r, a, path)) return true;
        MessagePrint p;
        if (!PrintOfArticle(path, &carried, &r->buf->print, &p, &r->failure)) {
            if (PathKind(path, &r->failure) == kAbsent) return true;
            *failed = path;
            return false;
        }
        prints->push_back(p);
    }
    return true;
}

bool SamePrint(const MessagePrint &p, const Anchor &a) {
    if (p.size != a.size && a.size != 0) return false;
    // A batch of the second form knows its anchor by the hash alone.
    bool dated = std::any_of(a.date, a.date + sizeof a.date, [](char c) { return c != 0; });
    return p.hash == a.hash && (!dated || std::memcmp(p.date, a.date, sizeof a.date) == 0);
}

// Where anchor a is among the area's messages: at its number when it is
// still there, else found by its print from the top down (a pack moved it).
// The index into *at, or messages.size() when it is not found. -1 when a
// message cannot be read.
int Locate(const Run *r, const std::vector<Listed> &messages, const Anchor &a, std::size_t *at,
           std::string *failed) {
    *at = messages.size();
    char path[kPathMax];
    MessagePrint p;
    for (std::size_t k = messages.size(); k-- > 0;) {
        if (messages[k].number != a.message) continue;
        int got = PrintOfListed(r, messages[k], &p, path);
        if (got < 0) {
            *failed = path;
            return -1;
        }
        if (got > 0 && SamePrint(p, a)) {
            *at = k;
            return 1;
        }
    }
    for (std::size_t k = messages.size(); k-- > 0;) {
        if (a.size != 0 && messages[k].size != a.size) continue;
        int got = PrintOfListed(r, messages[k], &p, path);
        if (got < 0) {
            *failed = path;
            return -1;
        }
        if (got > 0 && SamePrint(p, a)) {
            *at = k;
            return 1;
        }
    }
    return 0;
}

// Where the search starts: after the latest anchor still in the area (the
// last message named before the kill, or message BASE), so that no message
// older than the batch's stands for one of its articles. *recorded: how many
// of the articles named before the kill come after that anchor.
Search Start(const Run *r, const Batch &b, const std::vector<Listed> &messages, std::size_t *start,
             std::size_t *recorded, std::string *failed) {
    *start = 0;
    *recorded = b.named.size();
    for (std::size_t k = b.anchors.size() + 1; k-- > 0;) {
        const Anchor &a = k < b.anchors.size() ? b.anchors[k] : b.base_anchor;
        if (a.message == 0) continue;
        std::size_t at;
        int found = Locate(r, messages, a, &at, failed);
        if (found < 0) return kSearchUnreadable;
        if (found == 0) continue;
        *start = at + 1;
        // The named articles after the anchor: those after its message.
        std::size_t after = 0;
        if (k < b.anchors.size()) {
            while (after < b.named.size() && b.named[after].message != a.message) ++after;
            after = after < b.named.size() ? after + 1 : 0;
        }
        *recorded = b.named.size() - after;
        return kSearched;
    }
    return kSearched;
}

// Looks, in number order from start, for the messages of the articles named
// before the kill that came after the anchor (want[0 .. recorded)) and of
// the rest (want[recorded ..)): each message stands for the first article
// still unmatched after the last one matched with the same print, and only
// the rest are marked in *found.
Search Match(const Run *r, const std::vector<Listed> &messages, std::size_t start, const std::vector<MessagePrint> &want,
             std::size_t recorded, std::vector<bool> *found, std::string *failed) {
    std::unordered_set<long long> sizes;
    for (const MessagePrint &p : want) sizes.insert(p.size);
    std::size_t next = 0;  // the first article that may still be matched
    for (std::size_t m = start; m < messages.size() && next < want.size(); ++m) {
        if (sizes.count(messages[m].size) == 0) continue;
        char path[kPathMax];
        MessagePrint p;
        int got = PrintOfListed(r, messages[m], &p, path);
        if (got < 0) {
            *failed = path;
            return kSearchUnreadable;
        }
        if (got == 0) continue;
        for (std::size_t k = next; k < want.size(); ++k) {
            if (want[k].size != p.size || want[k].hash != p.hash) continue;
            if (k >= recorded) (*found)[k - recorded] = true;
            next = k + 1;
            break;
        }
    }
    return kSearched;
}

// Finds which of a killed run's batch articles that its record does not
// name are in the area as whole messages (content alone decides, wherever a
// pack moved them); their indices into b.articles into *gated. False, with
// the failure noted, when the area or a message or article cannot be read.
bool FindRest(Run *r, const Batch &b, std::vector<bool> *gated) {
    std::size_t first = b.named.size();  // the articles are named in order
    if (first >= b.articles.size()) return true;
    std::vector<Listed> messages;
    if (!ListArea(r, &messages)) {
        Fail(r, kAreaUnreadable, r->paths.area);
        return false;
    }
    std::vector<MessagePrint> prints;
    std::string failed;
    std::size_t start = 0, recorded = 0;
    if (!BatchPrints(r, b, &prints, &failed) || Start(r, b, messages, &start, &recorded, &failed) != kSearched) {
        Fail(r, kSettleUnreadable, failed.c_str());
        return false;
    }
    if (prints.size() <= first) return true;
    std::vector<MessagePrint> want(prints.begin() + static_cast<long>(first - recorded), prints.end());
    std::vector<bool> found(prints.size() - first, false);
    if (Match(r, messages, start, want, recorded, &found, &failed) != kSearched) {
        Fail(r, kSettleUnreadable, failed.c_str());
        return false;
    }
    for (std::size_t k = 0; k < found.size(); ++k) (*gated)[first + k] = found[k];
    return true;
}

// The batch's articles its record names as gated, by index.
std::vector<bool> NamedOf(const Batch &b) {
    std::vector<bool> gated(b.articles.size(), false);
    std::size_t k = 0;
    for (const NamedArticle &n : b.named) {
        while (k < b.articles.size() && b.articles[k].number < n.article) ++k;
        if (k < b.articles.size() && b.articles[k].number == n.article) gated[k] = true;
    }
    return gated;
}

// Completes the record of a killed run's batch: what the search found, then
// "complete", on stable storage, so that a later settle goes by the record
// alone.
bool CompleteRecordOf(Run *r, const Batch &b, const std::vector<bool> &gated, const std::vector<bool> &named) {
    // Written whole, not appended: the record a killed run left may be cut
    // short or hold what a power loss left.
    std::string text;
    for (const NamedArticle &n : b.named) text += NamedRecord(RecordId(b), n.article, n.message);
    for (const Anchor &a : b.anchors) text += AnchorRecord(RecordId(b), a);
    for (std::size_t k = 0; k < b.articles.size(); ++k) {
        if (gated[k] && !named[k]) text += FoundRecord(RecordId(b), b.articles[k].number);
    }
    text += CompleteRecord(RecordId(b));
    if (WriteWhole(r->paths.feed, r->paths.named, text, &r->failure)) return true;
    FileFailed(r, "batch.named");
    return false;
}

// With no batch.pending, what a run killed while collecting left in batch/
// goes, and a record made for a batch never written; a dry run leaves them.
bool ClearLeftoverArticles(Run *r) {
    if (r->dry) return true;
    if (PathKind(r->paths.named, nullptr) != kAbsent && !RemoveFile(r->paths.named, &r->failure)) {
        FileFailed(r, "batch.named");
        return false;
    }
    if (ClearBatch(r->paths, &r->failure)) return true;
    FileFailed(r, "batch");
    return false;
}

// A batch.pending that is not a batch: an error, but for a reset, which
// removes it and what batch/ holds.
bool DropUnreadableBatch(Run *r) {
    if (r->req->reset) return RemoveBatch(r);
    Fail(r, kBatchUnreadable, nullptr);
    return false;
}

// Tells of a killed run's batch that this run settled.
void ReportSettled(Run *r, const Batch &b, const std::vector<bool> &gated) {
    r->rep->settled = true;
    r->rep->settled_gated = static_cast<std::size_t>(std::count(gated.begin(), gated.end(), true));
    r->rep->settled_of = b.articles.size();
    r->rep->settled_group = b.group;
    r->rep->settled_here = b.group == r->paths.group;
}

}  // namespace

bool SettleLeftover(Run *r) {
    int kind = PathKind(r->paths.pending, &r->failure);
    if (kind == kAbsent) return ClearLeftoverArticles(r);
    std::string text;
    Batch b;
    if (kind != kIsFile || !ReadWhole(r->paths.pending, &text, &r->failure) || !ParseBatch(text, &b)) {
        return DropUnreadableBatch(r);
    }
    // The record, where it can be read; where not, what it would have told
    // is searched for.
    std::string record;
    HostFailure ignored = {};
    if (ReadWhole(r->paths.named, &record, &ignored)) ParseNamed(record, &b);
    GroupState *g = FindGroup(&r->state.groups, b.group);
    bool applied = g != nullptr && g->serial >= b.serial;
    std::vector<bool> named = NamedOf(b), gated = named;
    if (!applied && !b.complete) {
        // The killed run's names may not be on stable storage yet.
        if (!r->dry && !SyncDirectory(r->paths.area, &r->failure)) {
            Fail(r, kAreaUnflushable, r->paths.area);
            return false;
        }
        if (!FindRest(r, b, &gated)) return false;
        if (!r->dry && !CompleteRecordOf(r, b, gated, named)) return false;
    }
    if (r->dry) {
        std::vector<Gated> entries;
        ApplyBatch(&r->state, b, gated, &entries);
    } else if (!Settle(r, b, gated)) {
        return false;
    }
    if (!applied) ReportSettled(r, b, gated);
    return true;
}

void Record(Run *r, GroupState *g, const char *result, std::size_t gated) {
    g->ran = r->now;
    g->result = result;
    g->ran_gated = gated;
    r->recorded = true;
}

bool Reset(Run *r) {
    GroupState *g = Entry(&r->state, r->paths.group, 0);
    Record(r, g, "reset", 0);
    g->last = r->req->reset_to;
    g->floor = r->req->reset_to;
    g->holes.clear();
    g->stamp_ns = ClockNanoseconds();
    Forget(r);
    return WriteState(r);
}
