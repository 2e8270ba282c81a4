/*
 * Turns state and batch records into text and back, in memory only. Both formats open with a fixed
 * head line and share one record line, written by Line and read by Entry, so a change to that line
 * must be made in both. The parsers move a cursor through the text, each helper advancing it past
 * what it accepted, and the first refusal ends the parse.
 */
#include "feedstate.h"

#include <cstdio>
#include <cstdlib>

#include "platform/platform.h"

namespace {

const char kStateHead[] = "peltrake-feed state 1\n";
const char kBatchHead[] = "peltrake-feed batch 1\n";

// Reads an unsigned decimal of at most max at *p, then the byte sep; false
// otherwise.
bool Number(const char **p, const char *end, uint64_t max, uint64_t *out, char sep) {
    const char *q = *p;
    uint64_t n = 0;
    if (q == end || *q < '0' || *q > '9') return false;
    for (; q != end && *q >= '0' && *q <= '9'; ++q) {
        n = n * 10 + static_cast<uint64_t>(*q - '0');
        if (n > max) return false;
    }
    if (q == end || *q != sep) return false;
    *p = q + 1;
    *out = n;
    return true;
}

// SERIAL LAST STAMP GROUP, then LF. GROUP is the rest of the line.
bool Entry(const char **p, const char *end, uint64_t *serial, uint64_t *a, uint64_t *stamp,
           std::string *group) {
    // The largest signed 64-bit value, so that a stamp read here fits the long long it is later
    // cast to.
    const uint64_t kMaxStamp = 9223372036854775807ULL;
    if (!Number(p, end, kMaxStamp, serial, ' ') || !Number(p, end, UINT32_MAX, a, ' ') ||
        !Number(p, end, kMaxStamp, stamp, ' ')) {
        return false;
    }
    // The group runs to the LF, so a path may hold spaces; an empty one is refused.
    const char *q = *p;
    while (q != end && *q != '\n') ++q;
    if (q == end || q == *p) return false;
    group->assign(*p, q);
    if (!IsAbsoluteHostPath(group->c_str())) return false;
    *p = q + 1;
    return true;
}

void Line(std::string *out, uint64_t serial, uint64_t a, long long stamp, const std::string &group) {
    // Two numbers of up to 20 digits, a stamp of up to 20 characters, three spaces and the NUL
    // make 64 bytes at most; the group has no such bound and is appended apart.
    char buf[80];
    std::snprintf(buf, sizeof buf, "%llu %llu %lld ", static_cast<unsigned long long>(serial),
                  static_cast<unsigned long long>(a), stamp);
    *out += buf;
    *out += group;
    *out += '\n';
}

bool Starts(const std::string &text, const char *head, const char **p) {
    std::string h(head);
    if (text.compare(0, h.size(), h) != 0) return false;
    *p = text.data() + h.size();
    return true;
}

}  // namespace

std::string FormatState(const std::vector<GroupState> &groups) {
    std::string out = kStateHead;
    for (const GroupState &g : groups) Line(&out, g.serial, g.last, g.stamp_ns, g.group);
    return out;
}

bool ParseState(const std::string &text, std::vector<GroupState> *groups) {
    const char *p;
    if (!Starts(text, kStateHead, &p)) return false;
    const char *end = text.data() + text.size();
    // Cleared only once the head has matched; a later refusal leaves the entries read so far, so
    // the result counts only when true is returned.
    groups->clear();
    while (p != end) {
        GroupState g;
        uint64_t last, stamp;
        if (!Entry(&p, end, &g.serial, &last, &stamp, &g.group)) return false;
        g.last = static_cast<uint32_t>(last);
        g.stamp_ns = static_cast<long long>(stamp);
        if (FindGroup(groups, g.group) != nullptr) return false;
        groups->push_back(g);
    }
    return true;
}

std::string FormatBatch(const Batch &b) {
    std::string out = kBatchHead;
    Line(&out, b.serial, b.base, b.stamp_ns, b.group);
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u\n", b.last);
    out += buf;
    for (uint32_t n : b.articles) {
        std::snprintf(buf, sizeof buf, "%u\n", n);
        out += buf;
    }
    out += "end\n";
    return out;
}

bool ParseBatch(const std::string &text, Batch *b) {
    const char *p;
    if (!Starts(text, kBatchHead, &p)) return false;
    const char *end = text.data() + text.size();
    uint64_t base, stamp, n;
    if (!Entry(&p, end, &b->serial, &base, &stamp, &b->group)) return false;
    if (!Number(&p, end, UINT32_MAX, &n, '\n')) return false;
    b->base = static_cast<uint32_t>(base);
    b->stamp_ns = static_cast<long long>(stamp);
    b->last = static_cast<uint32_t>(n);
    b->articles.clear();
    // With LAST 40, articles 41 and 43 pass, while 40 or a second 43 is refused.
    uint32_t before = b->last;
    while (p != end && *p != 'e') {
        if (!Number(&p, end, UINT32_MAX, &n, '\n')) return false;
        // Strictly ascending, above LAST: what a batch always is.
        if (n <= before) return false;
        before = static_cast<uint32_t>(n);
        b->articles.push_back(before);
    }
    // The end line must be the last four bytes: a text cut short, even after a whole article line,
    // is refused, and so is one with more after it.
    return end - p == 4 && std::string(p, end) == "end\n";
}

// The pointer goes into the vector, so adding or removing entries can make it invalid.
GroupState *FindGroup(std::vector<GroupState> *groups, const std::string &group) {
    for (GroupState &g : *groups) {
        if (g.group == group) return &g;
    }
    return nullptr;
}
