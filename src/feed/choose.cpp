#include "feed/choose.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "feed/collect.h"
#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "feed/settle.h"
#include "host/names.h"
#include "host/files.h"

namespace {

const long long kSecond = 1000000000LL;
// The quiet periods: on file systems with finer times, and where times are
// whole (FAT's even) seconds, so that a data time may read up to 2 s
// before the last write.
const long long kQuietFine = 1 * kSecond, kQuietCoarse = 3 * kSecond;

// --- choosing ---------------------------------------------------------------

long long Quiet(const FeedRequest &req, const Seen &s) {
    if (req.quiet_ms >= 0) return req.quiet_ms * 1000000LL;
    return s.mtime_ns % kSecond == 0 ? kQuietCoarse : kQuietFine;
}

// Waits until the articles of waiting are a quiet period old (at most one
// quiet period), then keeps in *waiting those unchanged since they were
// listed. False, *f saying why, when the group cannot be listed again.
bool WaitForQuiet(const Run *r, long long listed_ns, std::vector<Seen> *waiting, HostFailure *f) {
    long long until = listed_ns, most = 0;
    for (const Seen &s : *waiting) {
        long long quiet_at = s.mtime_ns + Quiet(*r->req, s);
        // One quiet by the clock waits only because the clock was doubted:
        // a quiet period from the listing.
        if (quiet_at <= listed_ns) quiet_at = listed_ns + Quiet(*r->req, s);
        until = std::max(until, quiet_at);
        most = std::max(most, Quiet(*r->req, s));
    }
    until = std::min(until, listed_ns + most);
    for (long long now = ClockNanoseconds(); now < until && !StopRequested(); now = ClockNanoseconds()) {
        long long ms = (until - now) / 1000000 + 1;
        Pause(static_cast<int>(ms < 100 ? ms : 100));
    }
    std::vector<Seen> again;
    if (!ListGroup(kGroupDir, &again, f)) return false;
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

// Numbers above LAST without an article stay holes. On a first feed the
// numbers below its first article are holes too, uncounted: a backlog still
// being copied in, in any order, is gated whole.
void HoleMissing(Run *r, const GroupState *g, const std::vector<Seen> &listed, Choice *c) {
    uint32_t last = g != nullptr ? g->last : 0;
    uint64_t expect = uint64_t{last} + 1;
    if (g == nullptr && !listed.empty() && listed.front().number > 1) {
        AddHole(&c->holes, 1, listed.front().number - 1, KeepFrom(r));
        expect = listed.front().number;
    }
    for (const Seen &s : listed) {
        if (s.number <= last) continue;
        if (s.number > expect) {
            AddHole(&c->holes, static_cast<uint32_t>(expect), s.number - 1, KeepFrom(r));
            r->rep->missing += s.number - expect;
        }
        expect = uint64_t{s.number} + 1;
    }
}

// Rule 1 of feedrun.h: above LAST, in a hole, or its data changed since
// STAMP; never at or below a reset's floor. With --all, every article
// above the floor: the history tells what was gated.
bool IsCandidate(const Run *r, const GroupState *g, const Choice &c, const Seen &s) {
    if (g == nullptr) return true;
    if (s.number <= g->floor) return false;
    if (r->req->gate_all) return true;
    return s.number > g->last || InHoles(c.holes, s.number) || s.mtime_ns >= g->stamp_ns - kLookBackNs;
}

const long long kDayNs = 86400 * kSecond;

// The newest data time listed (0: none).
long long Newest(const std::vector<Seen> &listed) {
    long long n = 0;
    for (const Seen &s : listed) n = std::max(n, s.mtime_ns);
    return n;
}

// Whether the article s is quiet by the clock. A clock that reads more than
// a day past the newest article may be ahead: the newest articles then wait
// a quiet period and are listed again, as the clock cannot tell.
bool QuietNow(const Run *r, const Choice &c, const Seen &s) {
    if (c.stamp_ns < s.mtime_ns + Quiet(*r->req, s)) return false;
    return c.stamp_ns - r->newest_ns <= kDayNs || s.mtime_ns + Quiet(*r->req, s) <= r->newest_ns;
}

// Takes of waiting those that turn quiet within a quiet period; the others
// wait for the next run. False when the group cannot be listed again.
bool TakeWhenQuiet(Run *r, std::vector<Seen> *waiting, Choice *c) {
    std::size_t waited = waiting->size();
    if (!WaitForQuiet(r, c->stamp_ns, waiting, &r->failure)) {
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
        AddHole(&c->holes, candidates[k], candidates[e], KeepFrom(r));
        k = e + 1;
    }
}

}  // namespace

bool ListGroup(const char *dir, std::vector<Seen> *out, HostFailure *f) {
    out->clear();
    struct ffblk e = {};
    int done;
    for (done = FindFirst(dir, &e, kListData, f); done == kFound; done = FindNext(&e, f)) {
        uint32_t n = ListedFile(e) ? ArticleNumber(e.ff_name) : 0;
        if (n != 0) out->push_back(Seen{n, e.ff_mtime_ns, e.ff_fsize});
    }
    std::sort(out->begin(), out->end(), [](const Seen &a, const Seen &b) { return a.number < b.number; });
    return done == kNoMore;
}

bool Choose(Run *r, const GroupState *g, Choice *c) {
    std::vector<Seen> listed;
    c->stamp_ns = ClockNanoseconds();
    if (!ListGroup(kGroupDir, &listed, &r->failure)) {
        FailHost(r, kGroupUnreadable, r->req->group);
        return false;
    }
    r->newest_ns = Newest(listed);
    uint32_t last = g != nullptr ? g->last : 0;
    c->holes = g != nullptr ? g->holes : std::vector<Hole>();
    c->upto = listed.empty() ? last : std::max(last, listed.back().number);
    HoleMissing(r, g, listed, c);
    std::vector<Seen> waiting;
    std::vector<uint32_t> candidates;
    for (const Seen &s : listed) {
        if (!IsCandidate(r, g, *c, s)) continue;
        candidates.push_back(s.number);
        if (QuietNow(r, *c, s)) {
            c->take.push_back(s);
        } else {
            waiting.push_back(s);
        }
    }
    if (!waiting.empty() && !TakeWhenQuiet(r, &waiting, c)) return false;
    HoleCandidates(r, candidates, c);
    // STAMP is when the listing was made, by a clock held to the spool's: a
    // clock ahead never makes an article written later look older than it.
    if (r->newest_ns > 0) c->stamp_ns = std::min(c->stamp_ns, r->newest_ns + kDayNs);
    return true;
}
