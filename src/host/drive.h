// The drives the DOS paths are read through: a host directory split into
// the drive's root and the directory named below it.
#ifndef PELTRAKE_DRIVE_H
#define PELTRAKE_DRIVE_H

#include <cstddef>

#include "platform/platform.h"

// Makes drive letter (drivemap.h's kDriveLetters) the parent of the host
// directory host_dir, resolved to an absolute path, and writes into dos_dir
// (n bytes) the directory that names host_dir on it: "NAME" on drive C, the
// drive of a DOS path that names none, "X:\NAME" on drive X. False when
// host_dir cannot be resolved (*f says why), is a root, or does not fit.
bool MapParentAsDrive(char letter, const char *host_dir, char *dos_dir, std::size_t n, HostFailure *f);

#endif
