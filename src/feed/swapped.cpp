#include "feed/swapped.h"

#include <cstring>
#include <string>

#include "format/decimal.h"
#include "platform/platform.h"

namespace {

bool Digits(const char *s, const char *end) { return s != end && DigitsEnd(s, end) == end; }

// Whether the directory holds a stored message, N.MSG in any letter case.
bool HoldsMessageNames(const char *dir) {
    HostEntry e;
    int done;
    for (done = ListFirst(dir, &e); done == kFound; done = ListNext(&e)) {
        std::size_t n = std::strlen(e.name);
        if (n > 4 && Digits(e.name, e.name + n - 4) && e.name[n - 4] == '.' &&
            (e.name[n - 3] | 0x20) == 'm' && (e.name[n - 2] | 0x20) == 's' && (e.name[n - 1] | 0x20) == 'g') {
            while (ListNext(&e) == kFound) {
            }
            return true;
        }
    }
    return false;
}

// Whether the directory holds files, every one named by a number only.
bool HoldsOnlyNumberNames(const char *dir) {
    HostEntry e;
    int done, files = 0;
    for (done = ListFirst(dir, &e); done == kFound; done = ListNext(&e)) {
        if (!Digits(e.name, e.name + std::strlen(e.name))) {
            while (ListNext(&e) == kFound) {
            }
            return false;
        }
        ++files;
    }
    return done == kNoMore && files > 0;
}

}  // namespace

Swapped LooksSwapped(const char *host_group, const char *host_area) {
    std::string feed = std::string(host_group) + PathSeparator() + ".peltrake-feed";
    if (HostPathKind(feed.c_str()) == kIsDirectory) return kGroupHoldsFeedState;
    if (HoldsMessageNames(host_group)) return kGroupHoldsMessages;
    if (HoldsOnlyNumberNames(host_area)) return kAreaHoldsNumbers;
    return kNotSwapped;
}
