#include "feed/collect.h"

#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "format/decimal.h"
#include "platform/platform.h"
#include "format/dospath.h"

uint32_t ArticleNumber(const char *name) {
    uint64_t n;
    if (name[0] == '0' || !WholeDecimal(name, UINT32_MAX, &n)) return 0;
    return static_cast<uint32_t>(n);
}

namespace {

// Writes the open article as it is into a working file of batch and names
// it path.
Collected CopyInto(int in, long long size, const char *batch, const char *path, char *chunk) {
    TempFile out;
    if (!CreateTemp(batch, &out)) return kBatchUnwritable;
    Collected result = kCollectedArticle;
    for (long long at = 0; result == kCollectedArticle && at < size;) {
        long long want = size - at < static_cast<long long>(kChunkBytes) ? size - at : static_cast<long long>(kChunkBytes);
        long n = ReadAt(in, at, chunk, static_cast<std::size_t>(want));
        if (n <= 0) {
            result = kArticleUnreadable;
            break;
        }
        at += n;
        if (!WriteFile(out.handle, chunk, static_cast<std::size_t>(n))) result = kBatchUnwritable;
    }
    if (result != kCollectedArticle) {
        DiscardTemp(out, batch);
        return result;
    }
    return PublishTemp(out, batch, path, false) ? kCollectedArticle : kBatchUnwritable;
}

}  // namespace

Collected OpenArticle(const char *from, char *chunk, int *in, long long *size, ArticleId *id) {
    *in = OpenRead(from, size);
    if (*in < 0) return PathKind(from) == kAbsent ? kArticleGone : kArticleUnreadable;
    if (ReadArticleId(*in, *size, chunk, id)) return kCollectedArticle;
    CloseFile(*in);
    return kArticleUnreadable;
}

Collected CollectArticle(int in, long long size, const char *from, const char *batch, const char *name,
                         char *chunk) {
    char path[kPathMax];
    std::size_t n = std::strlen(batch);
    if (n + 1 + std::strlen(name) >= kPathMax) {
        CloseFile(in);
        return kBatchUnwritable;
    }
    std::memcpy(path, batch, n);
    path[n] = '\\';
    std::memcpy(path + n + 1, name, std::strlen(name) + 1);

    // Wire format too is linked as it is: the gateway reads a batch's
    // articles in their native form (transfer.h).
    int linked = LinkFile(from, path);
    if (linked != kCannotLink) {
        CloseFile(in);
        if (linked == kLinked) return kCollectedArticle;
        return PathKind(from) == kAbsent ? kArticleGone : kBatchUnwritable;
    }
    Collected c = CopyInto(in, size, batch, path, chunk);
    CloseFile(in);
    return c;
}

// --- a run's choice into its batch ------------------------------------------

namespace {

struct Known {
    uint32_t number;
    uint64_t key;
};

// What the collection of a group's articles goes by.
struct Collecting {
    std::unordered_map<uint64_t, Known> known;  // the history, by identity: where each was gated from
    uint64_t key;                               // GroupKey of the group
};

// What became of one article the run takes.
enum Taken { kInBatch, kPassedOver, kCollectFailed };

// Whether the article of s, of identity id, is left out, as one in the
// history or older than it keeps (rule 3 of feedrun.h); it then leaves the
// holes.
bool LeftOut(Run *r, const Collecting &k, const Seen &s, const ArticleId &id, Choice *c) {
    auto at = k.known.find(id.hash);
    bool old = id.date != kNoDate && id.date < r->now - kKeepSeconds;
    if (at == k.known.end() && !old) return false;
    FillHole(&c->holes, s.number);
    if (old) {
        ++r->rep->too_old;
    } else if (at->second.key != k.key || at->second.number != s.number) {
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
// into *id); one gone meanwhile or left out is passed over.
Taken CollectOne(Run *r, const Collecting &k, const Seen &s, Choice *c, ArticleId *id) {
    std::string name = std::to_string(s.number);
    std::string from = std::string(kGroupDir) + "\\" + name;
    int in;
    long long size;
    Collected got = OpenArticle(from.c_str(), r->buf->chunk, &in, &size, id);
    if (got == kCollectedArticle && LeftOut(r, k, s, *id, c)) {
        CloseFile(in);
        return kPassedOver;
    }
    if (got == kCollectedArticle && r->dry) {
        CloseFile(in);
    } else if (got == kCollectedArticle) {
        got = CollectArticle(in, size, from.c_str(), r->paths.batch, name.c_str(), r->buf->chunk);
    }
    if (got == kArticleGone) return kPassedOver;
    if (got == kCollectedArticle) return kInBatch;
    CollectFailed(r, s.number, got, from);
    return kCollectFailed;
}

}  // namespace

void Collect(Run *r, Choice *c, std::vector<BatchArticle> *batch) {
    Collecting k;
    for (const Gated &e : r->state.history) k.known[e.hash] = Known{e.number, e.key};
    k.key = GroupKey(r->paths.group);
    for (const Seen &s : c->take) {
        if (StopRequested()) break;
        ArticleId id;
        Taken taken = CollectOne(r, k, s, c, &id);
        if (taken == kCollectFailed) break;
        if (taken == kPassedOver) continue;
        k.known[id.hash] = Known{s.number, k.key};
        batch->push_back(BatchArticle{s.number, id.hash});
    }
}
