// The working files' names and the sweep of those a killed run left: a
// named working file is made as ".peltrake.tmp" and then named after its
// handle, ".peltrake.N.tmp", so that several can be open at once; the
// census counts none of them (names.h).
#ifndef PELTRAKE_WORKING_H
#define PELTRAKE_WORKING_H

#include "platform/platform.h"

// The names platform.h's working-file calls are given.
extern const WorkingNames kWorkingNames;

// The first time a named working file (handle own) is made in the host
// directory dir in this process, removes the named working files a killed
// run left there, all but own's; never again, since this run's own may be
// open by then. (A run works in a few directories at most; past four none
// is swept.) What cannot be removed stays, untold.
void SweepWorkingOnce(const char *dir, int own);

// Whether a named working file was made in this process (SweepWorkingOnce
// was called), which the host's flushes are told.
bool NamedWorkingMade();

// Forgets which directories were swept and that named working files were
// made, as a new process starts (for a test host that runs the programs one
// after another in one process).
void ForgetSwept();

#endif
