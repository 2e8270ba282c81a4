#include "platform/platform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace {

class PlatformTest : public ::testing::Test {
protected:
    std::string Dos(const std::string &name) { return "c:\\" + drive.path() + "\\" + name; }
    std::string DosDir() { return "c:\\" + drive.path(); }
    // Makes a working file that holds text.
    TempFile Stage(const std::string &text) {
        TempFile t{-1, 0};
        EXPECT_TRUE(CreateTemp(DosDir().c_str(), &t));
        EXPECT_TRUE(WriteFile(t.handle, text.data(), text.size()));
        return t;
    }
    testutil::TempDir drive;
};

TEST_F(PlatformTest, BothSeparatorsWorkAfterTheDrive) {
    testutil::MakeDir(drive / "a");
    testutil::MakeDir(drive / "a/b");
    testutil::WriteBytes(drive / "a/b/7", "seven");
    long long size = 0;
    for (const std::string &p : {Dos("a\\b\\7"), Dos("a/b/7"), "C:\\" + drive.path() + "/a\\b/7"}) {
        SCOPED_TRACE(p);
        int h = OpenRead(p.c_str(), &size);
        ASSERT_GE(h, 0);
        EXPECT_EQ(size, 5);
        CloseFile(h);
    }
}

TEST_F(PlatformTest, OpenReadTakesOnlyRegularFiles) {
    testutil::WriteBytes(drive / "file", "x");
    testutil::MakeDir(drive / "dir");
    ASSERT_EQ(mkfifo((drive / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((drive / "file").c_str(), (drive / "link").c_str()), 0);
    ASSERT_EQ(symlink((drive / "none").c_str(), (drive / "dangling").c_str()), 0);
    ASSERT_EQ(symlink((drive / "loop").c_str(), (drive / "loop").c_str()), 0);
    const struct {
        const char *name;
        bool opens;
    } cases[] = {{"file", true}, {"link", true}, {"dir", false},  {"fifo", false},
                 {"dangling", false}, {"loop", false}, {"none", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        long long size = -1;
        int h = OpenRead(Dos(c.name).c_str(), &size);
        EXPECT_EQ(h >= 0, c.opens);
        if (h >= 0) CloseFile(h);
    }
}

TEST_F(PlatformTest, PublishingNeverOverwritesAMessage) {
    testutil::WriteBytes(drive / "18.MSG", "theirs");
    EXPECT_FALSE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("18.MSG").c_str(), false));
    EXPECT_EQ(testutil::ReadBytes(drive / "18.MSG"), "theirs");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"18.MSG"});
}

TEST_F(PlatformTest, PublishingReplacesALinkWithoutFollowingIt) {
    ASSERT_EQ(symlink((drive / "victim").c_str(), (drive / "19.MSG").c_str()), 0);
    EXPECT_TRUE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("19.MSG").c_str(), false));
    struct stat st;
    ASSERT_EQ(lstat((drive / "19.MSG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testutil::ReadBytes(drive / "19.MSG"), "ours");
    EXPECT_FALSE(testutil::Exists(drive / "victim"));
}

TEST_F(PlatformTest, ReplacingPublishOverwritesWhole) {
    testutil::WriteBytes(drive / "hi_water.mrk", "old");
    EXPECT_TRUE(PublishTemp(Stage("new"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true));
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "new");
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"hi_water.mrk"});
}

// What a killed run may leave at the working name, a file or a planted
// link, neither breaks a later one nor is written through.
TEST_F(PlatformTest, WhateverHoldsTheWorkingNameIsReplaced) {
    ASSERT_EQ(symlink((drive / "victim").c_str(), (drive / ".peltrake.tmp").c_str()), 0);
    EXPECT_TRUE(PublishTemp(Stage("one"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true));
    testutil::WriteBytes(drive / ".peltrake.tmp", "left by a killed run");
    EXPECT_TRUE(PublishTemp(Stage("two"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true));
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "two");
    EXPECT_FALSE(testutil::Exists(drive / "victim"));
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"hi_water.mrk"});
}

TEST_F(PlatformTest, ADiscardedWorkingFileLeavesNothing) {
    DiscardTemp(Stage("half"), DosDir().c_str());
    EXPECT_TRUE(testutil::List(drive.path()).empty());
}

TEST_F(PlatformTest, TheLockIsExclusive) {
    testutil::MakeDir(drive / "MAIL");
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str()), 0);
    EXPECT_EQ(LockDirectory(Dos("MAIL").c_str()), 1);
    EXPECT_EQ(LockDirectory(Dos("missing").c_str()), -1);
}

// Every entry once, whatever its name; only regular files and links to them
// are ordinary.
TEST_F(PlatformTest, AListingYieldsEveryEntryWithItsKind) {
    testutil::WriteBytes(drive / "7", "x");
    testutil::WriteBytes(drive / "8.MSG", "x");
    testutil::WriteBytes(drive / ".hidden", "x");
    testutil::MakeDir(drive / "sub.MSG");
    ASSERT_EQ(mkfifo((drive / "fifo").c_str(), 0644), 0);
    ASSERT_EQ(symlink((drive / "7").c_str(), (drive / "link").c_str()), 0);
    ASSERT_EQ(symlink((drive / "none").c_str(), (drive / "dangling").c_str()), 0);
    const struct {
        const char *name;
        int attrib;
    } want[] = {{"7", kOrdinaryFile},      {"8.MSG", kOrdinaryFile},   {".hidden", kOtherEntry},
                {"sub.MSG", kOtherEntry},  {"fifo", kOtherEntry},      {"link", kOrdinaryFile},
                {"dangling", kOtherEntry}};
    static struct ffblk blk;
    std::map<std::string, int> seen;
    for (int done = FindFirst(DosDir().c_str(), &blk); done == kFound; done = FindNext(&blk)) {
        EXPECT_EQ(seen.count(blk.ff_name), 0u) << blk.ff_name;
        seen[blk.ff_name] = blk.ff_attrib;
    }
    for (const auto &w : want) {
        SCOPED_TRACE(w.name);
        ASSERT_EQ(seen.count(w.name), 1u);
        // Names beginning with "." never count, so the host may call them anything.
        if (w.name[0] != '.') {
            EXPECT_EQ(seen[w.name], w.attrib);
        }
    }
}

TEST_F(PlatformTest, SearchFailsOnlyForUnreadableDirectories) {
    static struct ffblk blk;
    EXPECT_EQ(FindFirst(Dos("missing").c_str(), &blk), kSearchFailed);
    testutil::MakeDir(drive / "empty");
    int done = FindFirst(Dos("empty").c_str(), &blk);
    while (done == kFound) {
        // "." and ".." where the host lists them.
        EXPECT_EQ(blk.ff_name[0], '.');
        done = FindNext(&blk);
    }
    EXPECT_EQ(done, kNoMore);
}

// True only for a directory whose published files it could flush.
TEST_F(PlatformTest, SyncDirectoryFailsOnlyWhereItCannotFlush) {
    EXPECT_TRUE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("1.MSG").c_str(), false));
    testutil::WriteBytes(drive / "file", "x");
    const struct {
        const char *name;
        std::string dir;
        bool synced;
    } cases[] = {
        {"a directory with a published file", DosDir(), true},
        {"a missing directory", Dos("missing"), false},
        {"a file", Dos("file"), false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SyncDirectory(c.dir.c_str()), c.synced);
    }
}

}  // namespace
