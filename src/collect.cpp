/*
 * Brings one article file into a batch directory under a given name. OpenArticle opens it and
 * reads its id; on success the caller holds the handle and passes it to CollectArticle, which
 * closes it on every path. CollectArticle links a file that is not in wire format and copies it
 * only when it cannot be linked; a wire-format file is converted while it is copied. The buffers
 * are shared, so one article is handled at a time.
 */
#include "collect.h"

#include <cstring>

#include "platform/platform.h"
#include "transfer.h"
#include "wireformat.h"

// The whole name must be digits with no leading zero and fit 32 bits: 12 gives 12, while 012, 12a
// and 0 give 0, which stands for no article number.
uint32_t ArticleNumber(const char *name) {
    if (name[0] < '1' || name[0] > '9') return 0;
    uint64_t n = 0;
    for (const char *p = name; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return 0;
        n = n * 10 + static_cast<uint64_t>(*p - '0');
        if (n > UINT32_MAX) return 0;
    }
    return static_cast<uint32_t>(n);
}

namespace {

const std::size_t kChunk = 64 * 1024;
char chunk[kChunk];
char converted[kChunk + 1];

// Whether the open file of size bytes is wholly in wire format: it ends with
// CR LF "." CR LF and every LF follows a CR.
bool InWireFormat(int in, long long size, bool *failed) {
    *failed = false;
    if (size < static_cast<long long>(kWireEndSize)) return false;
    char tail[kWireEndSize];
    long got = ReadAt(in, size - static_cast<long long>(kWireEndSize), tail, kWireEndSize);
    if (got != static_cast<long>(kWireEndSize)) {
        *failed = got < 0;
        return false;
    }
    // The end is checked first: a file without it is settled by one short read, and only the
    // others are read from the start.
    if (std::memcmp(tail, kWireEnd, kWireEndSize) != 0) return false;
    WireState s;
    StartWire(&s);
    for (long long at = 0; at < size;) {
        long n = ReadAt(in, at, chunk, kChunk);
        if (n <= 0) {
            *failed = true;
            return false;
        }
        if (!AllCrLf(&s, chunk, static_cast<std::size_t>(n))) return false;
        at += n;
    }
    return true;
}

// Writes the open article into a working file of batch, converted from wire
// format or as it is, and names it path.
Collected CopyInto(int in, long long size, bool wire, const char *batch, const char *path) {
    TempFile out;
    if (!CreateTemp(batch, &out)) return kBatchUnwritable;
    // In wire format the final "." line is left out.
    long long end = wire ? size - 3 : size;
    WireState s;
    StartWire(&s);
    Collected result = kCollectedArticle;
    // For a wire article end leaves off the last ".", CR and LF but keeps the CR LF before them,
    // which ends the last text line: of 100 bytes, 97 are read.
    for (long long at = 0; result == kCollectedArticle && at < end;) {
        long long want = end - at < static_cast<long long>(kChunk) ? end - at : static_cast<long long>(kChunk);
        long n = ReadAt(in, at, chunk, static_cast<std::size_t>(want));
        // A read of 0 bytes before end means the file is now shorter than size; it counts as a
        // failure, as the loop would otherwise never finish.
        if (n <= 0) {
            result = kArticleUnreadable;
            break;
        }
        at += n;
        bool ok;
        if (wire) {
            std::size_t w = FromWire(&s, chunk, static_cast<std::size_t>(n), converted);
            ok = WriteFile(out.handle, converted, w);
        } else {
            ok = WriteFile(out.handle, chunk, static_cast<std::size_t>(n));
        }
        if (!ok) result = kBatchUnwritable;
    }
    if (result != kCollectedArticle) {
        DiscardTemp(out, batch);
        return result;
    }
    return PublishTemp(out, batch, path, false) ? kCollectedArticle : kBatchUnwritable;
}

}  // namespace

Collected OpenArticle(const char *host_from, int *in, long long *size, ArticleId *id) {
    *in = OpenHostRead(host_from, size);
    if (*in < 0) return HostPathKind(host_from) == kAbsent ? kArticleGone : kArticleUnreadable;
    if (ReadArticleId(*in, *size, id)) return kCollectedArticle;
    CloseFile(*in);
    return kArticleUnreadable;
}

Collected CollectArticle(int in, long long size, const char *host_from, const char *batch, const char *name) {
    char path[kPathMax];
    std::size_t n = std::strlen(batch);
    if (n + 1 + std::strlen(name) >= kPathMax) {
        CloseFile(in);
        return kBatchUnwritable;
    }
    std::memcpy(path, batch, n);
    path[n] = '\\';
    std::memcpy(path + n + 1, name, std::strlen(name) + 1);

    bool failed;
    bool wire = InWireFormat(in, size, &failed);
    if (failed) {
        CloseFile(in);
        return kArticleUnreadable;
    }
    if (!wire) {
        int linked = LinkFile(host_from, path);
        if (linked != kCannotLink) {
            CloseFile(in);
            if (linked == kLinked) return kCollectedArticle;
            // The link is made by name, not through the open handle, so the file may have gone
            // since it was opened; if it is still there, the batch side is reported.
            return HostPathKind(host_from) == kAbsent ? kArticleGone : kBatchUnwritable;
        }
    }
    Collected c = CopyInto(in, size, wire, batch, path);
    CloseFile(in);
    return c;
}
