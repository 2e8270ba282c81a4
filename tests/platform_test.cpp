// The host contract: what every host file (linux.cpp, windows.cpp) does for
// each function of platform.h, built and run on both hosts (Windows under
// wine). Tables of cases; a row that holds on one host only says which.
// The facts of one host alone: linux_platform_test.cpp and
// windows_platform_test.cpp.
#include "host/drivemap.h"
#include "host/files.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "host/calendar.h"
#include "host/drive.h"
#include "host/names.h"
#include "host/reason.h"
#include "platform_fixture.h"
#include "testutil.h"

namespace {

// Linux takes "/" paths, with "\" a character of names; Windows "\" ones.
bool OnLinux() { return PathSeparator() == '/'; }

// What the last call that failed said; a reason line tells it once.
HostFailure why = {};

// The reason line of the last failure for path, or "" when none is left.
std::string Reason(const char *path) {
    char line[8192];
    std::size_t n = ReasonLine("prog", path, why, line, sizeof line);
    why.kind = kNoFailure;
    return std::string(line, n);
}

TEST_F(PlatformTest, BothSeparatorsWorkAfterTheDrive) {
    testutil::MakeDir(drive / "a");
    testutil::MakeDir(drive / "a/b");
    testutil::WriteBytes(drive / "a/b/7", "seven");
    long long size = 0;
    for (const std::string &p : {Dos("a\\b\\7"), Dos("a/b/7"), "C:" + DosDir().substr(2) + "/a\\b/7"}) {
        SCOPED_TRACE(p);
        int h = OpenRead(p.c_str(), &size, &why);
        ASSERT_GE(h, 0);
        EXPECT_EQ(size, 5);
        CloseFile(h, &why);
    }
}

TEST_F(PlatformTest, OpenReadTakesFilesAndReadAtReadsAnywhere) {
    testutil::WriteBytes(drive / "file", "0123456789");
    testutil::MakeDir(drive / "dir");
    const struct {
        const char *name;
        bool opens;
        const char *reason;  // the words of the reason line when it does not
    } cases[] = {{"file", true, ""}, {"dir", false, "Is a directory"}, {"none", false, "No such file or directory"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long long size = -1;
        int h = OpenRead(Dos(c.name).c_str(), &size, &why);
        EXPECT_EQ(h >= 0, c.opens);
        if (h < 0) {
            EXPECT_EQ(Reason(Dos(c.name).c_str()), "prog: " + Host(c.name) + ": " + c.reason + "\n");
        } else {
            EXPECT_EQ(size, 10);
            CloseFile(h, &why);
        }
    }
    long long size = 0;
    int h = OpenRead(Dos("file").c_str(), &size, &why);
    ASSERT_GE(h, 0);
    const struct {
        long long at;
        std::size_t n;
        std::string got;
    } reads[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 10, "89"}, {10, 4, ""}, {100, 4, ""}};
    for (const auto &r : reads) {
        SCOPED_TRACE(r.at);
        char buf[16];
        long got = ReadAt(h, r.at, buf, r.n, &why);
        ASSERT_GE(got, 0);
        EXPECT_EQ(std::string(buf, static_cast<std::size_t>(got)), r.got);
    }
    // The offset is where ReadAt reads, wherever ReadFile has left the
    // handle (which ReadAt may move: Windows does, Linux does not).
    char buf[4];
    EXPECT_GE(ReadFile(h, buf, 2, &why), 0);
    EXPECT_EQ(ReadAt(h, 1, buf, 3, &why), 3);
    EXPECT_EQ(std::string(buf, 3), "123");
    EXPECT_TRUE(CloseFile(h, &why));
    EXPECT_EQ(ReadAt(h, 0, buf, sizeof buf, &why), -1);
    EXPECT_NE(Reason(Dos("file").c_str()), "");
}

TEST_F(PlatformTest, PublishingNeverOverwritesAMessage) {
    testutil::WriteBytes(drive / "18.MSG", "theirs");
    EXPECT_FALSE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("18.MSG").c_str(), false, &why));
    EXPECT_EQ(Reason(Dos("18.MSG").c_str()), "prog: " + Host("18.MSG") + ": File exists\n");
    EXPECT_EQ(testutil::ReadBytes(drive / "18.MSG"), "theirs");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"18.MSG"});
    EXPECT_FALSE(NameFree(Dos("18.MSG").c_str(), &why));
    EXPECT_TRUE(NameFree(Dos("19.MSG").c_str(), &why));
}

TEST_F(PlatformTest, ReplacingPublishOverwritesWhole) {
    testutil::WriteBytes(drive / "hi_water.mrk", "old");
    EXPECT_TRUE(PublishTemp(Stage("new"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true, &why));
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "new");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"hi_water.mrk"});
}

TEST_F(PlatformTest, ADiscardedWorkingFileLeavesNothing) {
    DiscardTemp(Stage("half"), DosDir().c_str());
    EXPECT_TRUE(testutil::List(drive.path()).empty());
}

TEST_F(PlatformTest, TheLockIsExclusive) {
    testutil::MakeDir(drive / "MAIL");
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str(), &why), 0);
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str(), &why), 1);
    EXPECT_EQ(LockDirectory(Dos("missing").c_str(), &why), -1);
}

TEST_F(PlatformTest, SearchFailsOnlyForUnreadableDirectories) {
    static struct ffblk blk;
    EXPECT_EQ(FindFirst(Dos("missing").c_str(), &blk, kListKinds, &why), kSearchFailed);
    testutil::MakeDir(drive / "empty");
    int done = FindFirst(Dos("empty").c_str(), &blk, kListKinds, &why);
    while (done == kFound) {
        // "." and ".." where the host lists them.
        EXPECT_EQ(blk.ff_name[0], '.');
        done = FindNext(&blk, &why);
    }
    EXPECT_EQ(done, kNoMore);
}

// With data, each regular file's size and data time; the kinds as without;
// which entries count is ListedFile's rule.
TEST_F(PlatformTest, AListingWithDataGivesSizesAndTimes) {
    testutil::WriteBytes(drive / "7", "seven");
    testutil::WriteBytes(drive / "8.MSG", "");
    testutil::WriteBytes(drive / ".9", "x");
    testutil::MakeDir(drive / "10");
    const struct {
        const char *name;
        int attrib;
        long long size;
        bool listed;
    } want[] = {{"7", kOrdinaryFile, 5, true}, {"8.MSG", kOrdinaryFile, 0, true}, {".9", kOrdinaryFile, 1, false},
                {"10", kOtherEntry, -1, false}};
    const long long now = ClockNanoseconds(), minute = 60LL * 1000000000LL;
    for (int want_data : {kListKinds, kListData}) {
        struct ffblk blk = {};
        int seen = 0;
        for (int done = FindFirst(DosDir().c_str(), &blk, want_data, &why); done == kFound; done = FindNext(&blk, &why)) {
            for (const auto &w : want) {
                if (std::strcmp(w.name, blk.ff_name) != 0) continue;
                SCOPED_TRACE(std::string(w.name) + (want_data == kListData ? " with data" : ""));
                ++seen;
                EXPECT_EQ(ListedFile(blk), w.listed);
                // Names beginning with "." never count, so the host may call
                // them anything (wine marks them hidden).
                if (w.name[0] == '.') continue;
                EXPECT_EQ(blk.ff_attrib, w.attrib);
                if (want_data == kListData && w.size >= 0) {
                    EXPECT_EQ(blk.ff_fsize, w.size);
                    EXPECT_LT(std::abs(blk.ff_mtime_ns - now), minute);
                }
            }
        }
        EXPECT_EQ(seen, 4);
    }
}

// True only for a directory whose published files it could flush.
TEST_F(PlatformTest, SyncDirectoryFailsOnlyWhereItCannotFlush) {
    EXPECT_TRUE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("1.MSG").c_str(), false, &why));
    testutil::WriteBytes(drive / "file", "x");
    const struct {
        const char *name;
        std::string dir;
        bool synced;
        bool linux_only;
    } cases[] = {
        {"a directory with a published file", DosDir(), true, false},
        {"a missing directory", Dos("missing"), false, false},
        {"a file", Dos("file"), false, true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.linux_only && !OnLinux()) continue;
        EXPECT_EQ(SyncDirectory(c.dir.c_str(), &why), c.synced);
    }
}

TEST_F(PlatformTest, PathKindTellsWhatIsThere) {
    testutil::WriteBytes(drive / "file", "x");
    testutil::MakeDir(drive / "dir");
    const struct {
        const char *name;
        int kind;
    } cases[] = {{"file", kIsFile}, {"dir", kIsDirectory}, {"none", kAbsent}, {"none/deeper", kAbsent}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(PathKind(Dos(c.name).c_str(), &why), c.kind);
    }
}

// Renames replace a file, or an empty directory with a directory; nothing
// is renamed from what is not there.
TEST_F(PlatformTest, RenameFileReplacesWhatIsThere) {
    testutil::WriteBytes(drive / "a", "a");
    testutil::WriteBytes(drive / "b", "b");
    testutil::MakeDir(drive / "work");
    testutil::WriteBytes(drive / "work/state", "new");
    testutil::MakeDir(drive / "feed");
    const struct {
        const char *from, *to;
        bool renamed;
    } cases[] = {{"a", "c", true}, {"c", "b", true}, {"work", "feed", true}, {"none", "d", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        EXPECT_EQ(RenameFile(Dos(c.from).c_str(), Dos(c.to).c_str(), &why), c.renamed);
    }
    EXPECT_EQ(testutil::List(drive.path()), (std::vector<std::string>{"b", "feed"}));
    EXPECT_EQ(testutil::ReadBytes(drive / "b"), "a");
    EXPECT_EQ(testutil::ReadBytes(drive / "feed/state"), "new");
}

// A new name for a file: never over one there, never for what is not there.
TEST_F(PlatformTest, LinkFileGivesANewNameOnly) {
    testutil::WriteBytes(drive / "1001", "article");
    testutil::WriteBytes(drive / "taken", "theirs");
    const struct {
        const char *from, *to;
        int result;
    } cases[] = {{"1001", "linked", kLinked}, {"1001", "taken", kLinkFailed}, {"none", "other", kLinkFailed}};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.from) + " to " + c.to);
        EXPECT_EQ(LinkFile(Dos(c.from).c_str(), Dos(c.to).c_str(), &why), c.result);
        Reason(Dos(c.to).c_str());
    }
    EXPECT_EQ(testutil::ReadBytes(drive / "linked"), "article");
    EXPECT_EQ(testutil::ReadBytes(drive / "taken"), "theirs");
    EXPECT_FALSE(testutil::Exists(drive / "other"));
}

// A drive of its own for a directory: its DOS paths lead into it, and the
// reason lines name its host paths, or the drive when it cannot be reached.
TEST_F(PlatformTest, ADriveMapsDosPathsIntoItsDirectory) {
    testutil::MakeDir(drive / "group");
    testutil::WriteBytes(drive / "group/1001", "article");
    ASSERT_TRUE(SetDrive('D', (drive / "group").c_str(), &why));
    long long size = 0;
    for (const char *path : {"D:\\1001", "d:/1001"}) {
        SCOPED_TRACE(path);
        int h = OpenRead(path, &size, &why);
        ASSERT_GE(h, 0);
        EXPECT_EQ(size, 7);
        CloseFile(h, &why);
    }
    EXPECT_EQ(PathKind("D:\\", &why), kIsDirectory);
    EXPECT_LT(OpenRead("D:\\1002", &size, &why), 0);
    EXPECT_EQ(Reason("D:\\1002"), "prog: " + Host("group") + PathSeparator() + "1002: No such file or directory\n");
    // Told once.
    EXPECT_EQ(Reason("D:\\1002"), "");
    ASSERT_TRUE(SetDrive('E', (drive / "gone").c_str(), &why));
    EXPECT_LT(OpenRead("E:\\1001", &size, &why), 0);
    EXPECT_EQ(Reason("E:\\1001"), "prog: " + Host("gone") + " (drive E): No such file or directory\n");
    EXPECT_FALSE(SetDrive('Q', drive.path().c_str(), &why));
    Reason(nullptr);
    Reason("");
}

// A reason for a host path as the user gave it names it as given.
TEST_F(PlatformTest, AHostPathReasonNamesThePathAsGiven) {
    EXPECT_FALSE(IsHostDirectory((drive / "none").c_str(), &why));
    char line[8192];
    std::size_t n = ReasonLine("prog", HostName{"where/it/was"}, why, line, sizeof line);
    EXPECT_EQ(std::string(line, n), "prog: where/it/was: No such file or directory\n");
    why.kind = kNoFailure;
    EXPECT_EQ(ReasonLine("prog", HostName{"where/it/was"}, why, line, sizeof line), 0u);
}

// The parent of a directory becomes the drive, the directory the name below
// it; a root, a directory not there or a name that does not fit is refused.
TEST_F(PlatformTest, MapParentAsDriveSplitsADirectory) {
    testutil::MakeDir(drive / "area");
    testutil::WriteBytes(drive / "area/1.MSG", "message");
    char dos[64];
    ASSERT_TRUE(MapParentAsDrive('F', (drive / "area").c_str(), dos, sizeof dos, &why));
    EXPECT_STREQ(dos, "F:\\area");
    EXPECT_EQ(PathKind("F:\\area\\1.MSG", &why), kIsFile);
    const struct {
        std::string dir;
        std::size_t room;
    } refused[] = {{std::filesystem::path(drive.path()).root_path().string(), sizeof dos},
                   {drive / "none", sizeof dos},
                   {drive / "area", 7}};
    for (const auto &r : refused) {
        SCOPED_TRACE(r.dir);
        EXPECT_FALSE(MapParentAsDrive('F', r.dir.c_str(), dos, r.room, &why));
        Reason(r.dir.c_str());
    }
    // Still where it was mapped.
    EXPECT_EQ(PathKind("F:\\area\\1.MSG", &why), kIsFile);
}

// Local calendar time of an instant, in whatever zone is set: the clock
// reading differs from UTC's by the zone's offset.
// What the list of areas reads and makes by host paths.
TEST_F(PlatformTest, HostPathsOfTheListOfAreas) {
    testutil::WriteBytes(drive / "list", "spool x\n");
    testutil::MakeDir(drive / "dir");
    EXPECT_EQ(KindOfHostPath(Host("list").c_str(), &why), kIsFile);
    EXPECT_EQ(KindOfHostPath(Host("dir").c_str(), &why), kIsDirectory);
    EXPECT_EQ(KindOfHostPath(Host("none").c_str(), &why), kAbsent);
    int h = OpenHostRead(Host("list").c_str(), &why);
    ASSERT_GE(h, 0);
    char text[16];
    EXPECT_EQ(ReadFile(h, text, sizeof text, &why), 8);
    EXPECT_TRUE(CloseFile(h, &why));
    EXPECT_LT(OpenHostRead(Host("none").c_str(), &why), 0);
    EXPECT_LT(OpenHostRead(Host("dir").c_str(), &why), 0);
    EXPECT_TRUE(MakeHostDirectory(Host("made").c_str(), &why));
    EXPECT_EQ(KindOfHostPath(Host("made").c_str(), &why), kIsDirectory);
    why.kind = kNoFailure;
    EXPECT_FALSE(MakeHostDirectory(Host("made").c_str(), &why)) << "something is there";
    EXPECT_EQ(why.kind, kSystemFailure);
    EXPECT_STREQ(why.text, "File exists");
}

namespace {

// All that the file of handle h holds, closed.
std::string ReadAll(int h) {
    std::string text;
    char chunk[4096];
    long got;
    for (long long at = 0; (got = ReadAt(h, at, chunk, sizeof chunk, &why)) > 0; at += got) text.append(chunk, got);
    EXPECT_TRUE(CloseFile(h, &why));
    return text;
}

}  // namespace

// Children run side by side, each with its standard output and error in
// files of its own, read once it has ended: this test program itself,
// listing this test.
TEST_F(PlatformTest, ChildrenRunWithTheirOutputInFilesOfTheirOwn) {
    char own[kHostPathText];
    ASSERT_TRUE(OwnProgram(own, sizeof own, &why));
    const char *listing[] = {own, "--gtest_list_tests", "--gtest_filter=PlatformTest.ChildrenRun*", nullptr};
    ChildRun children[2];
    ASSERT_TRUE(StartChild(own, listing, &children[0], &why));
    ASSERT_TRUE(StartChild(own, listing, &children[1], &why));
    for (int n = 2; n > 0; --n) {
        int status = -1;
        int k = WaitChild(children, n, &status, &why);
        ASSERT_GE(k, 0);
        ASSERT_LT(k, n);
        EXPECT_EQ(status, 0);
        std::string out = ReadAll(children[k].out), err = ReadAll(children[k].err);
        EXPECT_NE(out.find("ChildrenRunWithTheirOutputInFilesOfTheirOwn"), std::string::npos) << out;
        EXPECT_EQ(err, "");
        children[k] = children[n - 1];
    }
    ChildRun none;
    const char *missing[] = {"none", nullptr};
    why.kind = kNoFailure;
    EXPECT_FALSE(StartChild(Host("none").c_str(), missing, &none, &why));
    EXPECT_EQ(why.kind, kSystemFailure);
}

TEST(PlatformTime, LocalTimeIsTheInstantInTheZone) {
    SetTimeZone();
    // 1971-07-01 12:00:00 UTC.
    const long long noon = 181 * 86400LL + 365 * 86400LL + 12 * 3600;
    DosTime t;
    LocalTime(noon, &t);
    EXPECT_EQ(t.year, 1971);
    EXPECT_EQ(t.month, 7);
    int minutes = (t.day - 1) * 1440 + t.hour * 60 + t.minute;
    EXPECT_EQ(minutes, 12 * 60 + t.utc_offset);
    EXPECT_EQ(t.second, 0);
}

}  // namespace
