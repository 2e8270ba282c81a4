// The order of a gateway run.
#include "run/gate.h"

#include <cstring>

#include "census/census.h"
#include "format/dospath.h"
#include "run/highwater.h"
#include "transfer/msgbatch.h"
#include "lines/output.h"
#include "host/files.h"

namespace {

// Copies a directory argument; false when it is too long to be one.
bool TakeDirectory(char *out, const char *arg) {
    std::size_t n = std::strlen(arg);
    if (n >= kDirMax) return false;
    std::memcpy(out, arg, n + 1);
    return true;
}

// A directory argument too long to be one: nothing on the host failed.
int TooLong(const char *arg) {
    Print("\nError reading directory c:\\%s\n", arg);
    return 1;
}

int ReadError(const GateRecord *run, const char *path, const HostFailure &why) {
    // path is "c:\\" and the argument, unless shown otherwise.
    char shown[kShownMax];
    Print("\nError reading directory %s\n", Shown(&run->shown, path, shown));
    Explain(path, why);
    return 1;
}

// A flush of the message area that failed.
int AreaError(const GateRecord *run, const HostFailure &why) {
    char shown[kShownMax];
    Print("\nError writing to %s\n", Shown(&run->shown, run->ToArea, shown));
    Explain(run->ToArea, why);
    return 1;
}

void PrintReport(const Census &msgs, const Census &news) {
    uint32_t msg_start = msgs.Lo, msg_highest = msgs.Hi, startm = msgs.Total;
    uint32_t news_start = news.Lo, news_highest = news.Hi, startn = news.Total;
    Print("There are %u Fido messages still in the box\n", startm);
    Print("There are %u USENET messages to add to the pile\n", startn);
    Print("MSGS:  Lo(%u) Hi(%u) Total (%u)\n", msg_start, msg_highest, startm);
    Print("NEWS:  Lo(%u) Hi(%u) Total (%u)\n", news_start, news_highest, startn);
}

// Tries every article number from news Lo to Hi, passing over whole each
// run of more than kGapMax numbers that the census found no article in,
// until after says to stop. Returns false when the run must end; *j is then,
// and otherwise, the number the next message gets. Messages still in the
// batch afterwards are for Finish to name. Output is held meanwhile.
bool TransferAll(GateRecord *run, const Census &msgs, const Census &news, const GateHooks *hooks, uint64_t *j) {
    // New messages take the letter case of the extension of the area's
    // highest message, so that tossers that see only ".msg" find them.
    const char *empty = hooks != nullptr && hooks->empty_ext != nullptr ? hooks->empty_ext : "MSG";
    const char *ext = msgs.Total > 0 && msgs.hi_ext[0] != '\0' ? msgs.hi_ext : empty;
    *j = uint64_t{msgs.Hi} + 1;
    MessageBatch *batch = &run->batch;
    OpenBatch(batch, run->ToDirectory, run->ToArea, ext, *j);
    batch->taken = &run->taken;
    batch->shown = &run->shown;
    // The lines of a run are its record: each article's are held until the
    // messages up to it are named, and only those of messages that were
    // named are handed on, whatever standard output is.
    HoldOutput(true);
    if (hooks != nullptr) {
        batch->named = hooks->named;
        batch->published = hooks->published;
        batch->context = hooks->context;
    }
    // 64 bits, so that i passes a Hi of 4294967295 instead of wrapping.
    uint64_t i = news.Lo;
    while (i <= news.Hi) {
        uint64_t end = GapEnd(&run->blocks, static_cast<uint32_t>(i));
        if (end > uint64_t{news.Hi} + 1) end = uint64_t{news.Hi} + 1;
        uint64_t last = end - i > kGapMax ? end - 1 : i;
        Transfer done = TransferArticle(&run->transfer, run->FromDirectory, run->ToDirectory, run->ToArea,
                                        static_cast<uint32_t>(i), static_cast<uint32_t>(last), j, batch);
        if (done == kFatal || !SettleOutput(batch)) return false;
        uint64_t next = done == kMissing ? last + 1 : i + 1;
        if (hooks != nullptr && hooks->after != nullptr &&
            !hooks->after(hooks->context, static_cast<uint32_t>(i), static_cast<uint32_t>(next - 1), done)) {
            break;
        }
        i = next;
    }
    return true;
}

// The end of a complete run: the mark file staged, one flush for the data
// of the last messages and of the mark file, the messages named, one flush
// for their names, the mark file in place of the old one, then one flush
// for its name. The mark never names messages whose names a power loss could
// still take. Returns the exit status.
int Finish(GateRecord *run, uint64_t j) {
    const char *ToArea = run->ToArea;
    TempFile mark;
    HostFailure unstaged = {}, why = {};
    bool staged = StageHighWater(ToArea, j, &mark, &unstaged);
    if (!PublishBatch(&run->batch)) {
        if (staged) DiscardTemp(mark, ToArea);
        return 1;
    }
    if (!SyncDirectory(ToArea, &why)) {
        if (staged) DiscardTemp(mark, ToArea);
        return AreaError(run, why);
    }
    if (!staged || !PublishHighWater(mark, run->ToDirectory, ToArea, &why)) {
        HighWaterError(run->ToDirectory, staged ? why : unstaged);
        return 1;
    }
    if (!SyncDirectory(ToArea, &why)) return AreaError(run, why);
    return 0;
}

}  // namespace

int GateRun(GateRecord *run, const char *from_arg, const char *to_arg, bool area_locked, const GateHooks *hooks) {
    // The message area first, then the news directory; nothing is written
    // until both have been read.
    if (hooks != nullptr) {
        ShowDirectoriesAs(&run->shown, from_arg, hooks->from_shown, to_arg, hooks->to_shown);
    } else {
        ShowDirectoriesAs(&run->shown, nullptr, nullptr, nullptr, nullptr);
    }
    StartTransfer(&run->transfer, hooks != nullptr && hooks->batch_articles, hooks != nullptr ? hooks->attr : 0,
                  &run->shown);
    if (!TakeDirectory(run->ToDirectory, to_arg)) return TooLong(to_arg);
    DosPath(run->ToArea, run->ToDirectory, nullptr);
    HostFailure why = {};
    int lock = area_locked ? 0 : LockDirectory(run->ToArea, &why);
    if (lock < 0) return ReadError(run, run->ToArea, why);
    if (lock > 0) {
        char shown[kShownMax];
        Print("\nError: %s is in use\n", Shown(&run->shown, run->ToArea, shown));
        Explain(run->ToArea, why);
        return 1;
    }
    // The news directory's scan starts from the name the area's left, as
    // the scans of a DOS run share one search record.
    std::memset(&run->last, 0, sizeof run->last);
    Census msgs = ScanNumbered(run->ToArea, "*.MSG", &run->last, nullptr, &run->taken);
    if (msgs.failed) return ReadError(run, run->ToArea, msgs.failure);

    if (!TakeDirectory(run->FromDirectory, from_arg)) return TooLong(from_arg);
    DosPath(run->FromArea, run->FromDirectory, nullptr);
    Census news = ScanNumbered(run->FromArea, "*.", &run->last, &run->blocks);
    if (news.failed) return ReadError(run, run->FromArea, news.failure);

    PrintReport(msgs, news);
    uint64_t j;
    bool whole = TransferAll(run, msgs, news, hooks, &j);
    int status = whole ? Finish(run, j) : 1;
    HoldOutput(false);
    return status;
}
