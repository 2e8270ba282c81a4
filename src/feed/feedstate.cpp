/*
 * Turns the feed's records into text and back: the state, the batch, the lines appended to the
 * batch's record, and the history. Each parser walks a Reader over the text, field by field, and
 * gives up at the first byte that does not fit; ParseNamed alone passes over what it cannot read.
 * A writer and its parser must agree on field order and separators, so they change together. The
 * record's lines carry an id made from the batch, so ParseNamed needs a batch that ParseBatch has
 * filled. The hole functions at the end keep number ranges ascending and apart, which their binary
 * search and HoleLine rely on.
 */
#include "feed/feedstate.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "feed/articleid.h"
#include "format/decimal.h"
#include "platform/platform.h"

namespace {

// Four forms of the state are read, but FormatState writes only the last.
const char kStateHead1[] = "peltrake-feed state 1\n";
const char kStateHead2[] = "peltrake-feed state 2\n";
const char kStateHead3[] = "peltrake-feed state 3\n";
const char kStateHead[] = "peltrake-feed state 4\n";
// Both batch heads have the same length, and ParseBatch skips either one by the size of the newer.
// A head of another length would need a skip of its own.
const char kBatchHead2[] = "peltrake-feed batch 2\n";
const char kBatchHead[] = "peltrake-feed batch 3\n";
const char kHistoryHead[] = "peltrake-feed history 1 ";
// The largest signed 64-bit value: whatever is read up to it goes into a long long without turning
// negative.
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
    // A number that runs to the end of the text is refused, since its last digits may be cut off.
    // The reader moves only on success.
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
    // Exactly 16 digits: a shorter number meets sep too early, a longer one has a digit where sep
    // should be. Unlike Number, a failure may leave the reader part way in, so the caller has to
    // give up the line.
    for (int k = 0; k < 16; ++k) {
        if (r->p == r->end) return false;
        char c = *r->p;
        int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0) return false;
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
    // More than n bytes must be left, so that r->p[n] can be looked at. On a mismatch the reader
    // stays, which lets ParseRecord try one word after another.
    if (static_cast<std::size_t>(r->end - r->p) <= n || std::memcmp(r->p, w, n) != 0 || r->p[n] != ' ') return false;
    r->p += n + 1;
    return true;
}

// Looks ahead without moving. Callers use it to tell an optional line that is absent, which is
// fine, from one that is there but malformed, which fails the parse.
bool At(const Reader *r, const char *w) {
    std::size_t n = std::strlen(w);
    return static_cast<std::size_t>(r->end - r->p) >= n && std::memcmp(r->p, w, n) == 0;
}

// The rest of the line, an absolute host path.
bool GroupPath(Reader *r, std::string *group) {
    // The path comes last on its line because it may hold spaces; only a newline ends it.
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
    // X is LAST in a group's entry and the base message in a batch.
    return Number(r, kMaxTime, serial, ' ') && Number32(r, x, ' ') && Time(r, stamp, ' ') && GroupPath(r, group);
}

// Ranges may touch but not overlap: after 5 to 7, a hole from 8 is taken and one from 7 is
// refused. Touching holes stay separate when their seen times differ.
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
    // A result word with a digit or a capital is refused here, and the whole state with it, so the
    // words ResultWord gives must keep to lower-case letters and "-".
    if (q == r->p || q == r->end || *q != '\n') return false;
    g->result.assign(r->p, q);
    r->p = q + 1;
    return true;
}

void Append(std::string *out, const char *format, unsigned long long a, unsigned long long b,
            unsigned long long c) {
    char buf[96];
    // The formats take one to three values; arguments beyond those a format names are ignored. The
    // longest line, three numbers of 20 digits and a word, fits the buffer.
    std::snprintf(buf, sizeof buf, format, a, b, c);
    *out += buf;
}

void AppendHoles(std::string *out, const std::vector<Hole> &holes) {
    for (const Hole &h : holes) Append(out, "hole %llu %llu %llu\n", h.lo, h.hi, static_cast<unsigned long long>(h.seen));
}

bool ParseFirstForm(Reader *r, FeedState *s) {
    while (r->p != r->end) {
        GroupState g;
        if (!Head(r, &g.serial, &g.last, &g.stamp_ns, &g.group)) return false;
        // A group listed twice fails the parse: FindGroup returns the first match, so the second
        // entry would never be used.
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

uint64_t GroupKey(const std::string &group) { return HashEnd(HashBytes(kHashStart, group.data(), group.size())); }

// The optional lines of a group go out as floor, run, holes, the one order ParseGroups accepts.
// The legacy entries are not written, so they must be in the history before a state read from an
// older form is replaced.
std::string FormatState(const FeedState &s) {
    std::string out = kStateHead;
    Append(&out, "area %llu\n", static_cast<unsigned long long>(s.trusted), 0, 0);
    for (const GroupState &g : s.groups) {
        Append(&out, "group %llu %llu %llu ", g.serial, g.last, static_cast<unsigned long long>(g.stamp_ns));
        out += g.group;
        out += '\n';
        if (g.floor > 0) Append(&out, "floor %llu\n", g.floor, 0, 0);
        // RunLine refuses an empty word, so a group without a result gets no run line.
        if (!g.result.empty()) {
            char buf[64];
            std::snprintf(buf, sizeof buf, "run %llu %llu ", static_cast<unsigned long long>(g.ran),
                          static_cast<unsigned long long>(g.ran_gated));
            out += buf + g.result + "\n";
        }
        AppendHoles(&out, g.holes);
    }
    return out;
}

namespace {

// gated HASH WHEN NUMBER KEY, then the byte end.
bool GatedLine(Reader *r, Gated *e, char end) {
    return Word(r, "gated") && Hex(r, &e->hash, ' ') && Time(r, &e->when, ' ') && Number32(r, &e->number, ' ') &&
           Hex(r, &e->key, end);
}

// The groups of a state of the second form on, each with its lines.
bool ParseGroups(Reader *r, FeedState *s, bool runs, bool floors) {
    // Stops at the first line that is not a group's and leaves it unread. In the newest form
    // ParseState then fails, as text is left over; in the second and third forms the gated lines
    // start there.
    while (r->p != r->end && Word(r, "group")) {
        GroupState g;
        if (!Head(r, &g.serial, &g.last, &g.stamp_ns, &g.group)) return false;
        if (FindGroup(&s->groups, g.group) != nullptr) return false;
        // A line the form does not have is not looked for, so it stays unread and makes the parse
        // fail further on.
        if (floors && At(r, "floor ") && !(Word(r, "floor") && Number32(r, &g.floor, '\n'))) return false;
        if (runs && At(r, "run ") && !RunLine(r, &g)) return false;
        while (At(r, "hole ")) {
            if (!HoleLine(r, &g.holes)) return false;
        }
        s->groups.push_back(g);
    }
    return true;
}

}  // namespace

bool ParseState(const std::string &text, FeedState *s) {
    *s = FeedState{};
    Reader r{text.data(), text.data() + text.size()};
    auto head = [&text, &r](const char *h, std::size_t n) {
        // n is the array's size with its closing NUL, hence n - 1. The reader moves only when the
        // head matches, so the heads can be tried in turn.
        if (text.compare(0, n - 1, h) != 0) return false;
        r.p += n - 1;
        return true;
    };
    if (head(kStateHead1, sizeof kStateHead1)) return ParseFirstForm(&r, s);
    if (head(kStateHead, sizeof kStateHead)) {
        if (!Word(&r, "area") || !Time(&r, &s->trusted, '\n')) return false;
        return ParseGroups(&r, s, true, true) && r.p == r.end;
    }
    bool third = head(kStateHead3, sizeof kStateHead3);
    if (!third && !head(kStateHead2, sizeof kStateHead2)) return false;
    // The second and third forms hold the history in the state itself, as gated lines after the
    // groups; the third adds run lines, and neither has floors. On failure s may already hold some
    // of the entries.
    if (!ParseGroups(&r, s, third, false)) return false;
    while (r.p != r.end) {
        Gated e;
        if (!GatedLine(&r, &e, '\n')) return false;
        s->legacy.push_back(e);
    }
    return true;
}

namespace {

// As hex digits, bytes such as a space or a newline cannot break the line they are put in.
void AppendHex(std::string *out, const void *data, std::size_t n) {
    const unsigned char *p = static_cast<const unsigned char *>(data);
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t k = 0; k < n; ++k) {
        *out += kDigits[p[k] >> 4];
        *out += kDigits[p[k] & 15];
    }
}

// "SIZE HASH DATE", or "0 0 0" for no message.
std::string PrintText(const Anchor &a) {
    if (a.message == 0) return "0 0 0";
    char buf[48];
    std::snprintf(buf, sizeof buf, "%llu %016llx ", static_cast<unsigned long long>(a.size),
                  static_cast<unsigned long long>(a.hash));
    std::string out = buf;
    AppendHex(&out, a.date, sizeof a.date);
    return out;
}

int HexDigit(char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; }

// A print as PrintText writes it, then the byte end; a's message stays.
bool PrintOf(Reader *r, Anchor *a, char end) {
    // A real print of size 0 is not mistaken for this: its hash is padded to 16 digits, so its
    // text starts "0 0000", not "0 0 0".
    if (At(r, "0 0 0")) {
        r->p += 5;
        if (r->p == r->end || *r->p != end) return false;
        ++r->p;
        a->size = 0;
        a->hash = 0;
        std::memset(a->date, 0, sizeof a->date);
        return true;
    }
    uint64_t size;
    if (!Number(r, kMaxTime, &size, ' ') || !Hex(r, &a->hash, ' ')) return false;
    a->size = static_cast<long long>(size);
    // Room for two digits a byte and the closing byte, checked once so that the reads below stay
    // inside the text.
    if (r->end - r->p < static_cast<long>(2 * sizeof a->date) + 1) return false;
    for (std::size_t k = 0; k < sizeof a->date; ++k) {
        int hi = HexDigit(r->p[2 * k]), lo = HexDigit(r->p[2 * k + 1]);
        if (hi < 0 || lo < 0) return false;
        a->date[k] = static_cast<char>(hi << 4 | lo);
    }
    r->p += 2 * sizeof a->date;
    if (*r->p != end) return false;
    ++r->p;
    return true;
}

// One appended record, from its first word to the space before its "."
// (from .. to); false when it is none.
// One record, from its first word to the space before its "." (from ..
// to), of batch b; false when it is none, or another batch's.
bool ParseRecord(const char *from, const char *to, Batch *b) {
    // The batch's id is the record's last word.
    const char *last = to - 1;
    while (last > from && last[-1] != ' ') --last;
    uint64_t id;
    // In "named 12 340 ID " the range ends after the last space, so last is the start of ID.
    // Cutting to back to it leaves "named 12 340 ", where each field still ends in a space.
    Reader sr{last, to};
    if (last == from || !Hex(&sr, &id, ' ') || sr.p != to || id != RecordId(*b)) return false;
    to = last;
    uint32_t article, message;
    Reader r{from, to};
    if (Word(&r, "named")) {
        if (!Number32(&r, &article, ' ') || !Number32(&r, &message, ' ') || r.p != to) return false;
        b->named.push_back(NamedArticle{article, message});
        return true;
    }
    if (Word(&r, "found")) {
        if (!Number32(&r, &article, ' ') || r.p != to) return false;
        // Message 0: a found record tells that the article is in, but not as which message.
        b->named.push_back(NamedArticle{article, 0});
        return true;
    }
    if (Word(&r, "anchor")) {
        Anchor a;
        if (!Number32(&r, &a.message, ' ') || !PrintOf(&r, &a, ' ') || r.p != to) return false;
        b->anchors.push_back(a);
        return true;
    }
    if (to - from == 9 && std::memcmp(from, "complete ", 9) == 0) {
        b->complete = true;
        return true;
    }
    return false;
}

}  // namespace

std::string FormatBatch(const Batch &b) {
    std::string out = kBatchHead;
    Append(&out, "%llu %llu %llu ", b.serial, b.base, static_cast<unsigned long long>(b.stamp_ns));
    out += b.group;
    out += '\n';
    Append(&out, "%llu %llu %llu ", b.last, b.upto, static_cast<unsigned long long>(b.begin));
    out += PrintText(b.base_anchor) + "\n";
    AppendHoles(&out, b.holes);
    for (const BatchArticle &a : b.articles) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "%u %016llx %llu\n", a.number, static_cast<unsigned long long>(a.hash),
                      static_cast<unsigned long long>(a.when));
        out += buf;
    }
    // The closing line proves the file whole: without it, a batch cut off between two articles
    // would read as a shorter one.
    out += "end\n";
    return out;
}

bool ParseBatch(const std::string &text, Batch *b) {
    bool second = text.compare(0, sizeof kBatchHead2 - 1, kBatchHead2) == 0;
    if (!second && text.compare(0, sizeof kBatchHead - 1, kBatchHead) != 0) return false;
    Reader r{text.data() + sizeof kBatchHead - 1, text.data() + text.size()};
    *b = Batch{};
    if (!Head(&r, &b->serial, &b->base, &b->stamp_ns, &b->group) || !Number32(&r, &b->last, ' ') ||
        !Number32(&r, &b->upto, ' ') || !Time(&r, &b->begin, ' ') || b->upto < b->last) {
        return false;
    }
    // The base is written once, and PrintOf leaves the message number alone, so it is set here.
    b->base_anchor.message = b->base;
    // The second form's anchor is the print's hash alone.
    if (second ? !Hex(&r, &b->base_anchor.hash, '\n') : !PrintOf(&r, &b->base_anchor, '\n')) return false;
    if (b->base == 0) b->base_anchor = Anchor{};
    while (At(&r, "hole ")) {
        if (!HoleLine(&r, &b->holes)) return false;
    }
    // An article's line starts with a digit, so an "e" can only be the closing line.
    while (r.p != r.end && *r.p != 'e') {
        BatchArticle a;
        // The second form has no time for each article; the batch's begin stands in.
        a.when = b->begin;
        if (!Number32(&r, &a.number, ' ') || !Hex(&r, &a.hash, second ? '\n' : ' ') ||
            (!second && !Time(&r, &a.when, '\n'))) {
            return false;
        }
        // Strictly ascending, at most UPTO: what a batch always is.
        if (a.number > b->upto || (!b->articles.empty() && a.number <= b->articles.back().number)) return false;
        b->articles.push_back(a);
    }
    return r.end - r.p == 4 && std::memcmp(r.p, "end\n", 4) == 0;
}

// The group, serial and begin of b must be set already, since ParseRecord checks each record's id
// against them.
void ParseNamed(const std::string &text, Batch *b) {
    b->named.clear();
    b->anchors.clear();
    b->complete = false;
    // Records, each a line ending in " ."; anything else, a record cut
    // short or bytes a power loss left, is passed over.
    for (std::size_t at = 0; at < text.size();) {
        std::size_t lf = text.find('\n', at);
        if (lf == std::string::npos) return;
        const char *from = text.data() + at;
        const char *end = text.data() + lf;
        at = lf + 1;
        if (end - from >= 2 && end[-1] == '.' && end[-2] == ' ') ParseRecord(from, end - 1, b);
    }
}

// Begin is part of the id because a serial may come up again when a batch was never settled into
// the state. The id is worked out anew from the parsed batch, so this text must stay the same.
uint64_t RecordId(const Batch &b) {
    uint64_t h = HashBytes(kHashStart, b.group.data(), b.group.size());
    char text[48];
    int n = std::snprintf(text, sizeof text, " %llu %llu", static_cast<unsigned long long>(b.serial),
                          static_cast<unsigned long long>(b.begin));
    return HashEnd(HashBytes(h, text, static_cast<std::size_t>(n)));
}

namespace {

std::string IdText(uint64_t id) {
    char text[24];
    std::snprintf(text, sizeof text, " %016llx .\n", static_cast<unsigned long long>(id));
    return text;
}

}  // namespace

// The newline in front ends whatever a cut append left behind. After a torn "named 7 30", the next
// record still starts on a line of its own, and the torn one, lacking " .", is passed over.
std::string NamedRecord(uint64_t id, uint32_t article, uint32_t message) {
    return "\nnamed " + std::to_string(article) + " " + std::to_string(message) + IdText(id);
}

std::string AnchorRecord(uint64_t id, const Anchor &a) {
    return "\nanchor " + std::to_string(a.message) + " " + PrintText(a) + IdText(id);
}

std::string FoundRecord(uint64_t id, uint32_t article) { return "\nfound " + std::to_string(article) + IdText(id); }

std::string CompleteRecord(uint64_t id) { return "\ncomplete" + IdText(id); }

std::string HistoryHead(long long horizon) { return kHistoryHead + std::to_string(horizon) + "\n"; }

std::string HistoryLine(const Gated &e) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "gated %016llx %llu %u %016llx\n", static_cast<unsigned long long>(e.hash),
                  static_cast<unsigned long long>(e.when), e.number, static_cast<unsigned long long>(e.key));
    return buf;
}

bool ParseHistoryHead(const std::string &text, long long *horizon, std::size_t *at) {
    if (text.compare(0, sizeof kHistoryHead - 1, kHistoryHead) != 0) return false;
    Reader r{text.data() + sizeof kHistoryHead - 1, text.data() + text.size()};
    if (!Time(&r, horizon, '\n')) return false;
    *at = static_cast<std::size_t>(r.p - text.data());
    return true;
}

bool ParseHistoryEntry(const char *p, std::size_t n, Gated *e) {
    Reader r{p, p + n};
    return GatedLine(&r, e, '\n') && r.p == p + n;
}

// False means this line is no entry, not that the text is at its end: *at has moved past the line,
// and the caller can go on from there. A last line without a newline moves it to the end.
bool ParseHistoryLine(const std::string &text, std::size_t *at, Gated *e) {
    const char *p = text.data() + *at, *end = text.data() + text.size();
    const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
    if (lf == nullptr) {
        *at = text.size();
        return false;
    }
    *at = static_cast<std::size_t>(lf + 1 - text.data());
    return ParseHistoryEntry(p, static_cast<std::size_t>(lf + 1 - p), e);
}

// The pointer leads into the vector and is good only until an entry is added or the vector is
// replaced.
GroupState *FindGroup(std::vector<GroupState> *groups, const std::string &group) {
    for (GroupState &g : *groups) {
        if (g.group == group) return &g;
    }
    return nullptr;
}

namespace {

// The first hole whose hi is at or above n.
std::vector<Hole>::const_iterator Covering(const std::vector<Hole> &holes, uint32_t n) {
    // With holes 3 to 5 and 9 to 12, 4 gives the first and 7 the second, which does not hold it;
    // callers must check lo as well.
    return std::lower_bound(holes.begin(), holes.end(), n, [](const Hole &h, uint32_t v) { return h.hi < v; });
}

}  // namespace

bool InHoles(const std::vector<Hole> &holes, uint32_t n) {
    auto at = Covering(holes, n);
    return at != holes.end() && at->lo <= n;
}

void FillHole(std::vector<Hole> *holes, uint32_t n) {
    auto c = Covering(*holes, n);
    // A number in no hole changes nothing, so filling it twice does no harm.
    if (c == holes->end() || c->lo > n) return;
    auto at = holes->begin() + (c - holes->cbegin());
    // A copy, because the split below changes the hole and the insert may move the vector's
    // storage. Filling 7 in 5 to 9 leaves 5 to 6 and 8 to 9, both with the old seen time.
    Hole h = *at;
    if (h.lo == h.hi) {
        holes->erase(at);
    } else if (n == h.lo) {
        at->lo = n + 1;
    } else if (n == h.hi) {
        at->hi = n - 1;
    } else {
        at->hi = n - 1;
        holes->insert(at + 1, Hole{n + 1, h.hi, h.seen});
    }
}

void AddHole(std::vector<Hole> *holes, uint32_t lo, uint32_t hi, long long seen) {
    std::vector<Hole> out;
    out.reserve(holes->size() + 2);
    // Numbers already in a hole keep their seen time; only the gaps get the new one. Adding 3 to 8
    // around a hole 5 to 6 gives 3 to 4 new, 5 to 6 old, 7 to 8 new. It is 64 bits wide so that it
    // can step past the highest 32-bit number.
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
        // Moves forward only: a hole wholly below lo must not pull the start back.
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
    // Among holes seen at the same time the stable sort keeps number order, so the higher numbers
    // are dropped first.
    holes->resize(max);
    // Covering searches by number, so the order by time must not outlast this function.
    std::sort(holes->begin(), holes->end(), [](const Hole &a, const Hole &b) { return a.lo < b.lo; });
}
