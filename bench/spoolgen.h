// A deterministic generator of synthetic news spools: realistic headers
// (long Path, References and Xref lines, folded lines), bodies of 20 to 200
// lines, about 3 KB an article. The same seed gives the same bytes on the
// same day (the Date: line is the day's).
#ifndef PELTRAKE_SPOOLGEN_H
#define PELTRAKE_SPOOLGEN_H

#include <cstdint>
#include <string>

// The text of article number n of the spool made with seed.
std::string SpoolArticle(uint64_t seed, uint32_t n);

// Writes articles first .. first + count - 1 into dir (which must exist).
// Returns false when a file cannot be written.
bool MakeSpool(const std::string &dir, uint32_t first, uint32_t count, uint64_t seed);

#endif
