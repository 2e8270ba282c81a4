/*
 * Finds the count and the lowest and highest number of a directory's matching entries in one pass.
 * ScanNumbered steps FindFirst and FindNext through the global ffblk and turns each name into a
 * number with NameNumber; as the record is shared, two scans must not overlap.
 */
#include "census.h"

#include <cstring>

struct ffblk ffblk;

uint32_t NameNumber(const char *name) {
    while (*name == ' ' || (*name >= '\t' && *name <= '\r')) ++name;
    bool negative = false;
    if (*name == '+' || *name == '-') negative = *name++ == '-';
    uint64_t n = 0;
    for (; *name >= '0' && *name <= '9'; ++name) {
        n = n * 10 + static_cast<uint64_t>(*name - '0');
        if (n > UINT32_MAX) return 0;
    }
    if (negative) return 0;
    return static_cast<uint32_t>(n);
}

namespace {

void TakeExtension(const char *name, char *ext) {
    const char *dot = std::strrchr(name, '.');
    ext[0] = '\0';
    if (dot == nullptr || std::strlen(dot + 1) != 3) return;
    std::memcpy(ext, dot + 1, 4);
}

}  // namespace

Census ScanNumbered(const char *dir, const char *pattern) {
    Census c;
    c.Total = 0;
    c.failed = false;
    int done = FindFirst(dir, pattern, &ffblk);
    uint32_t n = NameNumber(ffblk.ff_name);
    c.Hi = c.Lo = n;
    TakeExtension(ffblk.ff_name, c.hi_ext);
    while (done == kFound) {
        ++c.Total;
        n = NameNumber(ffblk.ff_name);
        // Strictly greater, so of two names with the same number, such as 7.MSG and 07.msg, the
        // one listed first gives hi_ext.
        if (n > c.Hi) {
            c.Hi = n;
            TakeExtension(ffblk.ff_name, c.hi_ext);
        }
        if (n < c.Lo) c.Lo = n;
        done = FindNext(&ffblk);
    }
    c.failed = done == kSearchFailed;
    return c;
}
