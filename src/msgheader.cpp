#include "msgheader.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

_omsg omsg;
char Newsgroups[80];

namespace {

const char *const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Writes text cut to max bytes, then NUL bytes up to width.
void Field(TextOut *t, const char *text, std::size_t max, std::size_t width) {
    std::size_t n = 0;
    while (n < max && text[n] != '\0') ++n;
    static const char zeros[72] = {0};
    WriteRaw(t, text, n);
    WriteRaw(t, zeros, width - n);
}

}  // namespace

void FormatDate(char *timer) {
    // The text is made anew when the second or TZ changes: reading the zone
    // again costs the host a look at its zone file, once a message.
    static long long made = -1;
    static char made_tz[64];
    static char text[20];
    long long seconds = ClockSeconds();
    const char *tz = std::getenv("TZ");
    if (tz == nullptr) tz = "";
    if (seconds == made && std::strcmp(tz, made_tz) == 0) {
        std::memcpy(timer, text, sizeof text);
        return;
    }
    SetTimeZone();
    DosTime now;
    LocalTime(seconds, &now);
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
    std::memcpy(text, timer, sizeof text);
    made = std::strlen(tz) < sizeof made_tz ? seconds : -1;
    std::snprintf(made_tz, sizeof made_tz, "%s", tz);
}

void WriteMessageHeaderDated(TextOut *t, const char *timer) {
    // The header fields never hold a line feed, so writing them as they are
    // gives the same bytes a text stream would, and always 190 of them.
    static const char zeros[27] = {0};
    Field(t, omsg.from, kFromMax, 36);
    WriteRaw(t, "USENET: ", 8);
    Field(t, Newsgroups, kGroupMax, 28);
    Field(t, omsg.subj, kSubjMax, 72);
    Field(t, timer, 19, 19);
    WriteRaw(t, zeros, sizeof zeros);
}

void WriteMessageHeader(TextOut *t) {
    char timer[21];
    FormatDate(timer);
    WriteMessageHeaderDated(t, timer);
}
