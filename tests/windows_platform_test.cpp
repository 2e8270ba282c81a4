// The Windows host file against the real Windows API (under wine in CI):
// what its listings count, what it opens, how it publishes, locks and keeps
// time. Drive C is the real C:, where the temporary directories are.
#include "host/files.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <windows.h>

#include "census/census.h"
#include "host/calendar.h"
#include "host/names.h"
#include "testutil.h"

namespace {

std::wstring Wide(const std::string &path) { return std::filesystem::path(path).wstring(); }

// The "\\?\" form, which can make names such as NUL and paths past 260
// characters.
std::wstring Literal(const std::string &path) {
    // The prefix turns off Windows' own path parsing, which would otherwise accept forward slashes
    // and treat names such as NUL as devices. So every '/' has to become '\' here, and path must
    // be absolute: "C:/t/NUL" becomes "\\?\C:\t\NUL".
    std::wstring w = Wide(path);
    for (wchar_t &c : w) {
        if (c == L'/') c = L'\\';
    }
    return L"\\\\?\\" + w;
}

// Makes a new file of exactly one byte; the OpenRead test counts on that size. CREATE_NEW fails
// when the name exists, so a test cannot reuse an entry by mistake. An ASSERT in this void helper
// returns from the helper only, and the calling test goes on.
void WriteWithAttributes(const std::string &path, DWORD attributes) {
    HANDLE h = CreateFileW(Literal(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, attributes, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << path << ": error " << GetLastError();
    DWORD put = 0;
    // The leading "::" and five arguments select the Windows call; the WriteFile in Stage is the
    // host layer's, which takes a TempFile's handle.
    ASSERT_TRUE(::WriteFile(h, "x", 1, &put, nullptr));
    CloseHandle(h);
}

// Removes what std::filesystem cannot reach: device names and paths past
// 260 characters.
void RemoveLiteral(const std::string &path, bool directory) {
    std::wstring w = Literal(path);
    // RemoveDirectoryW removes only an empty directory, so callers must delete a tree from the
    // bottom up. EXPECT rather than ASSERT lets the remaining removals run after one fails.
    EXPECT_TRUE(directory ? RemoveDirectoryW(w.c_str()) : DeleteFileW(w.c_str())) << path;
}

// Gives each test its own temporary directory to act as a mail or news area. The same entry is
// reached in two ways: drive / name is the host path for the test helpers, Dos(name) is the "c:\"
// path for the code under test. Names that need the literal form must be removed by the test
// itself before drive is destroyed.
class WindowsHostTest : public ::testing::Test {
protected:
    std::string Dos(const std::string &name) { return testutil::DosPath(drive / name); }
    std::string DosDir() { return testutil::DosPath(drive.path()); }
    // Returns a working file that is still open, holding text, in the directory it will be
    // published to. The caller must pass it on to PublishTemp or DiscardTemp.
    TempFile Stage(const std::string &text) {
        TempFile t{-1, 0, false, nullptr};
        EXPECT_TRUE(CreateTemp(DosDir().c_str(), &t, nullptr));
        EXPECT_TRUE(WriteFile(t.handle, text.data(), text.size(), nullptr));
        return t;
    }
    // With replace false, an existing file of that name makes this return false; with replace
    // true, the file is exchanged for the new one.
    bool Publish(const std::string &text, const std::string &name, bool replace) {
        return PublishTemp(Stage(text), DosDir().c_str(), Dos(name).c_str(), replace, nullptr);
    }
    // A missing file gives INVALID_FILE_ATTRIBUTES, which has every bit set, so a check that
    // certain bits are clear also fails when the file is not there.
    DWORD Attributes(const std::string &name) { return GetFileAttributesW(Literal(drive / name).c_str()); }
    testutil::TempDir drive;
};

// Every entry once, by its long name; only plain disk files are ordinary.
TEST_F(WindowsHostTest, AListingYieldsEveryEntryWithItsKind) {
    testutil::WriteBytes(drive / "7", "x");
    testutil::WriteBytes(drive / "8.MSG", "x");
    testutil::MakeDir(drive / "sub.MSG");
    WriteWithAttributes(drive / "9.MSG", FILE_ATTRIBUTE_HIDDEN);
    WriteWithAttributes(drive / "10.MSG", FILE_ATTRIBUTE_SYSTEM);
    WriteWithAttributes(drive / "NUL", FILE_ATTRIBUTE_NORMAL);
    // Its extension is longer than three characters, so an 8.3 alias, where the volume makes them,
    // would end in ".MSG"; the listing must give the long name.
    WriteWithAttributes(drive / "abcdefghijkl.msgx", FILE_ATTRIBUTE_NORMAL);
    const struct {
        const char *name;
        int attrib;
    } want[] = {{"7", kOrdinaryFile},       {"8.MSG", kOrdinaryFile}, {"sub.MSG", kOtherEntry},
                {"9.MSG", kOtherEntry},     {"10.MSG", kOtherEntry},  {"NUL", kOrdinaryFile},
                {"abcdefghijkl.msgx", kOrdinaryFile}};
    static struct ffblk blk;
    std::map<std::string, int> seen;
    for (int done = FindFirst(DosDir().c_str(), &blk, kListKinds, nullptr); done == kFound; done = FindNext(&blk, nullptr)) {
        EXPECT_EQ(seen.count(blk.ff_name), 0u) << blk.ff_name;
        seen[blk.ff_name] = blk.ff_attrib;
    }
    // "." and ".." may or may not be listed: count gives 1 or 0 for each, so with both present 9
    // names less 2 leaves the 7 wanted.
    EXPECT_EQ(seen.size() - seen.count(".") - seen.count(".."), sizeof want / sizeof want[0]);
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        // Has to stop the test before the next line, where operator[] would insert a missing name
        // with kind 0.
        ASSERT_EQ(seen.count(w.name), 1u);
        EXPECT_EQ(seen[w.name], w.attrib);
    }
    RemoveLiteral(drive / "NUL", false);
}

// The census matches long names itself: Windows patterns also match 8.3
// aliases, and "*." matches everything under wine.
TEST_F(WindowsHostTest, TheCensusCountsLongNamesOnly) {
    testutil::MakeDir(drive / "MAIL");
    // Only the first two may count. The others are chosen to show in the totals: 4.MSGX would
    // lower Lo to 4, and 30.MSG.TXT would raise Hi to 30.
    for (const char *name : {"5.msg", "12.MSG", "4.MSGX", "abcdefghijkl.msgx", "30.MSG.TXT"}) {
        testutil::WriteBytes(drive / ("MAIL/" + std::string(name)), "x");
    }
    testutil::MakeDir(drive / "NEWS");
    // "*." stands for names without a dot, so just 1 and 2 qualify. Anything else counted by its
    // number, including the directory 4 and the hidden file 5 made below, would push Hi past 2.
    for (const char *name : {"1", "2", "3.txt", ".6"}) testutil::WriteBytes(drive / ("NEWS/" + std::string(name)), "x");
    testutil::MakeDir(drive / "NEWS/4");
    WriteWithAttributes(drive / "NEWS/5", FILE_ATTRIBUTE_HIDDEN);
    LastCounted last = {};
    Census msgs = ScanNumbered(Dos("MAIL").c_str(), "*.MSG", &last);
    EXPECT_FALSE(msgs.failed);
    EXPECT_EQ(msgs.Total, 2u);
    EXPECT_EQ(msgs.Lo, 5u);
    EXPECT_EQ(msgs.Hi, 12u);
    Census news = ScanNumbered(Dos("NEWS").c_str(), "*.", &last);
    EXPECT_FALSE(news.failed);
    EXPECT_EQ(news.Total, 2u);
    EXPECT_EQ(news.Lo, 1u);
    EXPECT_EQ(news.Hi, 2u);
}

TEST_F(WindowsHostTest, SearchFailsOnlyForWhatCannotBeListed) {
    static struct ffblk blk;
    testutil::WriteBytes(drive / "file", "x");
    EXPECT_EQ(FindFirst(Dos("missing").c_str(), &blk, kListKinds, nullptr), kSearchFailed);
    EXPECT_EQ(FindFirst(Dos("file").c_str(), &blk, kListKinds, nullptr), kSearchFailed);
    testutil::MakeDir(drive / "empty");
    // An empty directory is not a failure: the search may yield "." and "..", then must end with
    // kNoMore, which callers can tell from kSearchFailed.
    int done = FindFirst(Dos("empty").c_str(), &blk, kListKinds, nullptr);
    while (done == kFound) {
        EXPECT_EQ(blk.ff_name[0], '.');
        done = FindNext(&blk, nullptr);
    }
    EXPECT_EQ(done, kNoMore);
}

TEST_F(WindowsHostTest, OpenReadTakesDiskFilesByAnyName) {
    std::string deep = drive.path();
    // The names add 10 * 11 + 20 * 12 = 350 characters, so the path passes the 260 limit however
    // short the temporary directory's own path is. Each level is made in turn because
    // CreateDirectoryW does not create missing parents.
    for (int k = 0; k < 30; ++k) {
        deep += "/directory" + std::to_string(k);
        ASSERT_TRUE(CreateDirectoryW(Literal(deep).c_str(), nullptr));
    }
    ASSERT_GT(deep.size(), 300u);
    // Drops the drive directory and the slash after it, since Dos puts the drive directory in
    // front again.
    std::string rel = deep.substr(drive.path().size() + 1);
    WriteWithAttributes(deep + "/7", FILE_ATTRIBUTE_NORMAL);
    WriteWithAttributes(drive / "CON", FILE_ATTRIBUTE_NORMAL);
    testutil::WriteBytes(drive / "file", "x");
    testutil::MakeDir(drive / "dir");
    const struct {
        std::string name;
        bool opens;
    } cases[] = {{"file", true}, {"CON", true}, {rel + "/7", true}, {"dir", false}, {"none", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long long size = -1;
        int h = OpenRead(Dos(c.name).c_str(), &size, nullptr);
        EXPECT_EQ(h >= 0, c.opens);
        if (h >= 0) {
            EXPECT_EQ(size, 1);
            EXPECT_TRUE(CloseFile(h, nullptr));
        }
    }
    RemoveLiteral(drive / "CON", false);
    RemoveLiteral(deep + "/7", false);
    // Deletes the deepest directory, then cuts the last component off and repeats until only the
    // drive directory's path is left. The file "7" must already be gone, or the first removal
    // fails.
    for (; deep.size() > drive.path().size(); deep.erase(deep.rfind('/'))) RemoveLiteral(deep, true);
}

// A message never overwrites a file, also one whose name differs only in
// letter case; what is published is a plain file that the next census
// counts, and the working name is gone.
TEST_F(WindowsHostTest, PublishingNeverOverwritesAndLeavesAPlainFile) {
    testutil::WriteBytes(drive / "18.msg", "theirs");
    // The refused message must also leave no working file: the listing at the end of the test
    // holds just the two .msg names.
    EXPECT_FALSE(Publish("ours", "18.MSG", false));
    EXPECT_EQ(testutil::ReadBytes(drive / "18.msg"), "theirs");
    EXPECT_TRUE(Publish("ours", "19.MSG", false));
    EXPECT_EQ(testutil::ReadBytes(drive / "19.MSG"), "ours");
    EXPECT_EQ(Attributes("19.MSG") & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM), 0u);
    EXPECT_EQ(testutil::List(drive.path()), (std::vector<std::string>{"18.msg", "19.MSG"}));
}

TEST_F(WindowsHostTest, TheMarkIsReplacedWholeOrNotAtAll) {
    // The first call publishes with no mark present, the second over an existing one; replace must
    // allow both.
    EXPECT_TRUE(Publish("first", "hi_water.mrk", true));
    EXPECT_TRUE(Publish("second", "hi_water.mrk", true));
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "second");
    // Another program holding the mark open: the replace fails, the old
    // mark stays.
    HANDLE held = CreateFileW(Literal(drive / "hi_water.mrk").c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0,
                              nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    // The holder shares reading, writing and deleting, and still the replace must report failure
    // instead of leaving a partly written mark.
    EXPECT_FALSE(Publish("third", "hi_water.mrk", true));
    CloseHandle(held);
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "second");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"hi_water.mrk"});
}

// A working file is delete-pending until it is published: one discarded,
// or one a killed run left behind, leaves nothing.
TEST_F(WindowsHostTest, WorkingFilesLeaveNothingBehind) {
    DiscardTemp(Stage("half"), DosDir().c_str());
    EXPECT_TRUE(testutil::List(drive.path()).empty());
    // An ordinary file under a working name must not block the next run, and it is gone once that
    // run has published.
    testutil::WriteBytes(drive / ".peltrake.tmp", "left by a run that lost power");
    EXPECT_TRUE(Publish("whole", "1.MSG", false));
    EXPECT_EQ(testutil::ReadBytes(drive / "1.MSG"), "whole");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"1.MSG"});
}

TEST_F(WindowsHostTest, TheLockIsExclusiveAndTheAreaStillFlushes) {
    testutil::MakeDir(drive / "MAIL");
    testutil::MakeDir(drive / "OTHER");
    // The results are 0 for a lock taken, 1 for one already held, even by this same process, and
    // -1 for a path that cannot be locked. The lock on MAIL stays held while the steps below
    // create, publish and flush inside it.
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str(), nullptr), 0);
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str(), nullptr), 1);
    EXPECT_EQ(LockDirectory(Dos("missing").c_str(), nullptr), -1);
    testutil::WriteBytes(drive / "file", "x");
    EXPECT_EQ(LockDirectory(Dos("file").c_str(), nullptr), -1);
    TempFile t{-1, 0, false, nullptr};
    ASSERT_TRUE(CreateTemp(Dos("MAIL").c_str(), &t, nullptr));
    EXPECT_TRUE(PublishTemp(t, Dos("MAIL").c_str(), Dos("MAIL/1.MSG").c_str(), false, nullptr));
    EXPECT_TRUE(SyncDirectory(Dos("MAIL").c_str(), nullptr));
    EXPECT_TRUE(SyncDirectory(Dos("OTHER").c_str(), nullptr));
    EXPECT_FALSE(SyncDirectory(Dos("missing").c_str(), nullptr));
}

// TZ in the C runtime's grammar is used; anything else gives the Windows
// zone, not a silent UTC.
TEST(WindowsTime, TzTheRuntimeCannotReadGivesTheWindowsZone) {
    // SetTimeZone must follow the change to TZ for LocalTime to use it. The instant is noon UTC on
    // 1 January 1970, when northern zones are on standard time.
    auto hour_at_noon_utc = [](const char *tz) {
        _putenv_s("TZ", tz);
        SetTimeZone();
        DosTime t;
        LocalTime(12 * 3600, &t);
        return t.hour;
    };
    // An empty value removes TZ from the environment, which gives the machine's own zone as the
    // yardstick for the unreadable values.
    const int windows = hour_at_noon_utc("");
    const struct {
        const char *tz;
        // TZ offsets count westward, so JST-9 gives 12 + 9 = 21 and EST5EDT gives 12 - 5 = 7;
        // IST-5:30 gives 17:30, of which only the hour is compared.
        int hour;
    } cases[] = {{"UTC0", 12},    {"JST-9", 21},           {"EST5EDT", 7},         {"IST-5:30", 17},
                 {"America/New_York", windows}, {"NZST-12NZDT", windows}, {"garbage", windows}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.tz);
        EXPECT_EQ(hour_at_noon_utc(c.tz), c.hour);
    }
    // The environment belongs to the whole process, so the last case's "garbage" is cleared before
    // other tests run.
    _putenv_s("TZ", "");
    SetTimeZone();
}

// A batch of working files open at once, each under its own hidden name,
// published in any order, none over a file already there.
TEST_F(WindowsHostTest, SeveralWorkingFilesAtOnce) {
    ASSERT_GE(RaiseHandleLimit(1100), 1024);
    testutil::WriteBytes(drive / "3.MSG", "theirs");
    TempFile t[3];
    for (int k = 0; k < 3; ++k) t[k] = Stage("message " + std::to_string(k));
    for (const std::string &name : testutil::List(drive.path())) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(name == "3.MSG" || name.rfind(".peltrake.", 0) == 0);
    }
    // The name differs from 3.MSG only in case and must still be refused, without disturbing the
    // two files still open.
    EXPECT_FALSE(PublishTemp(t[2], DosDir().c_str(), Dos("3.msg").c_str(), false, nullptr));
    // Publishes in reverse order of creation: t[1] as 5.MSG, then t[0] as 4.MSG. Finding "message
    // 1" in 5.MSG below shows that each name gets its own file's text.
    for (int k = 1; k >= 0; --k) {
        EXPECT_TRUE(PublishTemp(t[k], DosDir().c_str(), Dos(std::to_string(k + 4) + ".MSG").c_str(), false, nullptr));
    }
    EXPECT_TRUE(SyncTemps(DosDir().c_str(), nullptr));
    EXPECT_EQ(testutil::List(drive.path()), (std::vector<std::string>{"3.MSG", "4.MSG", "5.MSG"}));
    EXPECT_EQ(testutil::ReadBytes(drive / "3.MSG"), "theirs");
    EXPECT_EQ(testutil::ReadBytes(drive / "5.MSG"), "message 1");
}

// The feed's own listing of a group: article files by their long names,
// with their times, and the group's resolved path.
TEST_F(WindowsHostTest, AHostListingYieldsArticleFilesOnly) {
    testutil::WriteBytes(drive / "7", "x");
    testutil::WriteBytes(drive / ".8", "x");
    testutil::MakeDir(drive / "9");
    WriteWithAttributes(drive / "10", FILE_ATTRIBUTE_HIDDEN);
    struct ffblk e = {};
    std::vector<std::string> names;
    for (int done = FindFirst(DosDir().c_str(), &e, kListData, nullptr); done == kFound; done = FindNext(&e, nullptr)) {
        // Leaves out the dot name, the directory and the hidden file, so of the four entries made
        // above only "7" remains.
        if (!ListedFile(e)) continue;
        names.push_back(e.ff_name);
        // 1600000000 seconds after 1970 falls in September 2020; a time left at zero or given in
        // seconds would be far below this bound in nanoseconds.
        EXPECT_GT(e.ff_mtime_ns, 1600000000LL * 1000000000LL) << e.ff_name;
    }
    EXPECT_EQ(names, std::vector<std::string>{"7"});
    char full[4096];
    ASSERT_TRUE(HostFullPath((drive.path() + "/./9").c_str(), full, sizeof full, nullptr));
    EXPECT_TRUE(IsAbsoluteHostPath(full)) << full;
    EXPECT_EQ(std::string(full).substr(std::string(full).size() - 2), "\\9");
}

TEST(WindowsPaths, AbsoluteHostPaths) {
    const struct {
        const char *path;
        // "C:x" depends on the current directory of drive C, and "\x" on the current drive, so
        // neither counts as absolute.
        bool absolute;
    } cases[] = {{"C:\\x", true}, {"c:/x", true}, {"\\\\server\\share", true}, {"C:x", false},
                 {"x\\y", false}, {"\\x", false}, {"/x", false}, {"", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(IsAbsoluteHostPath(c.path), c.absolute);
    }
}

// A directory argument with drive C's letter names the same directory
// below the drive as one without.
TEST(WindowsPaths, DriveCArgumentsLoseTheirLetter) {
    const struct {
        // The letter, its colon and one following separator are removed together. A path without
        // the letter keeps its leading backslash, and another drive's path comes back unchanged.
        const char *arg, *dir;
    } cases[] = {{"C:\\NEWS", "NEWS"},  {"c:/NEWS", "NEWS"}, {"C:\\news\\alt", "news\\alt"}, {"C:", ""},
                 {"C:\\", ""},          {"C:NEWS", "NEWS"}, {"NEWS", "NEWS"},   {"D:\\NEWS", "D:\\NEWS"},
                 {"\\NEWS", "\\NEWS"}, {"", ""}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.arg);
        EXPECT_STREQ(OnDriveC(c.arg), c.dir);
    }
}

}  // namespace
