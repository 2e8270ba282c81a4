// What makes a news article the same article wherever it is stored: its
// Message-ID (or, for an article without one, a hash of its bytes), and the
// time its Date: line gives, by which a feed refuses articles older than it
// remembers.
#ifndef PELTRAKE_ARTICLEID_H
#define PELTRAKE_ARTICLEID_H

#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

const long long kNoDate = -1;

struct ArticleId {
    uint64_t hash;   // of the Message-ID's text, or of the whole article
    long long date;  // seconds since 1970 of its Date: line, or kNoDate
};

// A 64-bit hash of n bytes, continuing from h (start with kHashStart).
const uint64_t kHashStart = 14695981039346656037ULL;
uint64_t HashBytes(uint64_t h, const void *data, std::size_t n);

// The hash as it ends: mixed so that every bit of it counts.
uint64_t HashEnd(uint64_t h);

// The bytes an article is read by at a time; its head is looked at within
// the first this many (a longer header line gives neither value).
const std::size_t kChunkBytes = 64 * 1024;

// Reads the identity of the open article handle of size bytes (through
// ReadAt, so the handle's position does not matter), by chunk (kChunkBytes
// bytes). False, *f saying why, when it cannot be read.
bool ReadArticleId(int handle, long long size, char *chunk, ArticleId *id, HostFailure *f);

// Seconds from 1970-01-01 00:00 to the calendar time given (month 1-12),
// counted as if it were UTC.
long long CalendarSeconds(long long year, int month, int day, int hour, int minute, int second);

// The time of a Date: value as news software writes it ("Mon, 21 Dec 2026
// 10:00:00 +0000", the weekday, the seconds and the zone optional, two-digit
// years, zone names such as GMT or EST), n bytes of text; kNoDate when it is
// none.
long long ParseNewsDate(const char *text, std::size_t n);

#endif
