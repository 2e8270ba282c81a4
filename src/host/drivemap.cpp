#include "host/drivemap.h"

#include <cstdlib>
#include <cstring>

namespace {

const int kDrives = sizeof kDriveLetters - 1;

// A drive: mapped or not, and its root as the host keeps it; where that
// cannot be made, what it was given and why (usable false). Every DOS path
// of a run is read through these, so they live as long as the process.
struct Drive {
    bool mapped;
    bool usable;
    char root[kHostPathText];
    HostFailure why;
};
Drive drives[kDrives];

// The drive of letter (either case); -1 for none.
int DriveOf(char letter) {
    const char *at = letter == '\0' ? nullptr : std::strchr(kDriveLetters, letter & ~0x20);
    return at == nullptr ? -1 : static_cast<int>(at - kDriveLetters);
}

void Map(int drive, const char *host_dir) {
    Drive &d = drives[drive];
    d.mapped = true;
    d.usable = DriveRootPath(host_dir, d.root, sizeof d.root, &d.why);
    if (!d.usable) {
        // Shown as it was given.
        std::size_t n = std::strlen(host_dir);
        if (n >= sizeof d.root) n = sizeof d.root - 1;
        std::memcpy(d.root, host_dir, n);
        d.root[n] = '\0';
    }
}

// Drive C is read from PELTRAKE_DRIVE_C when first needed.
const Drive &DriveAt(int drive) {
    if (drive == 0 && !drives[0].mapped) {
        const char *env = std::getenv("PELTRAKE_DRIVE_C");
        Map(0, env == nullptr || env[0] == '\0' ? DefaultDriveC() : env);
    }
    return drives[drive];
}

// The drive a DOS path is on: the one it names, when that is drive C or
// mapped (so that "d:" begins a name like any other on a drive never
// mapped), else drive C; *rest is what follows the drive.
int DriveOfPath(const char *dos, const char **rest) {
    int drive = dos[0] != '\0' && dos[1] == ':' ? DriveOf(dos[0]) : -1;
    if (drive > 0 && !drives[drive].mapped) drive = -1;
    *rest = drive >= 0 ? dos + 2 : dos;
    return drive >= 0 ? drive : 0;
}

}  // namespace

bool SetDrive(char letter, const char *host_dir, HostFailure *f) {
    int drive = DriveOf(letter);
    if (drive < 0) {
        PathRefused(kNoSuchDrive, f);
        return false;
    }
    Map(drive, host_dir);
    if (!drives[drive].usable && f != nullptr) *f = drives[drive].why;
    return drives[drive].usable;
}

bool HostPathOf(const char *dos, char *out, std::size_t n, HostFailure *f) {
    const Drive &d = DriveAt(DriveOfPath(dos, &dos));
    if (!d.usable) {
        if (f != nullptr) *f = d.why;
        return false;
    }
    const char sep = PathSeparator();
    std::size_t len = std::strlen(d.root);
    if (len >= n) {
        PathRefused(kPathTooLong, f);
        return false;
    }
    std::memcpy(out, d.root, len);
    for (; *dos != '\0'; ++dos) {
        char c = *dos == '\\' || *dos == '/' ? sep : *dos;
        if (c == sep && len > 0 && out[len - 1] == sep) continue;
        if (len + 1 >= n) {
            PathRefused(kPathTooLong, f);
            return false;
        }
        out[len++] = c;
    }
    out[len] = '\0';
    return true;
}

bool DriveReached(const char *path, HostFailure *f, char *letter, char *root, std::size_t n) {
    int drive = DriveOfPath(path, &path);
    const Drive &d = DriveAt(drive);
    HostFailure why = d.why;
    if (d.usable && HostDirectoryReached(d.root, &why)) return true;
    *f = why;
    *letter = kDriveLetters[drive];
    std::size_t len = std::strlen(d.root);
    if (n == 0) return false;
    if (len >= n) len = n - 1;
    std::memcpy(root, d.root, len);
    root[len] = '\0';
    return false;
}

bool ShownPath(const char *path, char *out, std::size_t n) {
    char host[kHostPathText];
    return HostPathOf(path, host, sizeof host, nullptr) && HostShownPath(host, out, n);
}

void ForgetDrives() {
    for (Drive &d : drives) {
        d.mapped = false;
        d.usable = false;
        d.root[0] = '\0';
    }
}
