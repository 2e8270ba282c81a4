/*
 * Computes a two-value mark from a message number and replaces the mark file through a temporary
 * file, so a failure while the new bytes are written or synced leaves the old mark untouched.
 */
#include "highwater.h"

#include "output.h"
#include "platform/platform.h"
#include "textfile.h"
#include "transfer.h"

void MarkValues(uint64_t j, int *first, int *second) {
    // For j = 300 the first value is 300 & 15 = 12; the second is 72000 % 65536 = 6464, then 6464
    // / 15 = 430, kept to 8 bits as 174.
    uint32_t low = static_cast<uint32_t>(j & 0xFFFF);
    *first = static_cast<int>(low & 15);
    *second = static_cast<int>(((low * 240) % 65536) / 15) & 0xFF;
}

std::size_t MarkBytes(uint64_t j, char *out) {
    int first, second;
    MarkValues(j, &first, &second);
    std::size_t n = TextByte(first, out);
    // The first value may take two bytes: j = 10 gives CR LF and then 160, three bytes in all.
    return n + TextByte(second, out + n);
}

int WriteHighWater(const char *ToDirectory, const char *ToArea, uint64_t j) {
    char ToFile[kPathMax];
    DosPath(ToFile, ToDirectory, "hi_water.mrk");
    char bytes[4];
    std::size_t n = MarkBytes(j, bytes);

    TempFile h;
    bool ok = CreateTemp(ToArea, &h);
    if (ok) {
        // Its data on stable storage before it replaces the old mark, so
        // that a power loss leaves one or the other whole.
        if (WriteFile(h.handle, bytes, n) && SyncTemps(ToArea)) {
            ok = PublishTemp(h, ToArea, ToFile, true);
        } else {
            DiscardTemp(h, ToArea);
            ok = false;
        }
    }
    if (!ok) {
        Print("\nError writing to hi_water.mrk\n");
        Explain(ToFile);
        return 1;
    }
    return 0;
}
