#include "feed/swapped.h"

#include <cstring>

#include "format/decimal.h"
#include "host/drivemap.h"
#include "host/files.h"
#include "host/names.h"

namespace {

bool Digits(const char *s, const char *end) { return s != end && DigitsEnd(s, end) == end; }

// Whether the directory holds a stored message, N.MSG in any letter case.
bool HoldsMessageNames(const char *dir) {
    struct ffblk blk = {};
    const char *name = blk.ff_name;
    int done;
    for (done = FindFirst(dir, &blk, kListData, nullptr); done == kFound; done = FindNext(&blk, nullptr)) {
        if (!ListedFile(blk)) continue;
        std::size_t n = std::strlen(name);
        if (n > 4 && Digits(name, name + n - 4) && name[n - 4] == '.' &&
            (name[n - 3] | 0x20) == 'm' && (name[n - 2] | 0x20) == 's' && (name[n - 1] | 0x20) == 'g') {
            while (FindNext(&blk, nullptr) == kFound) {
            }
            return true;
        }
    }
    return false;
}

// Whether the directory holds files, every one named by a number only.
bool HoldsOnlyNumberNames(const char *dir) {
    struct ffblk blk = {};
    int done, files = 0;
    for (done = FindFirst(dir, &blk, kListData, nullptr); done == kFound; done = FindNext(&blk, nullptr)) {
        if (!ListedFile(blk)) continue;
        if (!Digits(blk.ff_name, blk.ff_name + std::strlen(blk.ff_name))) {
            while (FindNext(&blk, nullptr) == kFound) {
            }
            return false;
        }
        ++files;
    }
    return done == kNoMore && files > 0;
}

}  // namespace

Swapped LooksSwapped(const char *host_group, const char *host_area) {
    // Both directories as drives of their own, as they were given; what
    // fails here is not told, the guess is only left unmade.
    if (!SetDrive('D', host_group, nullptr) || !SetDrive('E', host_area, nullptr)) return kNotSwapped;
    if (PathKind("D:\\.peltrake-feed", nullptr) == kIsDirectory) return kGroupHoldsFeedState;
    if (HoldsMessageNames("D:")) return kGroupHoldsMessages;
    if (HoldsOnlyNumberNames("E:")) return kAreaHoldsNumbers;
    return kNotSwapped;
}
