/*
 * Checks that the DOS path and number builders fill the caller's buffers with exact text, and that
 * Shown turns such paths back into directories as the user gave them. The tests walk tables of
 * inputs or make direct calls, and SCOPED_TRACE names the failing row. ShowDirectoriesAs fills a
 * ShownPaths record first, and Shown then reads it.
 */
#include "format/dospath.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace {

TEST(DosPath, JoinsDriveDirectoryAndName) {
    // The longest row needs kDirMax + 13 bytes with its terminator, which kPathMax must hold.
    const std::string long_dir(kDirMax - 1, 'd');
    const struct {
        const char *name;
        std::string dir;
        const char *file;
        std::string want;
    } cases[] = {
        {"directory alone", "news", nullptr, "c:\\news"},
        {"a file in it", "tmp/news", "12", "c:\\tmp/news\\12"},
        {"empty directory", "", "1.MSG", "c:\\\\1.MSG"},
        {"the longest directory and a name", long_dir, "65535.MSG", "c:\\" + long_dir + "\\65535.MSG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[kPathMax];
        // A null file adds no separator, while an empty directory still gets one, hence two
        // backslashes before 1.MSG.
        DosPath(out, c.dir.c_str(), c.file);
        EXPECT_EQ(out, c.want);
    }
}

TEST(NumberNames, AreTheDecimalNumberInTheCallersBuffer) {
    const struct {
        uint64_t n;
        const char *news, *message;
    } cases[] = {
        {0, "0", "0.MSG"},
        {7, "7", "7.MSG"},
        {65535, "65535", "65535.MSG"},
        {4294967295u, "4294967295", "4294967295.MSG"},
        {UINT64_MAX, "18446744073709551615", "18446744073709551615.MSG"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.news);
        char a[kNumberName], b[kNumberName];
        // Both sides are char pointers, so this compares addresses: the result must be the buffer
        // passed in.
        EXPECT_EQ(ToNString(c.n, a), a);
        EXPECT_EQ(ToString(c.n, b), b);
        // Each result stays what it was whatever is made after it.
        ToNString(c.n + 1, b);
        // b now holds the next number, 8 for 7, wrapping to 0 for UINT64_MAX.
        EXPECT_STREQ(a, c.news);
        ToString(c.n, b);
        EXPECT_STREQ(b, c.message);
    }
}

TEST(MessageNames, PrintTheDosNameAndWriteTheExtensionsCase) {
    char ToFile[kPathMax], HostName[kPathMax];
    // The extension's case reaches only HostName; ToFile has .MSG either way.
    MessageNames("area", 12, "msg", ToFile, HostName);
    EXPECT_STREQ(ToFile, "c:\\area\\12.MSG");
    EXPECT_STREQ(HostName, "c:\\area\\12.msg");
    MessageNames("area", 65535, "MSG", ToFile, HostName);
    EXPECT_STREQ(ToFile, "c:\\area\\65535.MSG");
    EXPECT_STREQ(HostName, "c:\\area\\65535.MSG");
}

TEST(Shown, NamesPathsBelowTheShownDirectoriesAsTheUserGaveThem) {
    const std::string sep(1, PathSeparator());
    ShownPaths s;
    // A null shown name leaves paths below area unchanged.
    ShowDirectoriesAs(&s, "spool/group", "/var/spool/news/group", "area", nullptr);
    const struct {
        const char *name;
        const char *path;
        std::string want;
    } cases[] = {
        {"the directory itself", "c:\\spool/group", "/var/spool/news/group"},
        {"a file below it", "c:\\spool/group\\12", "/var/spool/news/group" + sep + "12"},
        {"a longer name that only begins with it", "c:\\spool/groups\\12", "c:\\spool/groups\\12"},
        {"the other directory, shown as it is", "c:\\area\\1.MSG", "c:\\area\\1.MSG"},
        {"elsewhere", "c:\\other", "c:\\other"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        char out[kShownMax];
        // A directory must match up to a separator or the path's end, so spool/groups is not taken
        // for spool/group.
        EXPECT_EQ(Shown(&s, c.path, out), c.want);
        // std::string makes this compare text, not addresses.
        EXPECT_EQ(Shown(nullptr, c.path, out), std::string(c.path));
    }
    // Two records name the same path each their own way.
    ShownPaths plain;
    ShowDirectoriesAs(&plain, nullptr, nullptr, nullptr, nullptr);
    char a[kShownMax], b[kShownMax];
    const char *mine = Shown(&s, "c:\\spool/group\\3", a);
    EXPECT_STREQ(Shown(&plain, "c:\\spool/group\\3", b), "c:\\spool/group\\3");
    // Read after the second call, so state shared between records or buffers would show.
    EXPECT_EQ(std::string(mine), "/var/spool/news/group" + sep + "3");
}

}  // namespace
