// The host's calls of platform.h that take paths, by the DOS paths the
// program works with (drivemap.h): each maps its paths to host paths and
// makes the host's call, and working files take the program's names
// (working.h). Results and failures as the host call's of the same name
// (platform.h's Host... call); a DOS path without a host path fails as the
// call does, *f saying why. Include this, not platform.h, for these calls.
#ifndef PELTRAKE_FILES_H
#define PELTRAKE_FILES_H

#include "platform/platform.h"

int FindFirst(const char *dir, struct ffblk *blk, int want, HostFailure *f);
int LockDirectory(const char *dir, HostFailure *f);
int OpenRead(const char *path, long long *size, HostFailure *f);
int LinkFile(const char *from, const char *path, HostFailure *f);
int OpenAppend(const char *path, HostFailure *f);
bool SyncNames(const char *dir, HostFailure *f);
bool RemoveFile(const char *path, HostFailure *f);
int PathKind(const char *path, HostFailure *f);
bool MakeDirectory(const char *path, HostFailure *f);
bool RemoveDirectory(const char *path, HostFailure *f);
bool RenameFile(const char *from, const char *to, HostFailure *f);
bool SyncDirectory(const char *dir, HostFailure *f);

// The working files of directory dir, named as working.h says. The first
// named one made in a directory sweeps what a killed run left there; the
// flushes are told whether named ones were made. ReadyTemps counts the
// batch in *batch (the caller's, all zero before, outliving the batch).
bool CreateTemp(const char *dir, TempFile *temp, HostFailure *f);
bool PublishTemp(TempFile temp, const char *dir, const char *path, bool replace, HostFailure *f);
bool NameFree(const char *path, HostFailure *f);
void DiscardTemp(TempFile temp, const char *dir);
bool SyncTemps(const char *dir, HostFailure *f);
bool ReadyTemps(const char *dir, TempFile *temp, int n, TempBatch *batch, HostFailure *f);

#endif
