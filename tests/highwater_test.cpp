/*
 * Checks the mark file's bytes for a table of numbers by two routes, MarkValues written through a
 * TextOut and MarkBytes filling an array, against the same hex.
 */
#include "run/highwater.h"

#include <gtest/gtest.h>

#include <string>

#include "testutil.h"
#include "format/textfile.h"

namespace {

TEST(MarkValues, GiveTheMarkFileBytes) {
    const struct {
        uint32_t j;
        const char *bytes;
    } cases[] = {
        {1, "01 10"},   {2, "02 20"},   {10, "0D 0A A0"}, {13, "0D D0"},    {16, "00 00"},
        {100, "04 40"}, {255, "0F F0"}, {256, "00 00"},   {272, "00 00"},   {273, "01 10"},
        {274, "02 0E"}, {300, "0C AE"}, {1000, "08 4C"},  {1366, "06 0D 0A"}, {65535, "0F 01"},
        {65536, "00 00"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.j);
        int first, second;
        MarkValues(c.j, &first, &second);
        static TextOut t;
        // Reopened for each case, since t is static and t.len must count this case's bytes alone.
        OpenTextOut(&t, -1);
        WriteByte(&t, first);
        WriteByte(&t, second);
        EXPECT_EQ(testutil::ToHex(std::string(t.buf, t.len)), c.bytes);
        // Two values take up to four bytes, as a value of 10 becomes 0D 0A: the first for 10, the
        // second for 1366.
        char bytes[4];
        EXPECT_EQ(testutil::ToHex(std::string(bytes, MarkBytes(c.j, bytes))), c.bytes);
    }
}

}  // namespace
