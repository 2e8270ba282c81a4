// The mark file hi_water.mrk, written at the end of every complete run.
#ifndef PELTRAKE_HIGHWATER_H
#define PELTRAKE_HIGHWATER_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The two mark values for j (its low 16 bits): j AND 15, then
// ((j * 240) mod 65536) / 15, each kept to 8 bits.
void MarkValues(uint64_t j, int *first, int *second);

// The mark file's bytes for j, the two values as a text stream writes them
// (a value 10 as CR LF), into out (4 bytes of room). Returns how many.
std::size_t MarkBytes(uint64_t j, char *out);

// The mark file, "c:\" + ToDirectory + "\hi_water.mrk" in the area ToArea,
// is written in two steps, so that its data reaches stable storage in the
// same flush as the run's last messages and it replaces the old one whole
// only after that flush: a power loss leaves the old mark or the new one.

// Writes the mark file's bytes for j to a new working file of ToArea, *mark.
// False, with *f saying why, when it cannot (nothing is left behind then).
bool StageHighWater(const char *ToArea, uint64_t j, TempFile *mark, HostFailure *f);

// Once its data is on stable storage: the staged mark replaces the old mark
// file whole. False, with *f saying why, when it cannot (the working file
// is removed).
bool PublishHighWater(TempFile mark, const char *ToDirectory, const char *ToArea, HostFailure *f);

// Prints the mark file's error line, with the reason f beside it.
void HighWaterError(const char *ToDirectory, const HostFailure &f);

#endif
