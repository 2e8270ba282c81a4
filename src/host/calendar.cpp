/*
 * Turns the host's calendar fields into a DosTime.
 */
#include "host/calendar.h"

#include <cstring>
#include <ctime>

#include "platform/platform.h"

void LocalTime(long long seconds, DosTime *t) {
    std::tm tm;
    int offset = 0;
    if (!LocalCalendar(seconds, &tm, &offset, nullptr)) {
        std::memset(&tm, 0, sizeof tm);
        offset = 0;
    }
    // std::tm counts years from 1900 and months from 0: 126 and 0 become 2026 and 1.
    t->year = tm.tm_year + 1900;
    t->month = tm.tm_mon + 1;
    t->day = tm.tm_mday;
    t->hour = tm.tm_hour;
    t->minute = tm.tm_min;
    t->second = tm.tm_sec;
    t->utc_offset = offset;
}
