#include "feed/collect.h"

#include <cstring>

#include "format/decimal.h"
#include "platform/platform.h"
#include "format/dospath.h"

uint32_t ArticleNumber(const char *name) {
    uint64_t n;
    if (name[0] == '0' || !WholeDecimal(name, UINT32_MAX, &n)) return 0;
    return static_cast<uint32_t>(n);
}

namespace {

// Writes the open article as it is into a working file of batch and names
// it path.
Collected CopyInto(int in, long long size, const char *batch, const char *path, char *chunk) {
    TempFile out;
    if (!CreateTemp(batch, &out)) return kBatchUnwritable;
    Collected result = kCollectedArticle;
    for (long long at = 0; result == kCollectedArticle && at < size;) {
        long long want = size - at < static_cast<long long>(kChunkBytes) ? size - at : static_cast<long long>(kChunkBytes);
        long n = ReadAt(in, at, chunk, static_cast<std::size_t>(want));
        if (n <= 0) {
            result = kArticleUnreadable;
            break;
        }
        at += n;
        if (!WriteFile(out.handle, chunk, static_cast<std::size_t>(n))) result = kBatchUnwritable;
    }
    if (result != kCollectedArticle) {
        DiscardTemp(out, batch);
        return result;
    }
    return PublishTemp(out, batch, path, false) ? kCollectedArticle : kBatchUnwritable;
}

}  // namespace

Collected OpenArticle(const char *from, char *chunk, int *in, long long *size, ArticleId *id) {
    *in = OpenRead(from, size);
    if (*in < 0) return PathKind(from) == kAbsent ? kArticleGone : kArticleUnreadable;
    if (ReadArticleId(*in, *size, chunk, id)) return kCollectedArticle;
    CloseFile(*in);
    return kArticleUnreadable;
}

Collected CollectArticle(int in, long long size, const char *from, const char *batch, const char *name,
                         char *chunk) {
    char path[kPathMax];
    std::size_t n = std::strlen(batch);
    if (n + 1 + std::strlen(name) >= kPathMax) {
        CloseFile(in);
        return kBatchUnwritable;
    }
    std::memcpy(path, batch, n);
    path[n] = '\\';
    std::memcpy(path + n + 1, name, std::strlen(name) + 1);

    // Wire format too is linked as it is: the gateway reads a batch's
    // articles in their native form (transfer.h).
    int linked = LinkFile(from, path);
    if (linked != kCannotLink) {
        CloseFile(in);
        if (linked == kLinked) return kCollectedArticle;
        return PathKind(from) == kAbsent ? kArticleGone : kBatchUnwritable;
    }
    Collected c = CopyInto(in, size, batch, path, chunk);
    CloseFile(in);
    return c;
}
