// The DOS drives the program's paths are read through: which drive maps to
// which host directory, and the host path of a DOS path. A DOS path is
// "X:\..." on drive X, or without a drive (or with a drive never mapped) on
// drive C. Drive C is the directory PELTRAKE_DRIVE_C names, or the host's
// root where it names none, until SetDrive maps it; after the drive both
// "\" and "/" separate the path's components.
#ifndef PELTRAKE_DRIVEMAP_H
#define PELTRAKE_DRIVEMAP_H

#include <cstddef>

#include "platform/platform.h"

// The drives there are: C, and those a feed maps besides.
const char kDriveLetters[] = "CDEF";

// Maps the DOS drive letter (one of kDriveLetters, either case) to the host
// directory host_dir (as the user gives it, or resolved); a later call for
// the same letter maps it anew. False, *f saying why, when the letter is
// none of these or host_dir cannot be a drive's root on this host (the
// drive is then mapped to nothing usable).
bool SetDrive(char letter, const char *host_dir, HostFailure *f);

// The host path of the DOS path dos, into out (n bytes): the drive's root
// and what follows the drive, each "\" and "/" the host's separator and no
// two in a row. False, *f saying why, when the drive has no usable root or
// the path does not fit.
bool HostPathOf(const char *dos, char *out, std::size_t n, HostFailure *f);

// Whether the root of the drive the DOS path path is on can be reached;
// when not, the failure why in *f, the drive's letter (upper case) in
// *letter and its host directory as a user writes it in root (n bytes).
bool DriveReached(const char *path, HostFailure *f, char *letter, char *root, std::size_t n);

// The host path of the DOS path path as a user writes it, into out (n
// bytes); false when it has none or it does not fit.
bool ShownPath(const char *path, char *out, std::size_t n);

// Forgets every drive mapped, as a new process starts without them (for a
// test host that runs the programs one after another in one process).
void ForgetDrives();

#endif
