/*
 * Hashes a message's bytes while skipping the header fields filled in later, so that an article
 * still to be gated can be compared with a stored message. An article is rendered as the gateway
 * would write it, into a sink; a stored message is read in chunks. Both end in Take, which keeps
 * its place in a Hashing and so needs the bytes in order from the first.
 */
#include "feed/msgprint.h"

#include <cstddef>
#include <cstring>

#include "feed/articleid.h"
#include "format/artheader.h"
#include "format/body.h"
#include "format/msgheader.h"
#include "host/files.h"

namespace {

// The bytes a print leaves out: the date field and every number after it
// (times read, addresses, the reply links and the attribute word), which
// readers and tossers fill in; sender, addressee, subject and body are the
// gateway's alone.
const long long kFilledAt = offsetof(StoredHeader, date), kFilledEnd = sizeof(StoredHeader);

// at counts skipped bytes as well as hashed ones, so it ends as the message's size.
struct Hashing {
    long long at;
    uint64_t h;
    char *date;  // kDateSize bytes, filled from the date field as it passes
};

const std::size_t kDateSize = sizeof(StoredHeader::date);

void Take(void *context, const char *data, std::size_t n) {
    Hashing *s = static_cast<Hashing *>(context);
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i) {
        long long at = s->at + static_cast<long long>(i);
        if (at >= kFilledAt + static_cast<long long>(kDateSize)) break;
        if (at >= kFilledAt) s->date[at - kFilledAt] = data[i];
    }
    if (s->at < kFilledAt) {
        std::size_t take = static_cast<std::size_t>(kFilledAt - s->at);
        if (take > n) take = n;
        s->h = HashBytes(s->h, data, take);
        k = take;
    }
    // A chunk may start or end inside the skipped range. One of 100 bytes that starts 10 before
    // the date field hashes 10, then skips up to the header's end or the 90 left, whichever is
    // less.
    if (s->at + static_cast<long long>(k) < kFilledEnd) {
        std::size_t skip = static_cast<std::size_t>(kFilledEnd - (s->at + static_cast<long long>(k)));
        if (skip > n - k) skip = n - k;
        k += skip;
    }
    s->h = HashBytes(s->h, data + k, n - k);
    s->at += static_cast<long long>(n);
}

}  // namespace

bool PrintOfArticle(const char *path, HeaderFields *carried, PrintBuffers *b, MessagePrint *p, HostFailure *f) {
    long long size = 0;
    int in = OpenRead(path, &size, f);
    if (in < 0) return false;
    std::memset(p->date, 0, sizeof p->date);
    Hashing s{0, kHashStart, p->date};
    OpenArticleText(&b->in, in, size, true);
    OpenTextOutSink(&b->out, Take, &s);
    ReadArticleHeader(&b->in, b->piece, carried);
    // The date stays out of the hash, so a fixed one cannot spoil a match.
    WriteMessageHeaderDated(&b->out, carried, "00 Jan 00  00:00:00");
    CopyBody(&b->in, &b->out, b->piece);
    // Text still buffered has to reach Take before s is read.
    FlushTextOut(&b->out);
    if (b->in.failure.kind != kNoFailure && f != nullptr) *f = b->in.failure;
    bool ok = CloseFile(in, f) && !b->in.failed;
    p->size = s.at;
    p->hash = HashEnd(s.h);
    return ok;
}

bool PrintOfMessage(const char *path, PrintBuffers *b, MessagePrint *p, HostFailure *f) {
    long long size = 0;
    int in = OpenRead(path, &size, f);
    if (in < 0) return false;
    std::memset(p->date, 0, sizeof p->date);
    Hashing s{0, kHashStart, p->date};
    long n;
    while ((n = ReadFile(in, b->chunk, sizeof b->chunk, f)) > 0) Take(&s, b->chunk, static_cast<std::size_t>(n));
    // Closing comes first, so that the file is closed after a failed read too.
    bool ok = CloseFile(in, f) && n == 0;
    p->date[sizeof p->date - 1] = '\0';
    p->size = s.at;
    p->hash = HashEnd(s.h);
    return ok;
}
