#include "transfer/msgbatch.h"

#include <cstdlib>

#include "format/dospath.h"
#include "host/files.h"
#include "lines/output.h"

namespace {

// Handles kept for what is open beside the batch: the standard streams, the
// area's lock, an article, the directory being flushed.
const int kSpareHandles = 16;

}  // namespace

void OpenBatch(MessageBatch *b, const char *ToDirectory, const char *ToArea, const char *ext, uint64_t first) {
    b->ToDirectory = ToDirectory;
    b->ToArea = ToArea;
    b->ext = ext;
    b->first = first;
    b->count = 0;
    b->bytes = 0;
    b->named = nullptr;
    b->published = nullptr;
    b->context = nullptr;
    b->taken = nullptr;
    b->shown = nullptr;
    b->readied = TempBatch{0, 0};
    int room = RaiseHandleLimit(kBatchMax + kSpareHandles) - kSpareHandles;
    b->limit = room < 1 ? 1 : room;
    // A test hook: batches of at most N messages, so that tests see several
    // batches without spools of thousands of articles.
    const char *most = std::getenv("PELTRAKE_TEST_BATCH_MAX");
    long n = most != nullptr ? std::strtol(most, nullptr, 10) : 0;
    if (n >= 1 && n < b->limit) b->limit = static_cast<int>(n);
}

void AddToBatch(MessageBatch *b, TempFile temp, uint32_t article, long long size) {
    b->lines[b->count] = HeldOutput();
    b->article[b->count] = article;
    b->temp[b->count++] = temp;
    b->bytes += size;
}

bool NumberTaken(const MessageBatch *b, uint64_t j, const char *HostName, HostFailure *f) {
    return MaybeTaken(b->taken, j) && !NameFree(HostName, f);
}

bool SettleOutput(MessageBatch *b) {
    if (HeldOutput() < kHeldMax) return true;
    if (b->count > 0) return PublishBatch(b);
    ReleaseOutput(HeldOutput());
    return true;
}

bool BatchFull(const MessageBatch *b) { return b->count >= b->limit || b->bytes >= kBatchBytes; }

bool PublishBatch(MessageBatch *b) {
    char ToFile[kPathMax], HostName[kPathMax];
    int next = 0;  // the first working file still open
    // An empty batch is flushed too: the mark file may be waiting on it.
    HostFailure why = {};
    bool ok = SyncTemps(b->ToArea, &why) && ReadyTemps(b->ToArea, b->temp, b->count, &b->readied, &why);
    // The held lines that are true: all of them, or those up to the line of
    // the first message that could not be named.
    std::size_t lines = ok || b->count == 0 ? HeldOutput() : b->lines[0];
    while (ok && next < b->count) {
        MessageNames(b->ToDirectory, b->first, b->ext, ToFile, HostName);
        // The working file is closed either way; it is removed when it
        // cannot be named.
        ok = PublishTemp(b->temp[next], b->ToArea, HostName, false, &why);
        if (ok && b->named != nullptr) b->named(b->context, b->article[next], b->first);
        if (!ok) lines = b->lines[next];
        ++next;
        if (ok) ++b->first;
    }
    for (; next < b->count; ++next) DiscardTemp(b->temp[next], b->ToArea);
    // Whoever records what was named is told once the names are on stable
    // storage; a flush that fails tells nobody, and the run's end finds it.
    if (ok && b->count > 0 && b->published != nullptr && SyncDirectory(b->ToArea, nullptr)) {
        MessageNames(b->ToDirectory, b->first - 1, b->ext, ToFile, HostName);
        b->published(b->context, HostName, b->first - 1);
    }
    b->count = 0;
    b->bytes = 0;
    ReleaseOutput(lines);
    if (ok) return true;
    MessageNames(b->ToDirectory, b->first, b->ext, ToFile, HostName);
    char shown[kShownMax];
    Print("\nError writing to %s\n", Shown(b->shown, ToFile, shown));
    // The reason names the file as it is written.
    Explain(HostName, why);
    return false;
}
