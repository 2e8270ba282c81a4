/*
 * Finds a run of ASCII digits first, then values it digit by digit against the caller's bound.
 */
#include "format/decimal.h"

#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const char *DigitsEnd(const char *p, const char *end) {
    while (p != end && IsDigit(*p)) ++p;
    return p;
}

const char *ReadDecimal(const char *p, const char *end, uint64_t max, uint64_t *n) {
    const char *stop = DigitsEnd(p, end);
    if (stop == p) return nullptr;
    uint64_t v = 0;
    // With max 255, "256" is refused at its last digit, as 25 is above (255 - 6) / 10 = 24; "255"
    // passes, 25 against 25.
    for (; p != stop; ++p) {
        uint64_t digit = static_cast<uint64_t>(*p - '0');
        // v * 10 + digit > max, asked without overflowing.
        if (digit > max || v > (max - digit) / 10) return nullptr;
        v = v * 10 + digit;
    }
    *n = v;
    return stop;
}

bool WholeDecimal(const char *text, uint64_t max, uint64_t *n) {
    const char *end = text + std::strlen(text);
    uint64_t v;
    // A null return differs from end too, so one comparison catches every refusal.
    if (ReadDecimal(text, end, max, &v) != end) return false;
    *n = v;
    return true;
}
