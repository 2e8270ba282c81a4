#include "feed/collect.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "format/decimal.h"
#include "host/files.h"
#include "format/dospath.h"

uint32_t ArticleNumber(const char *name) {
    uint64_t n;
    if (name[0] == '0' || !WholeDecimal(name, UINT32_MAX, &n)) return 0;
    return static_cast<uint32_t>(n);
}

namespace {

// Writes the open article as it is into a working file of batch and names
// it path.
Collected CopyInto(int in, long long size, const char *batch, const char *path, char *chunk, HostFailure *f) {
    TempFile out;
    if (!CreateTemp(batch, &out, f)) return kBatchUnwritable;
    Collected result = kCollectedArticle;
    for (long long at = 0; result == kCollectedArticle && at < size;) {
        long long want = size - at < static_cast<long long>(kChunkBytes) ? size - at : static_cast<long long>(kChunkBytes);
        long n = ReadAt(in, at, chunk, static_cast<std::size_t>(want), f);
        if (n <= 0) {
            result = kArticleUnreadable;
            break;
        }
        at += n;
        if (!WriteFile(out.handle, chunk, static_cast<std::size_t>(n), f)) result = kBatchUnwritable;
    }
    if (result != kCollectedArticle) {
        DiscardTemp(out, batch);
        return result;
    }
    return PublishTemp(out, batch, path, false, f) ? kCollectedArticle : kBatchUnwritable;
}

}  // namespace

Collected OpenArticle(const char *from, char *chunk, int *in, long long *size, ArticleId *id, HostFailure *f) {
    *in = OpenRead(from, size, f);
    if (*in < 0) return PathKind(from, f) == kAbsent ? kArticleGone : kArticleUnreadable;
    if (ReadArticleId(*in, *size, chunk, id, f)) return kCollectedArticle;
    CloseFile(*in, f);
    return kArticleUnreadable;
}

Collected CollectArticle(int in, long long size, const char *from, const char *batch, const char *name,
                         char *chunk, bool *copied, HostFailure *f) {
    *copied = false;
    char path[kPathMax];
    std::size_t n = std::strlen(batch);
    if (n + 1 + std::strlen(name) >= kPathMax) {
        CloseFile(in, f);
        return kBatchUnwritable;
    }
    std::memcpy(path, batch, n);
    path[n] = '\\';
    std::memcpy(path + n + 1, name, std::strlen(name) + 1);

    // Wire format too is linked as it is: the gateway reads a batch's
    // articles in their native form (transfer.h).
    int linked = LinkFile(from, path, f);
    if (linked != kCannotLink) {
        CloseFile(in, f);
        if (linked == kLinked) return kCollectedArticle;
        return PathKind(from, f) == kAbsent ? kArticleGone : kBatchUnwritable;
    }
    Collected c = CopyInto(in, size, batch, path, chunk, f);
    CloseFile(in, f);
    *copied = c == kCollectedArticle;
    return c;
}

// --- a run's choice into its batch ------------------------------------------

bool LoadHistory(Run *r, const std::unordered_set<uint64_t> *only) {
    if (r->history_read) return true;
    if (PathKind(r->paths.history, &r->failure) == kAbsent && (r->dry || !r->has_state)) {
        // A dry run on a state of an older form, not moved yet: its history
        // is in the state.
        r->history = HistoryRead{};
        for (const Gated &e : r->state.legacy) {
            r->history.known.push_back(Known{e.hash, e.number, static_cast<uint32_t>(e.key)});
        }
        std::sort(r->history.known.begin(), r->history.known.end(),
                  [](const Known &a, const Known &b) { return a.hash < b.hash; });
        long long horizon = r->now - kKeepSeconds;
        r->history.horizon = r->state.legacy.empty() || horizon < 0 ? 0 : horizon;
        r->history_read = true;
        return true;
    }
    if (!ReadHistory(r->paths.history, r->buf->chunk, true, &r->history, only, &r->failure)) {
        Fail(r, kHistoryUnreadable, r->paths.history);
        return false;
    }
    r->history_read = true;
    return true;
}

namespace {

// The most articles a run looks up in the history by their identities
// alone; a longer take reads the history whole (16 bytes an entry).
const std::size_t kLookedUpMost = 4096;

// Reads the history for the articles c takes from *at on: when they are
// few, their identities first, so that of a long history only their
// entries are kept. False, with the failure noted, when it cannot be read.
bool HistoryFor(Run *r, const Choice &c, std::size_t at) {
    if (r->history_read) return true;
    if (c.take.size() - at > kLookedUpMost) return LoadHistory(r, nullptr);
    std::unordered_set<uint64_t> ids;
    for (std::size_t k = at; k < c.take.size(); ++k) {
        std::string from = std::string(kGroupDir) + "\\" + std::to_string(c.take[k].number);
        int in;
        long long size;
        ArticleId id;
        Collected got = OpenArticle(from.c_str(), r->buf->chunk, &in, &size, &id, &r->failure);
        if (got == kArticleGone) continue;
        // One that cannot be read now may be read as it is collected, its
        // identity then unknown here: the history is read whole instead.
        if (got != kCollectedArticle) return LoadHistory(r, nullptr);
        CloseFile(in, &r->failure);
        ids.insert(id.hash);
    }
    return LoadHistory(r, &ids);
}

}  // namespace

namespace {

// What became of one article the run takes.
enum Taken { kInBatch, kPassedOver, kCollectFailed };

// Where article s of identity id was gated from, if it was: by this run, or
// as the history says.
bool WasGated(const Run *r, const ArticleId &id, Known *k) {
    auto at = r->gated_now.find(id.hash);
    if (at != r->gated_now.end()) {
        *k = at->second;
        return true;
    }
    return FindKnown(r->history.known, id.hash, k);
}

// Whether the article of s, of identity id, is left out, as one in the
// history or older than it keeps (rule 3 of feedrun.h); it then leaves the
// holes.
bool LeftOut(Run *r, const Seen &s, const ArticleId &id, Choice *c) {
    Known k;
    bool known = WasGated(r, id, &k);
    // Older than everything the history holds, so that it may have been
    // gated and forgotten: but for --all, which gates an archive.
    bool old = !known && !r->req->gate_all && id.date != kNoDate && id.date < r->history.horizon;
    if (!known && !old) return false;
    FillHole(&c->holes, s.number);
    if (old) {
        ++r->rep->too_old;
    } else if (k.key != static_cast<uint32_t>(GroupKey(r->paths.group)) || k.number != s.number) {
        // The same article seen again where it was is no news.
        ++r->rep->known;
    }
    return true;
}

// Notes why article number, at the DOS path from, could not be collected.
void CollectFailed(Run *r, uint32_t number, Collected got, const std::string &from) {
    r->rep->article = number;
    if (got == kArticleUnreadable) {
        Fail(r, kGroupArticleUnreadable, from.c_str());
    } else {
        Fail(r, kBatchArticleUnwritable, r->paths.batch);
    }
}

// Puts the article of s into the batch (a dry run only reads its identity
// into *id); one gone meanwhile or left out is passed over. The bytes it
// copied (not linked) are added to *copied.
Taken CollectOne(Run *r, const Seen &s, Choice *c, ArticleId *id, long long *copied) {
    std::string name = std::to_string(s.number);
    std::string from = std::string(kGroupDir) + "\\" + name;
    int in;
    long long size;
    Collected got = OpenArticle(from.c_str(), r->buf->chunk, &in, &size, id, &r->failure);
    if (got == kCollectedArticle && LeftOut(r, s, *id, c)) {
        CloseFile(in, &r->failure);
        return kPassedOver;
    }
    if (got == kCollectedArticle && r->dry) {
        CloseFile(in, &r->failure);
    } else if (got == kCollectedArticle) {
        bool copy;
        got = CollectArticle(in, size, from.c_str(), r->paths.batch, name.c_str(), r->buf->chunk, &copy,
                             &r->failure);
        if (copy) *copied += size;
    }
    if (got == kArticleGone) return kPassedOver;
    if (got == kCollectedArticle) return kInBatch;
    CollectFailed(r, s.number, got, from);
    return kCollectFailed;
}

// The time an article's history entry keeps it by: the latest of when it is
// gated, its Date: and its arrival, so that a clock behind never has it
// forgotten early, nor a Date: ahead gated again.
long long EntryTime(const Run *r, const Seen &s, const ArticleId &id) {
    long long t = std::max(r->now, s.mtime_ns / 1000000000LL);
    return id.date != kNoDate && id.date > t ? id.date : t;
}

}  // namespace

void Collect(Run *r, Choice *c, std::size_t *at, std::vector<BatchArticle> *batch) {
    if (*at >= c->take.size()) return;
    if (!HistoryFor(r, *c, *at)) return;
    long long copied = 0;
    for (; *at < c->take.size(); ++*at) {
        if (StopRequested()) break;
        // Copies across file systems are bounded by the batch: the area's
        // disk never holds more of them than that.
        if (copied >= (r->req->copy_bound > 0 ? r->req->copy_bound : kCopyBound)) break;
        const Seen &s = c->take[*at];
        ArticleId id;
        Taken taken = CollectOne(r, s, c, &id, &copied);
        if (taken == kCollectFailed) break;
        if (taken == kPassedOver) continue;
        r->gated_now[id.hash] = Known{id.hash, s.number, static_cast<uint32_t>(GroupKey(r->paths.group))};
        batch->push_back(BatchArticle{s.number, id.hash, EntryTime(r, s, id)});
    }
}
