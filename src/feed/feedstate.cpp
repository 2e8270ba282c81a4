/*
 * Turns the feed's state and batch records into text and back, and edits the lists of holes they
 * carry. Parsing moves a Reader along the text: small helpers take fields off its front in the
 * order the formatting side wrote them, and a malformed line fails the whole parse. The hole
 * functions need a list that is ascending without overlaps and leave it so. The parsers refuse
 * text that breaks this order, so the binary search also works on lists just loaded. Reading and
 * writing the files themselves is left to the callers.
 */
#include "feed/feedstate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "feed/articleid.h"
#include "format/decimal.h"
#include "platform/platform.h"

namespace {

// Each head includes its newline, so a longer form number such as "state 10" does not pass for
// "state 1".
const char kStateHead1[] = "peltrake-feed state 1\n";
const char kStateHead2[] = "peltrake-feed state 2\n";
const char kStateHead[] = "peltrake-feed state 3\n";
const char kBatchHead[] = "peltrake-feed batch 2\n";
// 2^63 - 1, the largest long long, so a time read under this limit cannot turn negative when cast.
const uint64_t kMaxTime = 9223372036854775807ULL;

// A text being read: p moves on, end stays.
struct Reader {
    const char *p, *end;
};

// Reads an unsigned decimal of at most max, then the byte sep; false
// otherwise.
bool Number(Reader *r, uint64_t max, uint64_t *out, char sep) {
    uint64_t n;
    const char *q = ReadDecimal(r->p, r->end, max, &n);
    // A number that ends the text is refused too, as its separator is missing. The reader moves
    // only on success.
    if (q == nullptr || q == r->end || *q != sep) return false;
    r->p = q + 1;
    *out = n;
    return true;
}

bool Number32(Reader *r, uint32_t *out, char sep) {
    uint64_t v;
    if (!Number(r, UINT32_MAX, &v, sep)) return false;
    *out = static_cast<uint32_t>(v);
    return true;
}

bool Time(Reader *r, long long *out, char sep) {
    uint64_t v;
    if (!Number(r, kMaxTime, &v, sep)) return false;
    *out = static_cast<long long>(v);
    return true;
}

// 16 hex digits, then sep.
bool Hex(Reader *r, uint64_t *out, char sep) {
    uint64_t v = 0;
    for (int k = 0; k < 16; ++k) {
        if (r->p == r->end) return false;
        char c = *r->p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
        // Sixteen digits of four bits fill the 64 bits exactly, so nothing is shifted out. Capital
        // digits were refused above, as %016llx writes small ones.
        v = v << 4 | static_cast<uint64_t>(d);
        ++r->p;
    }
    if (r->p == r->end || *r->p != sep) return false;
    ++r->p;
    *out = v;
    return true;
}

// The word w and a space.
bool Word(Reader *r, const char *w) {
    std::size_t n = std::strlen(w);
    // The length test uses <= so that r->p[n], the space, still lies within the text. On a
    // mismatch the reader stays put, and ParseState counts on that to try "gated" where "group"
    // ended.
    if (static_cast<std::size_t>(r->end - r->p) <= n || std::memcmp(r->p, w, n) != 0 || r->p[n] != ' ') return false;
    r->p += n + 1;
    return true;
}

bool At(const Reader *r, const char *w) {
    std::size_t n = std::strlen(w);
    return static_cast<std::size_t>(r->end - r->p) >= n && std::memcmp(r->p, w, n) == 0;
}

// The rest of the line, an absolute host path.
bool GroupPath(Reader *r, std::string *group) {
    const char *q = r->p;
    while (q != r->end && *q != '\n') ++q;
    if (q == r->end || q == r->p) return false;
    group->assign(r->p, q);
    if (!IsAbsoluteHostPath(group->c_str())) return false;
    r->p = q + 1;
    return true;
}

// SERIAL X STAMP GROUP: the head of a group's entry and of a batch.
bool Head(Reader *r, uint64_t *serial, uint32_t *x, long long *stamp, std::string *group) {
    return Number(r, kMaxTime, serial, ' ') && Number32(r, x, ' ') && Time(r, stamp, ' ') && GroupPath(r, group);
}

// Holes may touch but not overlap: after 3..5, a hole 6..7 is accepted and 5..9 is not. Touching
// holes occur when their SEEN times differ.
bool HoleLine(Reader *r, std::vector<Hole> *holes) {
    Hole h;
    if (!Word(r, "hole") || !Number32(r, &h.lo, ' ') || !Number32(r, &h.hi, ' ') || !Time(r, &h.seen, '\n')) {
        return false;
    }
    // Ascending and apart, as they are always written.
    if (h.hi < h.lo || (!holes->empty() && h.lo <= holes->back().hi)) return false;
    holes->push_back(h);
    return true;
}

// run WHEN GATED RESULT: a word of letters and "-".
bool RunLine(Reader *r, GroupState *g) {
    if (!Word(r, "run") || !Time(r, &g->ran, ' ') || !Number(r, kMaxTime, &g->ran_gated, ' ')) return false;
    const char *q = r->p;
    while (q != r->end && ((*q >= 'a' && *q <= 'z') || *q == '-')) ++q;
    // An empty word is refused; FormatState leaves the whole line out when there is no result.
    if (q == r->p || q == r->end || *q != '\n') return false;
    g->result.assign(r->p, q);
    r->p = q + 1;
    return true;
}

void Append(std::string *out, const char *format, unsigned long long a, unsigned long long b,
            unsigned long long c) {
    // The longest format passed in is the group line: 6 bytes for the word, three numbers of up to
    // 20 digits, 3 spaces and the closing zero make 70. Paths are appended separately, as their
    // length has no such bound.
    char buf[96];
    std::snprintf(buf, sizeof buf, format, a, b, c);
    *out += buf;
}

void AppendHoles(std::string *out, const std::vector<Hole> &holes) {
    for (const Hole &h : holes) Append(out, "hole %llu %llu %llu\n", h.lo, h.hi, static_cast<unsigned long long>(h.seen));
}

// The new stamp cancels the look back: 10000000000 becomes 13000000001, and 3000000000 before that
// is 10000000001, just past the old stamp. Near the top of the range it is capped instead of
// overflowing.
bool ParseFirstForm(Reader *r, FeedState *s) {
    while (r->p != r->end) {
        GroupState g;
        if (!Head(r, &g.serial, &g.last, &g.stamp_ns, &g.group)) return false;
        if (FindGroup(&s->groups, g.group) != nullptr) return false;
        // STAMP was the newest data time seen; articles of it or older were
        // all seen, however the quiet rules look back from it now.
        g.stamp_ns = g.stamp_ns < static_cast<long long>(kMaxTime) - kLookBackNs ? g.stamp_ns + kLookBackNs + 1
                                                                                : static_cast<long long>(kMaxTime);
        s->groups.push_back(g);
    }
    return true;
}

}  // namespace

// The key is stored in the state's history, so a change to this hash would leave entries already
// written matching no group.
uint64_t GroupKey(const std::string &group) { return HashEnd(HashBytes(kHashStart, group.data(), group.size())); }

// Writes the newest form only, whichever form was read. The order of run line, holes and history
// must stay the one ParseState expects.
std::string FormatState(const FeedState &s) {
    std::string out = kStateHead;
    for (const GroupState &g : s.groups) {
        Append(&out, "group %llu %llu %llu ", g.serial, g.last, static_cast<unsigned long long>(g.stamp_ns));
        out += g.group;
        out += '\n';
        if (!g.result.empty()) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "run %llu %llu ", static_cast<unsigned long long>(g.ran),
                          static_cast<unsigned long long>(g.ran_gated));
            out += buf + g.result + "\n";
        }
        AppendHoles(&out, g.holes);
    }
    for (const Gated &e : s.history) {
        char buf[96];
        std::snprintf(buf, sizeof buf, "gated %016llx %llu %u %016llx\n", static_cast<unsigned long long>(e.hash),
                      static_cast<unsigned long long>(e.when), e.number, static_cast<unsigned long long>(e.key));
        out += buf;
    }
    return out;
}

// Empties s first and fills it as it goes, so after false it may hold part of the text.
bool ParseState(const std::string &text, FeedState *s) {
    s->groups.clear();
    s->history.clear();
    Reader r{text.data(), text.data() + text.size()};
    if (text.compare(0, sizeof kStateHead1 - 1, kStateHead1) == 0) {
        r.p += sizeof kStateHead1 - 1;
        return ParseFirstForm(&r, s);
    }
    bool runs = text.compare(0, sizeof kStateHead - 1, kStateHead) == 0;
    if (!runs && text.compare(0, sizeof kStateHead2 - 1, kStateHead2) != 0) return false;
    // The heads of forms 2 and 3 have the same length, so one size serves both.
    r.p += sizeof kStateHead - 1;
    while (r.p != r.end && Word(&r, "group")) {
        GroupState g;
        if (!Head(&r, &g.serial, &g.last, &g.stamp_ns, &g.group)) return false;
        if (FindGroup(&s->groups, g.group) != nullptr) return false;
        // In a form 2 text a run line is not taken here; it then fails as a history line below.
        if (runs && At(&r, "run ") && !RunLine(&r, &g)) return false;
        while (At(&r, "hole ")) {
            if (!HoleLine(&r, &g.holes)) return false;
        }
        s->groups.push_back(g);
    }
    while (r.p != r.end) {
        Gated e;
        if (!Word(&r, "gated") || !Hex(&r, &e.hash, ' ') || !Time(&r, &e.when, ' ') || !Number32(&r, &e.number, ' ') ||
            !Hex(&r, &e.key, '\n')) {
            return false;
        }
        s->history.push_back(e);
    }
    return true;
}

std::string FormatBatch(const Batch &b) {
    std::string out = kBatchHead;
    Append(&out, "%llu %llu %llu ", b.serial, b.base, static_cast<unsigned long long>(b.stamp_ns));
    out += b.group;
    out += '\n';
    Append(&out, "%llu %llu %llu ", b.last, b.upto, static_cast<unsigned long long>(b.begin));
    char print[24];
    std::snprintf(print, sizeof print, "%016llx\n", static_cast<unsigned long long>(b.base_print));
    out += print;
    AppendHoles(&out, b.holes);
    for (const BatchArticle &a : b.articles) {
        char buf[48];
        std::snprintf(buf, sizeof buf, "%u %016llx\n", a.number, static_cast<unsigned long long>(a.hash));
        out += buf;
    }
    // Marks the batch as whole: a text cut short lacks this line, and ParseBatch refuses it.
    out += "end\n";
    return out;
}

bool ParseBatch(const std::string &text, Batch *b) {
    if (text.compare(0, sizeof kBatchHead - 1, kBatchHead) != 0) return false;
    Reader r{text.data() + sizeof kBatchHead - 1, text.data() + text.size()};
    b->holes.clear();
    b->articles.clear();
    if (!Head(&r, &b->serial, &b->base, &b->stamp_ns, &b->group) || !Number32(&r, &b->last, ' ') ||
        !Number32(&r, &b->upto, ' ') || !Time(&r, &b->begin, ' ') || !Hex(&r, &b->base_print, '\n') || b->upto < b->last) {
        return false;
    }
    while (At(&r, "hole ")) {
        if (!HoleLine(&r, &b->holes)) return false;
    }
    // Article lines start with a digit, so an "e" can only be the closing line.
    while (r.p != r.end && *r.p != 'e') {
        BatchArticle a;
        if (!Number32(&r, &a.number, ' ') || !Hex(&r, &a.hash, '\n')) return false;
        // Strictly ascending, at most UPTO: what a batch always is.
        if (a.number > b->upto || (!b->articles.empty() && a.number <= b->articles.back().number)) return false;
        b->articles.push_back(a);
    }
    // Exactly the closing line must remain; text after it is refused as well.
    return r.end - r.p == 4 && std::memcmp(r.p, "end\n", 4) == 0;
}

// The pointer goes into the vector, so adding or removing groups can invalidate it.
GroupState *FindGroup(std::vector<GroupState> *groups, const std::string &group) {
    for (GroupState &g : *groups) {
        if (g.group == group) return &g;
    }
    return nullptr;
}

namespace {

// The first hole whose hi is at or above n.
std::vector<Hole>::const_iterator Covering(const std::vector<Hole> &holes, uint32_t n) {
    // The hole found may start above n: with 3..5 and 8..9, n = 6 gives 8..9. Callers must
    // therefore check lo as well.
    return std::lower_bound(holes.begin(), holes.end(), n, [](const Hole &h, uint32_t v) { return h.hi < v; });
}

}  // namespace

bool InHoles(const std::vector<Hole> &holes, uint32_t n) {
    auto at = Covering(holes, n);
    return at != holes.end() && at->lo <= n;
}

void FillHole(std::vector<Hole> *holes, uint32_t n) {
    auto c = Covering(*holes, n);
    if (c == holes->end() || c->lo > n) return;
    // Covering returns a const iterator; its offset gives one that can be written through.
    auto at = holes->begin() + (c - holes->cbegin());
    Hole h = *at;
    if (h.lo == h.hi) {
        holes->erase(at);
    } else if (n == h.lo) {
        at->lo = n + 1;
    } else if (n == h.hi) {
        at->hi = n - 1;
    } else {
        // Taking 7 out of 5..9 leaves 5..6 and 8..9, both with the old time. The left part is
        // shortened first, as insert may move the elements and invalidate at; the right part comes
        // from the copy h.
        at->hi = n - 1;
        holes->insert(at + 1, Hole{n + 1, h.hi, h.seen});
    }
}

// Rebuilds the list in one pass, placing new pieces only in the gaps. Adding 3..8 to a list
// holding 5..6 gives 3..4, the old 5..6 and 7..8. Neighbours that touch and share a time are
// joined.
void AddHole(std::vector<Hole> *holes, uint32_t lo, uint32_t hi, long long seen) {
    std::vector<Hole> out;
    out.reserve(holes->size() + 2);
    // Kept in 64 bits, as one past the highest 32-bit number would wrap to 0 and place numbers
    // twice.
    uint64_t from = lo;  // the first number of lo .. hi not placed yet
    auto add = [&out](Hole h) {
        if (!out.empty() && out.back().seen == h.seen && uint64_t{out.back().hi} + 1 == h.lo) {
            out.back().hi = h.hi;
        } else {
            out.push_back(h);
        }
    };
    for (const Hole &h : *holes) {
        if (from <= hi && from < h.lo) {
            uint32_t end = std::min<uint64_t>(hi, uint64_t{h.lo} - 1);
            add(Hole{static_cast<uint32_t>(from), end, seen});
        }
        add(h);
        if (uint64_t{h.hi} + 1 > from) from = uint64_t{h.hi} + 1;
    }
    if (from <= hi) add(Hole{static_cast<uint32_t>(from), hi, seen});
    holes->swap(out);
}

void BoundHoles(std::vector<Hole> *holes, long long oldest, std::size_t max) {
    holes->erase(std::remove_if(holes->begin(), holes->end(), [oldest](const Hole &h) { return h.seen < oldest; }),
                 holes->end());
    if (holes->size() <= max) return;
    // The newest max, back in number order.
    std::stable_sort(holes->begin(), holes->end(), [](const Hole &a, const Hole &b) { return a.seen > b.seen; });
    // Among equal times the stable sort keeps the lower numbers in front, so those survive the
    // cut.
    holes->resize(max);
    // Covering's binary search needs number order again.
    std::sort(holes->begin(), holes->end(), [](const Hole &a, const Hole &b) { return a.lo < b.lo; });
}
