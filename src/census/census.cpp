#include "census/census.h"

#include <cstring>

#include "format/decimal.h"
#include "host/files.h"
#include "host/names.h"

uint32_t NameNumber(const char *name) {
    while (*name == ' ' || (*name >= '\t' && *name <= '\r')) ++name;
    bool negative = false;
    if (*name == '+' || *name == '-') negative = *name++ == '-';
    uint64_t n;
    if (negative || ReadDecimal(name, name + std::strlen(name), UINT32_MAX, &n) == nullptr) return 0;
    return static_cast<uint32_t>(n);
}

namespace {

void TakeExtension(const char *name, char *ext) {
    const char *dot = std::strrchr(name, '.');
    ext[0] = '\0';
    if (dot == nullptr || std::strlen(dot + 1) != 3) return;
    std::memcpy(ext, dot + 1, 4);
}

// ASCII letters compared without case; the host's own compare may follow
// its locale.
bool SameIgnoringCase(const char *a, const char *b) {
    for (; *a != '\0' && *b != '\0'; ++a, ++b) {
        char x = *a >= 'a' && *a <= 'z' ? static_cast<char>(*a - 'a' + 'A') : *a;
        char y = *b >= 'a' && *b <= 'z' ? static_cast<char>(*b - 'a' + 'A') : *b;
        if (x != y) return false;
    }
    return *a == *b;
}

// Marks the number of an entry not counted whose name begins with a
// message number and a dot.
void NoteTaken(TakenNumbers *t, const char *name) {
    if (t == nullptr || *name < '1' || *name > '9') return;
    uint64_t n;
    const char *end = ReadDecimal(name, name + std::strlen(name), kLastMessage, &n);
    if (end != nullptr && *end == '.') t->bits[n / 64] |= uint64_t{1} << (n % 64);
}

// Moves the listing of blk on to an entry that counts, or to its end,
// noting in taken those passed over. ff_name is left as DOS leaves it: the
// last counted name (kept in last) when none is left.
int NextCounted(struct ffblk *blk, int done, const char *pattern, LastCounted *last, TakenNumbers *taken,
                HostFailure *f) {
    while (done == kFound && !Counts(*blk, pattern)) {
        NoteTaken(taken, blk->ff_name);
        done = FindNext(blk, f);
    }
    if (done == kFound) {
        std::memcpy(last->name, blk->ff_name, sizeof last->name);
    } else {
        std::memcpy(blk->ff_name, last->name, sizeof blk->ff_name);
    }
    return done;
}

void Note(NumberBlocks *b, uint32_t n) {
    uint32_t k = n >> 16;
    uint64_t bit = uint64_t{1} << (k % 64);
    if ((b->used[k / 64] & bit) == 0) {
        b->used[k / 64] |= bit;
        b->lo[k] = b->hi[k] = n;
    } else if (n < b->lo[k]) {
        b->lo[k] = n;
    } else if (n > b->hi[k]) {
        b->hi[k] = n;
    }
}

bool Used(const NumberBlocks *b, uint32_t k) { return (b->used[k / 64] >> (k % 64) & 1) != 0; }

}  // namespace

bool Counts(const struct ffblk &entry, const char *pattern) {
    if (!ListedFile(entry)) return false;
    if (pattern[0] != '*' || pattern[1] != '.') return false;
    const char *ext = pattern + 2;
    if (std::strpbrk(ext, "*?") != nullptr) return false;
    const char *dot = std::strrchr(entry.ff_name, '.');
    if (ext[0] == '\0') return dot == nullptr;
    return dot != nullptr && SameIgnoringCase(dot + 1, ext);
}

uint64_t GapEnd(const NumberBlocks *b, uint32_t i) {
    uint32_t k = i >> 16;
    // A number held in i's own block at or after i is less than 65,536 away.
    if (Used(b, k) && i <= b->hi[k]) return i;
    for (uint32_t m = k + 1; m < kBlocks; ++m) {
        if (b->used[m / 64] == 0) {
            m |= 63;  // the whole word is empty
            continue;
        }
        if (!Used(b, m)) continue;
        return b->lo[m] - i > kGapMax ? b->lo[m] : i;
    }
    const uint64_t none = uint64_t{1} << 32;
    return none - i > kGapMax ? none : i;
}

bool MaybeTaken(const TakenNumbers *t, uint64_t n) {
    return t != nullptr && n <= 65535 && (t->bits[n / 64] >> (n % 64) & 1) != 0;
}

Census ScanNumbered(const char *dir, const char *pattern, LastCounted *last, NumberBlocks *blocks,
                    TakenNumbers *taken) {
    if (blocks != nullptr) std::memset(blocks->used, 0, sizeof blocks->used);
    if (taken != nullptr) std::memset(taken->bits, 0, sizeof taken->bits);
    Census c;
    c.Total = 0;
    c.failed = false;
    c.failure.kind = kNoFailure;
    // A scan runs its listing to the end, which closes it: the record holds
    // nothing of the previous scan but the name, handed on in last.
    struct ffblk blk;
    std::memset(&blk, 0, sizeof blk);
    std::memcpy(blk.ff_name, last->name, sizeof blk.ff_name);
    int done = NextCounted(&blk, FindFirst(dir, &blk, kListKinds, &c.failure), pattern, last, taken, &c.failure);
    uint32_t n = NameNumber(blk.ff_name);
    c.Hi = c.Lo = n;
    TakeExtension(blk.ff_name, c.hi_ext);
    while (done == kFound) {
        ++c.Total;
        n = NameNumber(blk.ff_name);
        if (blocks != nullptr) Note(blocks, n);
        if (n > c.Hi) {
            c.Hi = n;
            TakeExtension(blk.ff_name, c.hi_ext);
        }
        if (n < c.Lo) c.Lo = n;
        done = NextCounted(&blk, FindNext(&blk, &c.failure), pattern, last, taken, &c.failure);
    }
    c.failed = done == kSearchFailed;
    return c;
}
