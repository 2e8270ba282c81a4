#include "format/msgheader.h"

#include <cstddef>
#include <cstring>

#include "host/calendar.h"
#include "platform/platform.h"

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes text cut to max bytes, then NUL bytes up to width.
void Field(TextOut *t, const char *text, std::size_t max, std::size_t width) {
    std::size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    static const char zeros[sizeof(StoredHeader::subj)] = {0};
    WriteRaw(t, text, n);
    WriteRaw(t, zeros, width - n);
}

}  // namespace

void FormatDate(char *timer) {
    // TZ is taken again for each message; the host reads the zone only when
    // TZ has changed.
    SetTimeZone();
    DosTime now;
    LocalTime(ClockSeconds(), &now);
    int month = now.month >= 1 && now.month <= 12 ? now.month - 1 : 0;
    const int fields[5] = {now.year, now.hour, now.minute, now.second, now.day};
    char d[5][2];
    for (int k = 0; k < 5; ++k) {
        int v = fields[k] % 100;
        if (v < 0) v = -v;
        d[k][0] = static_cast<char>('0' + v / 10);
        d[k][1] = static_cast<char>('0' + v % 10);
    }
    // "%d %b %y  %H:%M:%S", always 19 characters.
    char *p = timer;
    *p++ = d[4][0]; *p++ = d[4][1]; *p++ = ' ';
    std::memcpy(p, kMonths[month], 3); p += 3; *p++ = ' ';
    *p++ = d[0][0]; *p++ = d[0][1]; *p++ = ' '; *p++ = ' ';
    *p++ = d[1][0]; *p++ = d[1][1]; *p++ = ':';
    *p++ = d[2][0]; *p++ = d[2][1]; *p++ = ':';
    *p++ = d[3][0]; *p++ = d[3][1];
    *p = '\0';
}

void WriteMessageHeaderDated(TextOut *t, const HeaderFields *h, const char *timer) {
    // The header fields never hold a line feed, so writing them as they are
    // gives the same bytes a text stream would, and always 190 of them.
    // After the date's 19 characters: its NUL and the numeric fields, all
    // zero but the attribute word (little-endian).
    static const char zeros[offsetof(StoredHeader, attr) - offsetof(StoredHeader, date) - kDateLen] = {0};
    const char attr[4] = {static_cast<char>(h->attr & 0xff), static_cast<char>(h->attr >> 8), 0, 0};
    Field(t, h->omsg.from, kFromMax, sizeof h->omsg.from);
    WriteRaw(t, kToPrefix, sizeof kToPrefix - 1);
    Field(t, h->Newsgroups, kGroupMax, sizeof h->omsg.to - (sizeof kToPrefix - 1));
    Field(t, h->omsg.subj, kSubjMax, sizeof h->omsg.subj);
    Field(t, timer, kDateLen, kDateLen);
    WriteRaw(t, zeros, sizeof zeros);
    WriteRaw(t, attr, sizeof attr);
}

void WriteMessageHeader(TextOut *t, const HeaderFields *h) {
    char timer[21];
    FormatDate(timer);
    WriteMessageHeaderDated(t, h, timer);
}
