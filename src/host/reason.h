// The system's reason beside the program's lines: one line on standard
// error, "PROGRAM: HOSTPATH: REASON", for the last host call that failed
// (platform.h keeps it). HOSTPATH is the host path of the DOS path the call
// was given, "standard output" for standard output's own calls, or, when
// the drive itself cannot be reached, that drive's host directory:
// "PROGRAM: HOSTDIR (drive C): REASON". Each failure is told once: nothing
// is written when no call has failed since the last such line.
#ifndef PELTRAKE_REASON_H
#define PELTRAKE_REASON_H

#include <cstddef>

// A host path as the user gave it (a command-line argument), told as it is.
struct HostName {
    const char *path;
};

// Writes the line for the DOS path path (null: standard output).
void PrintReason(const char *program, const char *path);

// The line PrintReason would write, into out (n bytes, cut to fit, ending
// in NUL); returns its length, 0 when there is nothing to tell. Told once,
// as there. For a HostName, "PROGRAM: HOST_PATH: REASON" with the path as
// given and no look at any drive.
std::size_t ReasonLine(const char *program, const char *path, char *out, std::size_t n);
std::size_t ReasonLine(const char *program, HostName host_path, char *out, std::size_t n);

#endif
