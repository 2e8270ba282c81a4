#include "feed/settle.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <unordered_set>
#include <vector>

#include "census/census.h"
#include "feed/articleid.h"
#include "feed/feedfiles.h"
#include "feed/feedstate.h"
#include "feed/msgprint.h"
#include "format/dospath.h"
#include "format/msgheader.h"
#include "host/calendar.h"
#include "platform/platform.h"

// --- settling -------------------------------------------------------------

void Forget(FeedState *s, long long now) {
    long long oldest = now - kKeepSeconds;
    s->history.erase(std::remove_if(s->history.begin(), s->history.end(),
                                    [oldest](const Gated &e) { return e.when < oldest; }),
                     s->history.end());
    for (GroupState &g : s->groups) BoundHoles(&g.holes, oldest, kMaxHoles);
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

namespace {

// Applies batch b, of which the articles gated[k] were gated: they join the
// history and leave the holes; LAST, STAMP and the holes become the
// batch's. False when the state holds the batch already.
bool ApplyBatch(FeedState *s, const Batch &b, const std::vector<bool> &gated, long long now) {
    GroupState *g = Entry(s, b.group, b.last);
    if (g->serial >= b.serial) return false;
    g->serial = b.serial;
    g->last = b.upto;
    g->stamp_ns = b.stamp_ns;
    g->holes = b.holes;
    uint64_t key = GroupKey(b.group);
    for (std::size_t k = 0; k < b.articles.size(); ++k) {
        if (!gated[k]) continue;
        FillHole(&g->holes, b.articles[k].number);
        s->history.push_back(Gated{b.articles[k].hash, now, b.articles[k].number, key});
    }
    return true;
}

// Removes batch.pending, then empties batch/.
bool RemoveBatch(Run *r) {
    if (!RemoveFile(r->paths.pending)) {
        FileFailed(r, "batch.pending");
        return false;
    }
    if (!ClearBatch(r->paths)) {
        FileFailed(r, "batch");
        return false;
    }
    return true;
}

}  // namespace

bool Settle(Run *r, const Batch &b, const std::vector<bool> &gated) {
    if (ApplyBatch(&r->state, b, gated, r->now)) {
        Forget(&r->state, r->now);
        if (!WriteState(r)) return false;
    }
    return RemoveBatch(r);
}

namespace {

// The prints of the messages the gateway made of b's articles, in order,
// each from the header fields the one before it left, as in the run. Stops
// at the first article that cannot be read, as the run did.
std::vector<MessagePrint> BatchPrints(const Run *r, const Batch &b) {
    std::vector<MessagePrint> prints;
    HeaderFields carried = {};
    for (const BatchArticle &a : b.articles) {
        char path[kPathMax], number[kNumberName];
        DosPath(path, r->paths.batch_dir, ToNString(a.number, number));
        MessagePrint p;
        if (!PrintOfArticle(path, &carried, &r->buf->print, &p)) break;
        prints.push_back(p);
    }
    return prints;
}

// The local calendar time of a date field ("25 Dec 26  10:00:00") or of
// DosTime t, as seconds counted as if it were UTC: the two compare.
long long FieldTime(const char *field) { return ParseNewsDate(field, std::strlen(field)); }

long long CalendarTime(const DosTime &t) {
    return CalendarSeconds(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Looks among messages for those whose prints are wanted, each standing for
// the first article still unmatched with that print. With made_after set,
// stops at the first message dated before it (messages come newest first
// then).
void Match(const Run *r, const std::vector<AreaMessage> &messages, const std::vector<MessagePrint> &want,
           std::vector<bool> *gated, long long made_after) {
    std::unordered_set<long long> sizes;
    for (const MessagePrint &p : want) sizes.insert(p.size);
    for (const AreaMessage &m : messages) {
        char path[kPathMax];
        long long size = 0;
        DosPath(path, r->paths.area_dir, m.name.c_str());
        int h = OpenRead(path, &size);
        if (h < 0) continue;
        char head[kHeaderSize];
        long got = made_after != kNoDate ? ReadFile(h, head, sizeof head) : 0;
        CloseFile(h);
        if (got == static_cast<long>(kHeaderSize)) {
            char field[sizeof(StoredHeader::date)];
            std::memcpy(field, head + offsetof(StoredHeader, date), sizeof field);
            field[sizeof field - 1] = '\0';
            long long made = FieldTime(field);
            if (made != kNoDate && made < made_after) break;
        }
        MessagePrint p;
        if (sizes.count(size) == 0 || !PrintOfMessage(path, &r->buf->print, &p)) continue;
        for (std::size_t k = 0; k < want.size(); ++k) {
            if (!(*gated)[k] && want[k].size == p.size && want[k].hash == p.hash) {
                (*gated)[k] = true;
                break;
            }
        }
    }
}

}  // namespace

uint64_t PrintAt(const Run *r, const std::vector<AreaMessage> &names, uint32_t m) {
    for (const AreaMessage &a : names) {
        char path[kPathMax];
        MessagePrint p;
        DosPath(path, r->paths.area_dir, a.name.c_str());
        if (a.number == m && PrintOfMessage(path, &r->buf->print, &p)) return p.hash;
    }
    return 0;
}

std::vector<AreaMessage> AreaMessages(const std::vector<std::string> &names) {
    std::vector<AreaMessage> out;
    for (const std::string &n : names) out.push_back(AreaMessage{NameNumber(n.c_str()), n});
    return out;
}

namespace {

// Finds which of a killed run's batch articles are in the area as whole
// messages: first among the messages above BASE, where the run made them;
// then, for those not found, and only when message BASE is no longer the one
// the run began after (a pack renumbered the area), below BASE: from the
// highest down, as a pack keeps the order, and no further than the first
// message made before the run began (by its date field, in the zone the run
// wrote it, with two hours for a change of summer time).
bool FindBatch(Run *r, const Batch &b, std::vector<bool> *gated) {
    std::vector<std::string> names;
    if (!ListCounted(r->paths.area, "*.MSG", &names)) {
        Fail(r, kAreaUnreadable, r->paths.area);
        return false;
    }
    std::vector<MessagePrint> want = BatchPrints(r, b);
    std::vector<AreaMessage> above, below;
    for (const AreaMessage &m : AreaMessages(names)) {
        if (m.number > b.base) {
            above.push_back(m);
        } else {
            below.push_back(m);
        }
    }
    auto order = [](const AreaMessage &x, const AreaMessage &y) { return x.number < y.number; };
    std::sort(above.begin(), above.end(), order);
    std::sort(below.rbegin(), below.rend(), order);
    Match(r, above, want, gated, kNoDate);
    bool moved = b.base > 0 && PrintAt(r, below, b.base) != b.base_print;
    if (moved && std::count(gated->begin(), gated->end(), true) < static_cast<long>(want.size())) {
        DosTime t;
        LocalTime(b.begin, &t);
        Match(r, below, want, gated, CalendarTime(t) - 2 * 3600);
    }
    return true;
}

// With no batch.pending, what a run killed while collecting left in batch/
// goes; a dry run leaves it.
bool ClearLeftoverArticles(Run *r) {
    if (r->dry || ClearBatch(r->paths)) return true;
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
    int kind = PathKind(r->paths.pending);
    if (kind == kAbsent) return ClearLeftoverArticles(r);
    std::string text;
    Batch b;
    if (kind != kIsFile || !ReadWhole(r->paths.pending, &text) || !ParseBatch(text, &b)) return DropUnreadableBatch(r);
    std::vector<bool> gated(b.articles.size(), false);
    GroupState *g = FindGroup(&r->state.groups, b.group);
    bool applied = g != nullptr && g->serial >= b.serial;
    if (!applied) {
        // The killed run's names may not be on stable storage yet.
        if (!r->dry && !SyncDirectory(r->paths.area)) {
            Fail(r, kAreaUnflushable, r->paths.area);
            return false;
        }
        if (!FindBatch(r, b, &gated)) return false;
    }
    if (r->dry) {
        ApplyBatch(&r->state, b, gated, r->now);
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
    g->holes.clear();
    // Numbers at or below N written before now are not taken as used again.
    g->stamp_ns = ClockNanoseconds() + kLookBackNs;
    Forget(&r->state, r->now);
    return WriteState(r);
}
