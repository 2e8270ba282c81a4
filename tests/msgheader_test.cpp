/*
 * Checks the message header's byte layout and the text form of its date. The layout cases go
 * through a helper that fills a record, has it written to memory and returns the bytes, which are
 * then compared slice by slice at fixed offsets. The date cases set the process's TZ before each
 * call, then compare the two zones' texts with each other and with the clock.
 */
#include "format/msgheader.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>

#include "testutil.h"

namespace {

std::string Header(const std::string &from, const std::string &group, const std::string &subj) {
    HeaderFields h = {};
    // A text may fill its whole field, with no NUL after it.
    std::memcpy(h.omsg.from, from.data(), from.size());
    // Nothing here checks lengths, so a case's text must not exceed its field.
    std::memcpy(h.Newsgroups, group.data(), group.size());
    std::memcpy(h.omsg.subj, subj.data(), subj.size());
    // Whatever the numeric fields hold, zeros are written.
    h.omsg.times = 7;
    h.omsg.attr = 0xFFFF;
    static TextOut t;
    OpenTextOut(&t, -1);
    WriteMessageHeaderDated(&t, &h, "05 Mar 92  14:03:22");
    // The length is passed because the header holds NULs, at which a plain C string would end.
    return std::string(t.buf, t.len);
}

struct HeaderCase {
    const char *name;
    std::string from, group, subj;     // as the reader left them
    std::string want_from, want_group, want_subj;
};

TEST(WriteMessageHeader, LaysOutTheFieldsAtTheirOffsets) {
    // Each text fills its field exactly, so the last character must give way to a NUL: 36 become
    // 35. For the group, "USENET: " takes 8 of 36 bytes, leaving 27 characters and the NUL.
    const std::string s36(36, 's'), g28(28, 'g'), j72(72, 'j');
    const HeaderCase cases[] = {
        {"first article, nothing set", "", "", "", "", "", ""},
        {"ordinary", "joe@x.com", "comp.lang.c", "Re: test", "joe@x.com", "comp.lang.c", "Re: test"},
        {"longest kept", s36.substr(1), g28.substr(1), j72.substr(1), s36.substr(1), g28.substr(1),
         j72.substr(1)},
        {"longer ones cut to end in NUL", s36, g28, j72, s36.substr(1), g28.substr(1), j72.substr(1)},
        {"high bytes", "j\xe9r\xf4me", "de.alt", "\xfc\xe4", "j\xe9r\xf4me", "de.alt", "\xfc\xe4"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string h = Header(c.from, c.group, c.subj);
        ASSERT_EQ(h.size(), 190u);
        EXPECT_EQ(h.substr(0, 36), testutil::Padded(c.want_from, 36));
        EXPECT_EQ(h.substr(36, 36), testutil::Padded("USENET: " + c.want_group, 36));
        EXPECT_EQ(h.substr(72, 72), testutil::Padded(c.want_subj, 72));
        EXPECT_EQ(h.substr(144, 19), "05 Mar 92  14:03:22");
        // The date ends at 144 + 19 = 163, and 27 more bytes make 190. They must be zero although
        // Header set times and attr.
        EXPECT_EQ(h.substr(163), std::string(27, '\0'));
    }
}

std::string Formatted(const char *tz) {
    if (tz) {
        setenv("TZ", tz, 1);
    } else {
        unsetenv("TZ");
    }
    char timer[21];
    FormatDate(timer);
    return timer;
}

TEST(FormatDate, IsTheLocalTimeInTheFixedForm) {
    std::time_t before = std::time(nullptr);
    std::string utc = Formatted("UTC0");
    std::string est = Formatted("EST5EDT");
    std::time_t after = std::time(nullptr);
    const std::regex form("[0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9][0-9]  "
                          "[0-2][0-9]:[0-5][0-9]:[0-6][0-9]");
    EXPECT_TRUE(std::regex_match(utc, form)) << utc;
    EXPECT_TRUE(std::regex_match(est, form)) << est;

    // The UTC text is one of the seconds the calls spanned.
    EXPECT_TRUE(testutil::IsUtcDateBetween(utc, before, after)) << utc;
    // Eastern time is four or five hours behind.
    int diff = (std::stoi(utc.substr(11, 2)) - std::stoi(est.substr(11, 2)) + 24) % 24;
    EXPECT_TRUE(diff == 4 || diff == 5) << utc << " / " << est;
    // TZ belongs to the whole process, so later tests would otherwise run in Eastern time.
    unsetenv("TZ");
}

}  // namespace
