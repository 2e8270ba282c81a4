/*
 * Reduces a message to its size and a hash, either from the article it would be made of, converted
 * in memory without writing a file, or from a message file on disk. Both ways pass their bytes
 * through Take, so the two results can be compared. The buffers are shared statics, so calls must
 * not overlap.
 */
#include "msgprint.h"

#include <cstddef>

#include "articleid.h"
#include "artheader.h"
#include "msgheader.h"
#include "platform/platform.h"
#include "transfer.h"

namespace {

// The bytes a print leaves out: the date field, and the attribute word a
// tosser's scan marks.
const long long kDateAt = offsetof(_omsg, date), kDateEnd = kDateAt + sizeof(_omsg::date);
const long long kAttrAt = offsetof(_omsg, attr), kAttrEnd = kAttrAt + sizeof(_omsg::attr);

struct Hashing {
    long long at;
    uint64_t h;
};

// The position in s carries over between calls, so a left-out field may straddle two pieces. The
// choice of stop relies on the date lying before the attribute word.
void Take(void *context, const char *data, std::size_t n) {
    Hashing *s = static_cast<Hashing *>(context);
    for (std::size_t k = 0; k < n;) {
        long long at = s->at;
        if ((at >= kDateAt && at < kDateEnd) || (at >= kAttrAt && at < kAttrEnd)) {
            ++k;
            // Bytes left out of the hash still count towards the size.
            ++s->at;
            continue;
        }
        // Up to the next byte left out, in one go.
        long long stop = at < kDateAt ? kDateAt : at < kAttrAt ? kAttrAt : s->at + static_cast<long long>(n - k);
        std::size_t take = static_cast<std::size_t>(stop - at);
        if (take > n - k) take = n - k;
        s->h = HashBytes(s->h, data + k, take);
        k += take;
        s->at += static_cast<long long>(take);
    }
}

TextIn f;
TextOut t;
char fstr[kPieceMax + 1];
char chunk[64 * 1024];

}  // namespace

bool PrintOfArticle(const char *path, MessagePrint *p) {
    long long size = 0;
    int in = OpenRead(path, &size);
    if (in < 0) return false;
    Hashing s{0, kHashStart};
    OpenTextIn(&f, in, size);
    OpenTextOutSink(&t, Take, &s);
    ReadArticleHeader(&f, fstr);
    // A fixed date will do, as its bytes are not hashed.
    WriteMessageHeaderDated(&t, "00 Jan 00  00:00:00");
    CopyBody(&f, &t, fstr);
    // Text still buffered in t reaches s only here, so s is read afterwards.
    FlushTextOut(&t);
    bool ok = CloseFile(in) && !f.failed;
    p->size = s.at;
    p->hash = HashEnd(s.h);
    return ok;
}

bool PrintOfMessage(const char *path, MessagePrint *p) {
    long long size = 0;
    int in = OpenRead(path, &size);
    if (in < 0) return false;
    Hashing s{0, kHashStart};
    long n;
    while ((n = ReadFile(in, chunk, sizeof chunk)) > 0) Take(&s, chunk, static_cast<std::size_t>(n));
    // Closing comes first so that a failed read, n below 0, still releases the handle.
    bool ok = CloseFile(in) && n == 0;
    p->size = s.at;
    p->hash = HashEnd(s.h);
    return ok;
}
