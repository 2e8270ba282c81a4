// The census of a numbered directory: lowest and highest number, and count.
#ifndef PELTRAKE_CENSUS_H
#define PELTRAKE_CENSUS_H

#include <cstdint>

#include "platform/platform.h"

struct Census {
    uint32_t Lo, Hi, Total;
    char hi_ext[4];  // the extension as written on the name that gave Hi
    bool failed;     // the directory could not be read
    HostFailure failure;  // why, as the host said
};

// Message numbers are 16 bits in the stored-message format.
const uint32_t kLastMessage = 65535;

// The name the scans of a run hand on from one to the next: the last name
// a scan counted, or, when it counted none, the one it was handed. (DOS
// fills the name of its search record only on a match, and the scans of a
// run share that record.) Zero: no name.
struct LastCounted {
    char name[sizeof(ffblk::ff_name)];
};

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

// Which numbers a scan met, by blocks of 65,536 numbers: for each block that
// holds any, its lowest and highest. That is enough to find every run of
// more than 65,535 numbers that no name holds, since such a run can only lie
// between two blocks' numbers. 520 KiB in all, of which a scan touches the
// 8 KiB of used, and a 4 KiB page of lo and one of hi for each 1,024 blocks
// (67,108,864 numbers) that hold a number it met.
const uint32_t kBlocks = 65536;
struct NumberBlocks {
    uint64_t used[kBlocks / 64];   // bit k of word k / 64: block k holds a number
    uint32_t lo[kBlocks], hi[kBlocks];
};

// The message numbers (1 to 65535) whose names may be held by an entry the
// census does not count: a directory, an entry of another kind, a name the
// host marks hidden, a name the host takes for another in letter case. An
// entry named by the number in decimal (no leading zero) and a dot marks
// its number; the name itself is looked at only when its number comes.
struct TakenNumbers {
    uint64_t bits[(kLastMessage + 1) / 64];  // bit n % 64 of word n / 64: number n
};

// Whether t marks message number n.
bool MaybeTaken(const TakenNumbers *t, uint64_t n);

// Counts the entries of dir that count for pattern. last holds the name the
// previous scan left and is left holding this one's (LastCounted); Lo and
// Hi are seeded from the first counted name, or from last's when there is
// none, so a directory with no match gives the name the previous scan left.
// Notes the numbers counted in blocks when it is not null, and the numbers
// of entries not counted in taken when it is not null.
Census ScanNumbered(const char *dir, const char *pattern, LastCounted *last, NumberBlocks *blocks = nullptr,
                    TakenNumbers *taken = nullptr);

// Runs of numbers without a name longer than this are passed over whole.
const uint32_t kGapMax = 65535;

// The run of numbers that no name held which begins at i: the number after
// its end when it is longer than kGapMax numbers (1 << 32 when no name
// follows i), and i itself when it is not, or when i was held.
uint64_t GapEnd(const NumberBlocks *blocks, uint32_t i);

#endif
