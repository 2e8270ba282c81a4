// Local calendar time, as the message headers and the feed's log write it.
#ifndef PELTRAKE_CALENDAR_H
#define PELTRAKE_CALENDAR_H

// Local calendar time: year (e.g. 2026), month 1-12, day 1-31, hour 0-23.
struct DosTime {
    int year, month, day, hour, minute, second;
    int utc_offset;  // minutes east of UTC in that zone then (e.g. 60 for +01:00)
};

// Converts seconds since 1970 to local calendar time in the zone last set
// (SetTimeZone); all zero when the host cannot convert it.
void LocalTime(long long seconds, DosTime *t);

#endif
