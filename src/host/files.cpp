#include "host/files.h"

#include "host/drivemap.h"
#include "host/working.h"

namespace {

// A DOS path's host path, in room of its own.
struct Host {
    char path[kHostPathText];
};

bool Of(const char *dos, Host *h, HostFailure *f) { return HostPathOf(dos, h->path, sizeof h->path, f); }

}  // namespace

int FindFirst(const char *dir, struct ffblk *blk, int want, HostFailure *f) {
    Host h;
    return Of(dir, &h, f) ? HostFindFirst(h.path, blk, want, f) : kSearchFailed;
}

int LockDirectory(const char *dir, HostFailure *f) {
    Host h;
    return Of(dir, &h, f) ? HostLockDirectory(h.path, f) : -1;
}

int OpenRead(const char *path, long long *size, HostFailure *f) {
    Host h;
    return Of(path, &h, f) ? HostOpenRead(h.path, size, f) : -1;
}

int LinkFile(const char *from, const char *path, HostFailure *f) {
    Host a, b;
    return Of(from, &a, f) && Of(path, &b, f) ? HostLinkFile(a.path, b.path, f) : kLinkFailed;
}

int OpenAppend(const char *path, HostFailure *f) {
    Host h;
    return Of(path, &h, f) ? HostOpenAppend(h.path, f) : -1;
}

bool SyncNames(const char *dir, HostFailure *f) {
    Host h;
    if (!Of(dir, &h, f)) return false;
    // Where working files are named (FAT), a renamed file's entry, its size
    // and first cluster, is written out with the file's own metadata, which
    // a flush of the directory alone leaves behind: the whole file system
    // then, as a batch's names are.
    if (NamedWorkingMade()) return HostSyncDirectory(h.path, true, f);
    return HostSyncNames(h.path, f);
}

bool RemoveFile(const char *path, HostFailure *f) {
    Host h;
    return Of(path, &h, f) && HostRemoveFile(h.path, f);
}

int PathKind(const char *path, HostFailure *f) {
    Host h;
    return Of(path, &h, f) ? HostPathKind(h.path, f) : kKindUnknown;
}

bool MakeDirectory(const char *path, HostFailure *f) {
    Host h;
    return Of(path, &h, f) && HostMakeDirectory(h.path, f);
}

bool RemoveDirectory(const char *path, HostFailure *f) {
    Host h;
    return Of(path, &h, f) && HostRemoveDirectory(h.path, f);
}

bool RenameFile(const char *from, const char *to, HostFailure *f) {
    Host a, b;
    return Of(from, &a, f) && Of(to, &b, f) && HostRenameFile(a.path, b.path, f);
}

bool SyncDirectory(const char *dir, HostFailure *f) {
    Host h;
    return Of(dir, &h, f) && HostSyncDirectory(h.path, NamedWorkingMade(), f);
}

bool CreateTemp(const char *dir, TempFile *temp, HostFailure *f) {
    Host h;
    if (!Of(dir, &h, f) || !HostCreateTemp(h.path, kWorkingNames, temp, f)) return false;
    if (temp->named) SweepWorkingOnce(h.path, temp->handle);
    return true;
}

bool PublishTemp(TempFile temp, const char *dir, const char *path, bool replace, HostFailure *f) {
    Host d, p;
    if (Of(dir, &d, f) && Of(path, &p, f)) return HostPublishTemp(temp, d.path, kWorkingNames, p.path, replace, f);
    DiscardTemp(temp, dir);
    return false;
}

bool NameFree(const char *path, HostFailure *f) {
    // A path that cannot be looked at counts as free: the naming meets the
    // same obstacle.
    Host h;
    return !Of(path, &h, nullptr) || HostNameFree(h.path, f);
}

void DiscardTemp(TempFile temp, const char *dir) {
    Host h;
    // Without the directory's host path the handle is still let go.
    if (!Of(dir, &h, nullptr)) h.path[0] = '\0';
    HostDiscardTemp(temp, h.path, kWorkingNames);
}

bool SyncTemps(const char *dir, HostFailure *f) {
    Host h;
    return Of(dir, &h, f) && HostSyncTemps(h.path, NamedWorkingMade(), f);
}

bool ReadyTemps(const char *dir, TempFile *temp, int n, TempBatch *batch, HostFailure *f) {
    Host h;
    return Of(dir, &h, f) && HostReadyTemps(h.path, temp, n, batch, f);
}
