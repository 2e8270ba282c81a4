/*
 * Splits a resolved host directory at its last separator: "/srv/news" for drive D gives "D:\news"
 * and maps D to "/srv".
 */
#include "host/drive.h"

#include <cstdio>
#include <cstring>

#include "host/drivemap.h"

bool MapParentAsDrive(char letter, const char *host_dir, char *dos_dir, std::size_t n, HostFailure *f) {
    char full[kHostPathText];
    if (!HostFullPath(host_dir, full, sizeof full, f)) return false;
    char *sep = std::strrchr(full, PathSeparator());
    if (sep == nullptr || sep[1] == '\0') return false;
    bool on_c = (letter | 0x20) == 'c';
    const char *name = sep + 1;
    int len = on_c ? std::snprintf(dos_dir, n, "%s", name) : std::snprintf(dos_dir, n, "%c:\\%s", letter, name);
    // Checked before SetDrive, so a name that does not fit leaves the drive's mapping alone.
    if (len < 0 || static_cast<std::size_t>(len) >= n) return false;
    // A root keeps its separator ("/", "C:\").
    if (sep == full || sep[-1] == ':') {
        // Overwrites name's first byte, which dos_dir already holds.
        sep[1] = '\0';
    } else {
        *sep = '\0';
    }
    return SetDrive(letter, full, f);
}
