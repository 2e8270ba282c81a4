#include "feed/choose.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "feed/collect.h"
#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "host/names.h"
#include "platform/platform.h"

namespace {

const long long kSecond = 1000000000LL;
// The quiet periods: on file systems with finer times, and where times are
// whole (FAT's even) seconds, so that a data time may read up to 2 s
// before the last write.
const long long kQuietFine = 1 * kSecond, kQuietCoarse = 3 * kSecond;

// --- choosing ---------------------------------------------------------------

bool ListGroup(const char *dir, std::vector<Seen> *out) {
    out->clear();
    struct ffblk e = {};
    int done;
    for (done = FindFirst(dir, &e, kListData); done == kFound; done = FindNext(&e)) {
        uint32_t n = ListedFile(e) ? ArticleNumber(e.ff_name) : 0;
        if (n != 0) out->push_back(Seen{n, e.ff_mtime_ns, e.ff_fsize});
    }
    std::sort(out->begin(), out->end(), [](const Seen &a, const Seen &b) { return a.number < b.number; });
    return done == kNoMore;
}

long long Quiet(const FeedRequest &req, const Seen &s) {
    if (req.quiet_ms >= 0) return req.quiet_ms * 1000000LL;
    return s.mtime_ns % kSecond == 0 ? kQuietCoarse : kQuietFine;
}

// Waits until the articles of waiting are a quiet period old (at most one
// quiet period), then keeps in *waiting those unchanged since they were
// listed. False when the group cannot be listed again.
bool WaitForQuiet(const Run *r, long long listed_ns, std::vector<Seen> *waiting) {
    long long until = listed_ns, most = 0;
    for (const Seen &s : *waiting) {
        until = std::max(until, s.mtime_ns + Quiet(*r->req, s));
        most = std::max(most, Quiet(*r->req, s));
    }
    until = std::min(until, listed_ns + most);
    for (long long now = ClockNanoseconds(); now < until && !StopRequested(); now = ClockNanoseconds()) {
        long long ms = (until - now) / 1000000 + 1;
        Pause(static_cast<int>(ms < 100 ? ms : 100));
    }
    std::vector<Seen> again;
    if (!ListGroup(kGroupDir, &again)) return false;
    std::vector<Seen> quiet;
    for (const Seen &s : *waiting) {
        auto at = std::lower_bound(again.begin(), again.end(), s.number,
                                   [](const Seen &x, uint32_t n) { return x.number < n; });
        if (at != again.end() && at->number == s.number && at->size == s.size && at->mtime_ns == s.mtime_ns) {
            quiet.push_back(s);
        }
    }
    waiting->swap(quiet);
    return true;
}

// Numbers above LAST without an article stay holes; on a first feed, from
// its first article on.
void HoleMissing(Run *r, const GroupState *g, const std::vector<Seen> &listed, Choice *c) {
    uint32_t last = g != nullptr ? g->last : 0;
    uint64_t expect = g != nullptr ? uint64_t{last} + 1 : (listed.empty() ? 1 : listed.front().number);
    for (const Seen &s : listed) {
        if (s.number <= last) continue;
        if (s.number > expect) {
            AddHole(&c->holes, static_cast<uint32_t>(expect), s.number - 1, r->now);
            r->rep->missing += s.number - expect;
        }
        expect = uint64_t{s.number} + 1;
    }
}

// Rule 1 of feedrun.h: above LAST, in a hole, or its data changed since
// STAMP.
bool IsCandidate(const GroupState *g, const Choice &c, const Seen &s) {
    if (g == nullptr) return true;
    return s.number > g->last || InHoles(c.holes, s.number) || s.mtime_ns >= g->stamp_ns - kLookBackNs;
}

// Takes of waiting those that turn quiet within a quiet period; the others
// wait for the next run. False when the group cannot be listed again.
bool TakeWhenQuiet(Run *r, std::vector<Seen> *waiting, Choice *c) {
    std::size_t waited = waiting->size();
    if (!WaitForQuiet(r, c->stamp_ns, waiting)) {
        FailHost(r, kGroupUnreadable, r->req->group);
        return false;
    }
    r->rep->unquiet = waited - waiting->size();
    c->take.insert(c->take.end(), waiting->begin(), waiting->end());
    std::sort(c->take.begin(), c->take.end(), [](const Seen &a, const Seen &b) { return a.number < b.number; });
    return true;
}

// Whatever is taken stays a hole until it is gated; so does whatever was
// still being written: the candidates, ascending, by stretches.
void HoleCandidates(Run *r, const std::vector<uint32_t> &candidates, Choice *c) {
    for (std::size_t k = 0; k < candidates.size();) {
        std::size_t e = k;
        while (e + 1 < candidates.size() && candidates[e + 1] == candidates[e] + 1) ++e;
        AddHole(&c->holes, candidates[k], candidates[e], r->now);
        k = e + 1;
    }
}

}  // namespace

bool Choose(Run *r, const GroupState *g, Choice *c) {
    std::vector<Seen> listed;
    c->stamp_ns = ClockNanoseconds();
    if (!ListGroup(kGroupDir, &listed)) {
        FailHost(r, kGroupUnreadable, r->req->group);
        return false;
    }
    uint32_t last = g != nullptr ? g->last : 0;
    c->holes = g != nullptr ? g->holes : std::vector<Hole>();
    c->upto = listed.empty() ? last : std::max(last, listed.back().number);
    HoleMissing(r, g, listed, c);
    std::vector<Seen> waiting;
    std::vector<uint32_t> candidates;
    for (const Seen &s : listed) {
        if (!IsCandidate(g, *c, s)) continue;
        candidates.push_back(s.number);
        if (c->stamp_ns >= s.mtime_ns + Quiet(*r->req, s)) {
            c->take.push_back(s);
        } else {
            waiting.push_back(s);
        }
    }
    if (!waiting.empty() && !TakeWhenQuiet(r, &waiting, c)) return false;
    HoleCandidates(r, candidates, c);
    return true;
}
