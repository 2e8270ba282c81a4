// Decimal numbers as the files and the command lines write them: ASCII
// digits only, no sign, no space, read up to a bound.
#ifndef PELTRAKE_DECIMAL_H
#define PELTRAKE_DECIMAL_H

#include <cstdint>

// The end of the run of decimal digits at p, looking no further than end
// (p itself when there is none).
const char *DigitsEnd(const char *p, const char *end);

// Reads the run of decimal digits at p (before end) as a number of at most
// max into *n; returns the end of the run. Null, *n left alone, when there
// is no digit or the number is above max.
const char *ReadDecimal(const char *p, const char *end, uint64_t max, uint64_t *n);

// Reads the whole of text, a string, as a decimal number of at most max into
// *n. False, *n left alone, when it is empty, holds a byte that is not a
// digit or is above max.
bool WholeDecimal(const char *text, uint64_t max, uint64_t *n);

#endif
