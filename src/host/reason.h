// The system's reason beside the program's lines: one line on standard
// error, "PROGRAM: HOSTPATH: REASON", for a host call that failed, from the
// failure the call returned (platform.h). HOSTPATH is the host path of the
// DOS path the call was given, "standard output" for standard output's own
// calls, or, when the drive itself cannot be reached, that drive's host
// directory: "PROGRAM: HOSTDIR (drive C): REASON". A failure of kind
// kNoFailure (nothing failed) has no line.
#ifndef PELTRAKE_REASON_H
#define PELTRAKE_REASON_H

#include <cstddef>

#include "platform/platform.h"

// A host path as the user gave it (a command-line argument), told as it is.
struct HostName {
    const char *path;
};

// A failure that says nothing failed, for a record to start from.
HostFailure NoFailure();

// Writes the line for the failure f of a call given the DOS path path
// (null: standard output).
void PrintReason(const char *program, const char *path, const HostFailure &f);

// The line PrintReason would write, into out (n bytes, cut to fit, ending
// in NUL); returns its length, 0 when there is nothing to tell. For a
// HostName, "PROGRAM: HOST_PATH: REASON" with the path as given and no look
// at any drive.
std::size_t ReasonLine(const char *program, const char *path, const HostFailure &f, char *out, std::size_t n);
std::size_t ReasonLine(const char *program, HostName host_path, const HostFailure &f, char *out, std::size_t n);

#endif
