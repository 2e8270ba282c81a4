/*
 * Turns the number the next message would get into two mark values, stages them in a working file,
 * and later publishes that file under its final name. The caller flushes between the two steps.
 */
#include "run/highwater.h"

#include "format/dospath.h"
#include "format/textfile.h"
#include "lines/output.h"
#include "host/files.h"

void MarkValues(uint64_t j, int *first, int *second) {
    // For j = 300, first is 12; 72000 mod 65536 is 6464, divided by 15 gives 430, kept as 174.
    uint32_t low = static_cast<uint32_t>(j & 0xFFFF);
    *first = static_cast<int>(low & 15);
    *second = static_cast<int>(((low * 240) % 65536) / 15) & 0xFF;
}

std::size_t MarkBytes(uint64_t j, char *out) {
    int first, second;
    MarkValues(j, &first, &second);
    std::size_t n = TextByte(first, out);
    return n + TextByte(second, out + n);
}

bool StageHighWater(const char *ToArea, uint64_t j, TempFile *mark, HostFailure *f) {
    char bytes[4];
    std::size_t n = MarkBytes(j, bytes);
    if (!CreateTemp(ToArea, mark, f)) return false;
    if (WriteFile(mark->handle, bytes, n, f)) return true;
    // The caller discards only a mark that was staged, so a failed write must clean up here.
    DiscardTemp(*mark, ToArea);
    return false;
}

bool PublishHighWater(TempFile mark, const char *ToDirectory, const char *ToArea, HostFailure *f) {
    char ToFile[kPathMax];
    DosPath(ToFile, ToDirectory, "hi_water.mrk");
    // True lets the mark replace an existing file; messages are published with false.
    return PublishTemp(mark, ToArea, ToFile, true, f);
}

void HighWaterError(const char *ToDirectory, const HostFailure &f) {
    char ToFile[kPathMax];
    DosPath(ToFile, ToDirectory, "hi_water.mrk");
    Print("\nError writing to hi_water.mrk\n");
    Explain(ToFile, f);
}
