// peltrake FromDirectory ToDirectory: gates the articles of a news directory
// into a FidoNet message area. The order of a run is all here.
#include <cstdio>
#include <cstring>

#include "census.h"
#include "highwater.h"
#include "platform/platform.h"
#include "transfer.h"

namespace {

// Copies a directory argument; false when it is too long to be one.
bool TakeDirectory(char *out, const char *arg) {
    std::size_t n = std::strlen(arg);
    if (n >= kDirMax) return false;
    std::memcpy(out, arg, n + 1);
    return true;
}

int ReadError(const char *arg) {
    std::printf("\nError reading directory c:\\%s\n", arg);
    return 1;
}

void PrintReport(const Census &msgs, const Census &news) {
    uint32_t msg_start = msgs.Lo, msg_highest = msgs.Hi, startm = msgs.Total;
    uint32_t news_start = news.Lo, news_highest = news.Hi, startn = news.Total;
    std::printf("There are %u Fido messages still in the box\n", startm);
    std::printf("There are %u USENET messages to add to the pile\n", startn);
    std::printf("MSGS:  Lo(%u) Hi(%u) Total (%u)\n", msg_start, msg_highest, startm);
    std::printf("NEWS:  Lo(%u) Hi(%u) Total (%u)\n", news_start, news_highest, startn);
}

// Tries every article number from news Lo to Hi. Returns false when the run
// must end; *j is then, and otherwise, the number the next message gets.
bool TransferAll(const char *FromDirectory, const char *ToDirectory, const Census &msgs,
                 const Census &news, uint32_t *j) {
    // New messages take the letter case of the extension of the area's
    // highest message, so that tossers that see only ".msg" find them.
    const char *ext = msgs.Total > 0 && msgs.hi_ext[0] != '\0' ? msgs.hi_ext : "MSG";
    *j = msgs.Hi == UINT32_MAX ? msgs.Hi : msgs.Hi + 1;
    // i is compared with Hi for equality, so that a Hi of 4294967295 ends
    // the loop instead of wrapping it.
    for (uint32_t i = news.Lo; news.Lo <= news.Hi; ++i) {
        if (TransferArticle(FromDirectory, ToDirectory, ext, i, j) == kFatal) return false;
        if (i == news.Hi) break;
    }
    return true;
}

// The end of a complete run: the messages onto stable storage, then the
// mark file, then that too. Returns the exit status.
int Finish(const char *ToDirectory, const char *ToArea, uint32_t j) {
    if (!SyncDirectory(ToArea)) {
        std::printf("\nError writing to %s\n", ToArea);
        return 1;
    }
    int status = WriteHighWater(ToDirectory, j);
    if (status == 0 && !SyncDirectory(ToArea)) {
        std::printf("\nError writing to hi_water.mrk\n");
        status = 1;
    }
    return status;
}

// Everything after the command line; returns the exit status.
int Run(const char *from_arg, const char *to_arg) {
    static char FromDirectory[kDirMax], ToDirectory[kDirMax];
    static char FromArea[kPathMax], ToArea[kPathMax];

    // The message area first, then the news directory; nothing is written
    // until both have been read.
    if (!TakeDirectory(ToDirectory, to_arg)) return ReadError(to_arg);
    DosPath(ToArea, ToDirectory, nullptr);
    int lock = LockDirectory(ToArea);
    if (lock < 0) return ReadError(ToDirectory);
    if (lock > 0) {
        std::printf("\nError: %s is in use\n", ToArea);
        return 1;
    }
    Census msgs = ScanNumbered(ToArea, "*.MSG");
    if (msgs.failed) return ReadError(ToDirectory);

    if (!TakeDirectory(FromDirectory, from_arg)) return ReadError(from_arg);
    DosPath(FromArea, FromDirectory, nullptr);
    Census news = ScanNumbered(FromArea, "*.");
    if (news.failed) return ReadError(FromDirectory);

    PrintReport(msgs, news);
    uint32_t j;
    if (!TransferAll(FromDirectory, ToDirectory, msgs, news, &j)) return 1;
    return Finish(ToDirectory, ToArea, j);
}

}  // namespace

int main(int argc, char **argv) {
    SetTimeZone();
    int status;
    if (argc != 3) {
        std::printf("\nUsage: %s FromDirectory ToDirectory\n", argc > 0 ? argv[0] : "peltrake");
        status = 1;
    } else {
        status = Run(argv[1], argv[2]);
    }
    std::fflush(stdout);
    return status;
}
