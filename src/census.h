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

// Counts the files of dir matching pattern ("*.MSG" or "*.") through ffblk.
// Lo and Hi are seeded from whatever ff_name holds after the first search,
// so a directory with no match gives the last name a search left there.
Census ScanNumbered(const char *dir, const char *pattern);

#endif
