#include "highwater.h"

#include <cstdio>

#include "platform/platform.h"
#include "textfile.h"
#include "transfer.h"

void MarkValues(uint32_t j, int *first, int *second) {
    uint32_t low = j & 0xFFFF;
    *first = static_cast<int>(low & 15);
    *second = static_cast<int>(((low * 240) % 65536) / 15) & 0xFF;
}

int WriteHighWater(const char *ToDirectory, uint32_t j) {
    char ToArea[kPathMax], ToFile[kPathMax];
    DosPath(ToArea, ToDirectory, nullptr);
    DosPath(ToFile, ToDirectory, "hi_water.mrk");
    int first, second;
    MarkValues(j, &first, &second);

    TempFile h;
    bool ok = CreateTemp(ToArea, &h);
    if (ok) {
        static TextOut t;
        OpenTextOut(&t, h.handle);
        WriteByte(&t, first);
        WriteByte(&t, second);
        if (FlushTextOut(&t)) {
            ok = PublishTemp(h, ToArea, ToFile, true);
        } else {
            DiscardTemp(h, ToArea);
            ok = false;
        }
    }
    if (!ok) {
        std::printf("\nError writing to hi_water.mrk\n");
        return 1;
    }
    return 0;
}
