#include "host/working.h"

#include <cstdio>
#include <cstring>

const WorkingNames kWorkingNames = {".peltrake.tmp", ".peltrake.", ".tmp"};

namespace {

// The directories swept so far in this process, and whether any named
// working file was made.
const int kSweptMax = 4;
char swept[kSweptMax][kHostPathText];
bool named_made = false;

// Whether name is a named working file's own name: head, digits, tail.
bool IsOwnName(const char *name) {
    std::size_t head = std::strlen(kWorkingNames.own_head);
    if (std::strncmp(name, kWorkingNames.own_head, head) != 0) return false;
    const char *p = name + head;
    if (*p < '0' || *p > '9') return false;
    while (*p >= '0' && *p <= '9') ++p;
    return std::strcmp(p, kWorkingNames.own_tail) == 0;
}

// Joins dir and name with the host's separator into out (n bytes).
bool InDirectory(const char *dir, const char *name, char *out, std::size_t n) {
    std::size_t len = std::strlen(dir);
    char sep[2] = {len > 0 && dir[len - 1] == PathSeparator() ? '\0' : PathSeparator(), '\0'};
    int made = std::snprintf(out, n, "%s%s%s", dir, sep, name);
    return made >= 0 && static_cast<std::size_t>(made) < n;
}

// Removes the leftovers of dir; the directory lock says no other run is
// using them.
void Sweep(const char *dir, int own) {
    char mine[32], path[kHostPathText];
    std::snprintf(mine, sizeof mine, "%s%d%s", kWorkingNames.own_head, own, kWorkingNames.own_tail);
    struct ffblk blk = {};
    for (int done = HostFindFirst(dir, &blk, kListKinds, nullptr); done == kFound; done = FindNext(&blk, nullptr)) {
        if (!IsOwnName(blk.ff_name) || std::strcmp(blk.ff_name, mine) == 0) continue;
        if (InDirectory(dir, blk.ff_name, path, sizeof path)) HostRemoveFile(path, nullptr);
    }
}

}  // namespace

void SweepWorkingOnce(const char *dir, int own) {
    named_made = true;
    int k = 0;
    for (; k < kSweptMax && swept[k][0] != '\0'; ++k) {
        if (std::strcmp(swept[k], dir) == 0) return;
    }
    if (k == kSweptMax || std::strlen(dir) >= sizeof swept[k]) return;
    Sweep(dir, own);
    std::memcpy(swept[k], dir, std::strlen(dir) + 1);
}

bool NamedWorkingMade() { return named_made; }

void ForgetSwept() {
    for (auto &s : swept) s[0] = '\0';
    named_made = false;
}
