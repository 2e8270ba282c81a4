#include "transfer/transfer.h"

#include <cstdio>
#include <cstring>

#include "census/census.h"
#include "format/artheader.h"
#include "format/body.h"
#include "format/dospath.h"
#include "format/msgheader.h"
#include "lines/output.h"
#include "host/files.h"

void StartTransfer(TransferRun *run, bool batch_articles, uint16_t attr, const ShownPaths *shown) {
    std::memset(&run->header, 0, sizeof run->header);
    run->header.attr = attr;
    run->batch_articles = batch_articles;
    run->shown = shown;
}

namespace {

void PrintCopying(uint64_t i, uint64_t j) {
    char line[64];
    std::memcpy(line, "Copying ", 8);
    char *p = Decimal(line + 8, i);
    std::memcpy(p, " into ", 6);
    p = Decimal(p + 6, j);
    *p++ = '\n';
    PrintText(line, static_cast<std::size_t>(p - line));
}

// Ends the run at message ToFile (or, with no message, at the area): the
// whole messages before it are named first, then its error line is printed
// (unless naming them failed, which printed its own), and with HostName the
// reason why (null: none), which names the file as it is written (N.msg in
// an area of such names).
Transfer Fail(const TransferRun *run, MessageBatch *batch, const char *line, const char *ToFile,
              const char *HostName, const HostFailure *why) {
    if (!PublishBatch(batch)) return kFatal;
    char shown[kShownMax];
    Print(line, Shown(run->shown, ToFile, shown));
    if (HostName != nullptr && why != nullptr) Explain(HostName, *why);
    return kFatal;
}

}  // namespace

Transfer TransferArticle(TransferRun *run, const char *FromDirectory, const char *ToDirectory, const char *ToArea,
                         uint32_t i, uint32_t last, uint64_t *j, MessageBatch *batch) {
    PrintCopying(i, *j);
    char FromFile[kPathMax], number[kNumberName];
    DosPath(FromFile, FromDirectory, ToNString(i, number));
    long long size = 0;
    HostFailure why = {};
    int in = OpenRead(FromFile, &size, &why);
    if (in < 0 && last == i) {
        char shown[kShownMax];
        Print("**WARNING**  News does not exist (%s) - SKIPPING\n", Shown(run->shown, FromFile, shown));
        Explain(FromFile, why);
        return kMissing;
    }
    if (in < 0) {
        // One line for the whole run; its reason is that of its first number.
        char LastFile[kPathMax];
        DosPath(LastFile, FromDirectory, ToNString(last, number));
        char shown[kShownMax], shown_last[kShownMax];
        Print("**WARNING**  News does not exist (%s to %s) - SKIPPING\n", Shown(run->shown, FromFile, shown),
              Shown(run->shown, LastFile, shown_last));
        Explain(FromFile, why);
        return kMissing;
    }

    char ToFile[kPathMax], HostName[kPathMax];
    if (*j > kLastMessage) {
        CloseFile(in, nullptr);
        return Fail(run, batch, "\nError: no message numbers left in %s\n", ToArea, nullptr, nullptr);
    }
    MessageNames(ToDirectory, *j, batch->ext, ToFile, HostName);
    if (NumberTaken(batch, *j, HostName, &why)) {
        // Its name is held by something the census did not count: the run
        // ends here, before the article is read.
        CloseFile(in, nullptr);
        return Fail(run, batch, "\nError writing to %s\n", ToFile, HostName, &why);
    }
    TempFile out;
    if (!CreateTemp(ToArea, &out, &why)) {
        CloseFile(in, nullptr);
        return Fail(run, batch, "\nError writing to %s\n", ToFile, HostName, &why);
    }

    TextIn *f = &run->f;
    TextOut *t = &run->t;
    OpenArticleText(f, in, size, run->batch_articles);
    OpenTextOut(t, out.handle);
    ReadArticleHeader(f, run->fstr, &run->header);
    WriteMessageHeader(t, &run->header);
    CopyBody(f, t, run->fstr);
    CloseFile(in, nullptr);
    bool written = FlushTextOut(t);
    if (f->failed || !written) DiscardTemp(out, ToArea);

    if (f->failed) {
        // A message that holds only part of its article is never published.
        char shown[kShownMax];
        Print("**WARNING**  News cannot be read (%s) - SKIPPING\n", Shown(run->shown, FromFile, shown));
        Explain(FromFile, f->failure);
        return kSkipped;
    }
    if (!written) return Fail(run, batch, "\nError writing to %s\n", ToFile, HostName, &t->failure);
    AddToBatch(batch, out, i, size);
    ++*j;
    if (BatchFull(batch) && !PublishBatch(batch)) return kFatal;
    return kCopied;
}
