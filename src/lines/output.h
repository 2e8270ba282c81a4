// The program's lines on standard output, with the system's reasons beside
// them on standard error. All text for standard output goes through here, so
// that a failed write is noticed wherever it happens: its reason is told on
// standard error once, nothing more is written to standard output, and the
// run ends with status 1 (EndOutput).
#ifndef PELTRAKE_OUTPUT_H
#define PELTRAKE_OUTPUT_H

#include <cstddef>
#include <string>

#include "platform/platform.h"

// Names the program in the reason lines ("peltrake" unless set).
void SetProgramName(const char *name);

// From now on, until called with null, text for standard output is appended
// to *into instead, and the reason lines of Explain to *reasons (a run whose
// lines are shown only when it fails).
void CaptureOutput(std::string *into, std::string *reasons);

// Writes n bytes of text to standard output, through its buffer.
void PrintText(const char *text, std::size_t n);

// Writes text formatted as printf does, whole; a text of kPrintMax bytes or
// more is formatted a second time, into room of its size.
const std::size_t kPrintMax = 4096;
void Print(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Hands what is buffered on to standard output.
void FlushOutput();

// While on, text for standard output and the reason lines of Explain are
// kept here, in their order, instead of being handed on (the lines of
// messages not named yet). Turning it off hands on all that is kept.
void HoldOutput(bool on);

// How many bytes are kept: a place in what is kept, for ReleaseOutput.
std::size_t HeldOutput();

// Hands on, in order, what was kept before place upto (a HeldOutput value),
// standard output flushed before each reason line and at the end, and drops
// what was kept after it. Holding goes on.
void ReleaseOutput(std::size_t upto);

// Beside an error or warning line about path (a DOS path): hands the line
// on (or, while output is held, keeps the reason after it), then writes
// "PROGRAM: HOSTPATH: REASON" on standard error with the reason of f, the
// failure of the host call given path (nothing when f says none).
void Explain(const char *path, const HostFailure &f);

// Flushes and closes standard output. Returns false when any text for it
// could not be written.
bool EndOutput();

#endif
