// The mark file hi_water.mrk, written at the end of every complete run.
#ifndef PELTRAKE_HIGHWATER_H
#define PELTRAKE_HIGHWATER_H

#include <cstddef>
#include <cstdint>

// The two mark values for j (its low 16 bits): j AND 15, then
// ((j * 240) mod 65536) / 15, each kept to 8 bits.
void MarkValues(uint64_t j, int *first, int *second);

// The mark file's bytes for j, the two values as a text stream writes them
// (a value 10 as CR LF), into out (4 bytes of room). Returns how many.
std::size_t MarkBytes(uint64_t j, char *out);

// Writes ToArea's mark file, "c:\" + ToDirectory + "\hi_water.mrk", for j,
// replacing any earlier one whole once its own data is on stable storage.
// Returns the exit status: 0, or 1 after printing the error line.
int WriteHighWater(const char *ToDirectory, const char *ToArea, uint64_t j);

#endif
