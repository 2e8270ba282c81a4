#include "feed/articleid.h"

#include <cstring>

#include "format/decimal.h"
#include "platform/platform.h"

uint64_t HashBytes(uint64_t h, const void *data, std::size_t n) {
    // FNV-1a: byte at a time, the same on every host.
    const unsigned char *p = static_cast<const unsigned char *>(data);
    for (std::size_t k = 0; k < n; ++k) {
        h ^= p[k];
        h *= 1099511628211ULL;
    }
    return h;
}

uint64_t HashEnd(uint64_t h) {
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdULL;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ULL;
    h ^= h >> 33;
    return h;
}

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the line at p (n bytes) begins with the header name (lower case,
// colon included) in any letter case.
bool IsHeader(const char *p, std::size_t n, const char *name) {
    std::size_t len = std::strlen(name);
    if (n < len) return false;
    for (std::size_t k = 0; k < len; ++k) {
        if (Lower(p[k]) != name[k]) return false;
    }
    return true;
}

// The value of a header line from after its name, without the white space
// around it.
void Trim(const char **p, std::size_t *n) {
    while (*n > 0 && IsSpace(**p)) {
        ++*p;
        --*n;
    }
    while (*n > 0 && IsSpace((*p)[*n - 1])) --*n;
}

// A number of a date of at most max_digits digits; -1 when there is none.
long long Number(const char **p, const char *end, int max_digits) {
    const char *limit = end - *p > max_digits ? *p + max_digits : end;
    uint64_t v;
    const char *stop = ReadDecimal(*p, limit, UINT64_MAX, &v);
    if (stop == nullptr) return -1;
    *p = stop;
    return static_cast<long long>(v);
}

void SkipSpace(const char **p, const char *end) {
    while (*p != end && (IsSpace(**p) || **p == ',')) ++*p;
}

// Days from 1970-01-01 to y-m-d of the proleptic Gregorian calendar.
long long DaysFromCivil(long long y, int m, int d) {
    y -= m <= 2;
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    long long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

int Month(const char **p, const char *end) {
    static const char kMonths[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (end - *p < 3) return 0;
    for (int m = 0; m < 12; ++m) {
        if (Lower((*p)[0]) == kMonths[3 * m] && Lower((*p)[1]) == kMonths[3 * m + 1] &&
            Lower((*p)[2]) == kMonths[3 * m + 2]) {
            *p += 3;
            while (*p != end && ((**p >= 'a' && **p <= 'z') || (**p >= 'A' && **p <= 'Z') || **p == '.')) ++*p;
            return m + 1;
        }
    }
    return 0;
}

// The zone's offset east of UTC in seconds; names it does not know count as
// UTC.
long long Zone(const char *p, const char *end) {
    if (p != end && (*p == '+' || *p == '-')) {
        int sign = *p == '-' ? -1 : 1;
        ++p;
        long long hhmm = Number(&p, end, 4);
        if (hhmm < 0) return 0;
        return sign * ((hhmm / 100) * 3600 + (hhmm % 100) * 60);
    }
    static const struct {
        const char *name;
        int hours;
    } kNames[] = {{"est", -5}, {"edt", -4}, {"cst", -6}, {"cdt", -5}, {"mst", -7}, {"mdt", -6}, {"pst", -8}, {"pdt", -7}};
    if (end - p >= 3) {
        for (const auto &z : kNames) {
            if (Lower(p[0]) == z.name[0] && Lower(p[1]) == z.name[1] && Lower(p[2]) == z.name[2]) {
                return z.hours * 3600LL;
            }
        }
    }
    return 0;
}

}  // namespace

long long CalendarSeconds(long long year, int month, int day, int hour, int minute, int second) {
    return DaysFromCivil(year, month, day) * 86400 + hour * 3600LL + minute * 60LL + second;
}

long long ParseNewsDate(const char *text, std::size_t n) {
    const char *p = text, *end = text + n;
    SkipSpace(&p, end);
    // An optional weekday, "Mon," or "Mon".
    if (p != end && DigitsEnd(p, end) == p) {
        while (p != end && !IsSpace(*p) && *p != ',') ++p;
        SkipSpace(&p, end);
    }
    long long day = Number(&p, end, 2);
    // "27 Dec 2026", or "27-Dec-26" as older software writes it.
    if (p != end && *p == '-') ++p;
    SkipSpace(&p, end);
    int month = Month(&p, end);
    if (p != end && *p == '-') ++p;
    SkipSpace(&p, end);
    const char *year_at = p;
    long long year = Number(&p, end, 4);
    if (day < 1 || day > 31 || month == 0 || year < 0) return kNoDate;
    if (p - year_at <= 2) year += year < 50 ? 2000 : 1900;
    else if (p - year_at == 3) year += 1900;
    SkipSpace(&p, end);
    long long hour = Number(&p, end, 2), minute = -1, second = 0;
    if (p != end && *p == ':') {
        ++p;
        minute = Number(&p, end, 2);
    }
    if (p != end && *p == ':') {
        ++p;
        second = Number(&p, end, 2);
    }
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60) return kNoDate;
    SkipSpace(&p, end);
    long long t = CalendarSeconds(year, month, static_cast<int>(day), static_cast<int>(hour),
                                  static_cast<int>(minute), static_cast<int>(second));
    return t - Zone(p, end);
}

namespace {

// Room for a Message-ID's value; USENET's own limit is 250 characters.
const std::size_t kIdMax = 1000;

// Adds to id (n bytes so far) the part of a Message-ID's value at p
// (len bytes), without the white space around it: a value folded over
// several lines reads as the one line it stands for. False when it does not
// fit.
bool AddIdPart(char *id, std::size_t *n, const char *p, std::size_t len) {
    Trim(&p, &len);
    if (*n + len > kIdMax) return false;
    std::memcpy(id + *n, p, len);
    *n += len;
    return true;
}

}  // namespace

bool ReadArticleId(int handle, long long size, char *chunk, ArticleId *id, HostFailure *f) {
    long got = ReadAt(handle, 0, chunk, kChunkBytes, f);
    if (got < 0) return false;
    id->date = kNoDate;
    char mid[kIdMax];
    std::size_t mid_n = 0;
    bool in_mid = false, mid_fits = true;
    // Header lines up to the empty line; a Message-ID folded onto the lines
    // after it is read whole, a Date: by its first line only.
    const char *p = chunk, *end = chunk + got;
    while (p != end) {
        const char *lf = static_cast<const char *>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
        if (lf == nullptr) break;  // a header line longer than this: none of the two
        std::size_t n = static_cast<std::size_t>(lf - p);
        if (n == 0 || (n == 1 && p[0] == '\r')) break;
        bool folded = p[0] == ' ' || p[0] == '\t';
        if (folded && in_mid) {
            mid_fits = AddIdPart(mid, &mid_n, p, n) && mid_fits;
        } else if (IsHeader(p, n, "message-id:")) {
            mid_n = 0;
            in_mid = true;
            mid_fits = AddIdPart(mid, &mid_n, p + 11, n - 11);
        } else if (!folded) {
            in_mid = false;
            if (IsHeader(p, n, "date:") && id->date == kNoDate) id->date = ParseNewsDate(p + 5, n - 5);
        }
        p = lf + 1;
    }
    if (mid_fits && mid_n > 0) {
        id->hash = HashEnd(HashBytes(kHashStart, mid, mid_n));
        return true;
    }
    // No Message-ID: the article's bytes stand for it.
    uint64_t h = HashBytes(kHashStart, "\0bytes", 6);
    for (long long at = 0; at < size;) {
        long n = ReadAt(handle, at, chunk, kChunkBytes, f);
        if (n < 0) return false;
        if (n == 0) break;
        h = HashBytes(h, chunk, static_cast<std::size_t>(n));
        at += n;
    }
    id->hash = HashEnd(h);
    return true;
}
