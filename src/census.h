// The census of a numbered directory: lowest and highest number, and count.
#ifndef PELTRAKE_CENSUS_H
#define PELTRAKE_CENSUS_H

#include <cstdint>

#include "platform/platform.h"

struct Census {
    uint32_t Lo, Hi, Total;
    char hi_ext[4];  // the extension as written on the name that gave Hi
    bool failed;     // the directory could not be read
};

// The search record both scans share; zero at program start.
extern struct ffblk ffblk;

// The number of a name: its leading decimal digits as text-to-long reads
// them (leading white space, optional sign). 0 when there is none, when it is
// negative, or when it does not fit 32 bits.
uint32_t NameNumber(const char *name);

// Whether an entry of a directory listing counts for pattern: a regular
// file (ff_attrib kOrdinaryFile), its name not beginning with ".", and
// matching the pattern: "*." a name without a dot, "*.EXT" a name whose
// last dot is followed by EXT in any letter case (EXT without wildcards).
// Any other pattern matches nothing.
bool Counts(const struct ffblk &entry, const char *pattern);

// Counts the entries of dir that count for pattern, listed through ffblk.
// As DOS fills ff_name only on a match, ff_name holds the last counted name
// after a scan; Lo and Hi are seeded from whatever it holds after the first
// search, so a directory with no match gives the name a scan left there.
Census ScanNumbered(const char *dir, const char *pattern);

#endif
