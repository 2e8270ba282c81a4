// The mark file hi_water.mrk, written at the end of every complete run.
#ifndef PELTRAKE_HIGHWATER_H
#define PELTRAKE_HIGHWATER_H

#include <cstdint>

// The two mark values for j (its low 16 bits): j AND 15, then
// ((j * 240) mod 65536) / 15, each kept to 8 bits.
void MarkValues(uint32_t j, int *first, int *second);

// Writes "c:\" + ToDirectory + "\hi_water.mrk" for j as a text stream (a
// value 10 as CR LF), replacing any earlier one whole. Returns the exit
// status: 0, or 1 after printing the error line.
int WriteHighWater(const char *ToDirectory, uint32_t j);

#endif
