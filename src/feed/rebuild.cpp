/*
 * Rebuilds a group's state entry by comparing its listed articles with the history and with the
 * prints of the area's messages. The history is loaded and the area counted first; then Learn
 * judges each article in listed order, passing header fields from one to the next and using up
 * prints as they match. Numbers not found gated become holes. New history entries are written
 * before the state.
 */
#include "feed/rebuild.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "census/census.h"
#include "feed/choose.h"
#include "feed/collect.h"
#include "feed/feedfiles.h"
#include "feed/history.h"
#include "feed/msgprint.h"
#include "feed/settle.h"
#include "format/dospath.h"
#include "host/files.h"

namespace {

// Keyed by size and hash; the value is how many messages with that print are still unclaimed.
typedef std::map<std::pair<long long, uint64_t>, std::size_t> Prints;

// The prints of the area's messages, each with how many messages have it.
bool AreaPrints(Run *r, Prints *prints) {
    std::vector<std::string> names;
    if (!ListCounted(r->paths.area, "*.MSG", &names, &r->failure)) {
        Fail(r, kAreaUnreadable, r->paths.area);
        return false;
    }
    for (const std::string &n : names) {
        char path[kPathMax];
        MessagePrint p;
        DosPath(path, r->paths.area_dir, n.c_str());
        if (!PrintOfMessage(path, &r->buf->print, &p, &r->failure)) {
            // A message deleted since the listing is passed over; any other read failure ends the
            // rebuild.
            if (PathKind(path, &r->failure) == kAbsent) continue;
            Fail(r, kAreaUnreadable, path);
            return false;
        }
        ++(*prints)[std::make_pair(p.size, p.hash)];
        ++r->rep->rebuilt_messages;
    }
    return true;
}

// A history to rebuild into: the one there, or, when it cannot be read,
// what of its lines can, under a new head.
bool HistoryToRebuild(Run *r) {
    if (PathKind(r->paths.history, &r->failure) != kAbsent && LoadHistory(r, nullptr)) return true;
    // The failed load is not the run's result, so what the report holds of it is cleared before
    // salvaging.
    r->rep->failure = kFeedDone;
    r->rep->reason_path.clear();
    std::vector<Gated> salvaged;
    std::string text;
    if (ReadWhole(r->paths.history, &text, &r->failure)) {
        // The loop has no step of its own: ParseHistoryLine moves at past each line, whether or
        // not it is an entry.
        for (std::size_t at = 0; at < text.size();) {
            Gated e;
            if (ParseHistoryLine(text, &at, &e)) salvaged.push_back(e);
        }
    }
    if (!WriteHistory(r->paths.feed, r->paths.history, 0, salvaged, &r->failure)) {
        FileFailed(r, "history");
        return false;
    }
    r->history_read = false;
    return LoadHistory(r, nullptr);
}

// Whether article s of the group was gated: its identity in the history,
// or its message among prints (which it then takes). *id: its identity.
// -1 when it cannot be read, 0 when it is gone.
int Learn(Run *r, const Seen &s, HeaderFields *carried, Prints *prints, ArticleId *id, bool *gated) {
    std::string from = std::string(kGroupDir) + "\\" + std::to_string(s.number);
    int in;
    long long size;
    HostFailure *f = &r->failure;
    Collected got = OpenArticle(from.c_str(), r->buf->chunk, &in, &size, id, f);
    if (got == kArticleGone) return 0;
    if (got != kCollectedArticle) return -1;
    CloseFile(in, f);
    MessagePrint p;
    // The print is made even for an article the history knows, because it updates carried, on
    // which the next article's header depends.
    if (!PrintOfArticle(from.c_str(), carried, &r->buf->print, &p, f)) {
        return PathKind(from.c_str(), f) == kAbsent ? 0 : -1;
    }
    Known k;
    *gated = FindKnown(r->history.known, id->hash, &k);
    if (*gated) return 1;
    auto at = prints->find(std::make_pair(p.size, p.hash));
    *gated = at != prints->end() && at->second > 0;
    // Two messages with one print vouch for two articles; a third finds the count at 0 and is not
    // gated.
    if (*gated) --at->second;
    return 1;
}

}  // namespace

bool Rebuild(Run *r) {
    Prints prints;
    if (!HistoryToRebuild(r) || !AreaPrints(r, &prints)) return false;
    std::vector<Seen> listed;
    if (!ListGroup(kGroupDir, &listed, &r->failure)) {
        FailHost(r, kGroupUnreadable, r->req->group);
        return false;
    }
    // Set before the holes are added and Forget runs, as KeepFrom and ForgetBefore both work from
    // it.
    r->newest_ns = 0;
    for (const Seen &s : listed) r->newest_ns = std::max(r->newest_ns, s.mtime_ns);
    GroupState *g = Entry(&r->state, r->paths.group, 0);
    // LAST never goes down, even when the group's highest articles have expired. Taking the back
    // of the list relies on ascending numbers.
    uint32_t last = listed.empty() ? g->last : std::max(g->last, listed.back().number);
    std::vector<Gated> entries;
    std::vector<uint32_t> gated;
    HeaderFields carried = {};
    uint64_t key = GroupKey(r->paths.group);
    for (const Seen &s : listed) {
        ArticleId id;
        bool was = false;
        int got = Learn(r, s, &carried, &prints, &id, &was);
        if (got < 0) {
            r->rep->article = s.number;
            Fail(r, kGroupArticleUnreadable, (std::string(kGroupDir) + "\\" + std::to_string(s.number)).c_str());
            return false;
        }
        // A vanished article is not counted, and its number is left to become part of a hole.
        if (got == 0) continue;
        ++r->rep->rebuilt_listed;
        if (!was) continue;
        ++r->rep->rebuilt_found;
        gated.push_back(s.number);
        Known k;
        // Only articles matched by print need an entry; the others are in the history already.
        if (!FindKnown(r->history.known, id.hash, &k)) {
            long long when = std::max(r->now, s.mtime_ns / 1000000000LL);
            // WHEN is the latest of the run's time, the file's time and the article's own date:
            // 1000, 900 and 1200 give 1200.
            entries.push_back(Gated{id.hash, id.date != kNoDate && id.date > when ? id.date : when, s.number, key});
        }
    }
    // Every number up to LAST that was not found gated is a hole.
    g->holes.clear();
    g->last = last;
    g->stamp_ns = ClockNanoseconds();
    // Kept in 64 bits so that adding 1 to the highest 32-bit number does not wrap to 0. With floor
    // 10, last 20 and 12, 13 and 17 gated, the holes are 11, 14 to 16 and 18 to 20.
    uint64_t from = uint64_t{g->floor} + 1;
    for (uint32_t n : gated) {
        if (n >= from) {
            if (n > from) AddHole(&g->holes, static_cast<uint32_t>(from), n - 1, KeepFrom(r));
            from = uint64_t{n} + 1;
        }
    }
    if (from <= last) AddHole(&g->holes, static_cast<uint32_t>(from), last, KeepFrom(r));
    Record(r, g, "rebuilt", 0);
    // If the state write fails after this, another rebuild still finds these articles by identity.
    if (!AppendHistory(r->paths.history, entries, &r->failure)) {
        FileFailed(r, "history");
        return false;
    }
    Forget(r);
    return WriteState(r);
}
