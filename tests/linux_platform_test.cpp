// The host contract's facts that hold on Linux only: FIFOs, symbolic links
// and their owners. The contract itself: platform_test.cpp.
#include "host/files.h"
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

#include "host/reason.h"
#include "platform_fixture.h"
#include "testutil.h"

namespace {

// What the last platform call that failed said.
HostFailure why = {};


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
        int h = OpenRead(Dos(c.name).c_str(), &size, &why);
        EXPECT_EQ(h >= 0, c.opens);
        if (h >= 0) CloseFile(h, &why);
    }
}

TEST_F(PlatformTest, PublishingReplacesALinkWithoutFollowingIt) {
    ASSERT_EQ(symlink((drive / "victim").c_str(), (drive / "19.MSG").c_str()), 0);
    EXPECT_TRUE(PublishTemp(Stage("ours"), DosDir().c_str(), Dos("19.MSG").c_str(), false, &why));
    struct stat st;
    ASSERT_EQ(lstat((drive / "19.MSG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(testutil::ReadBytes(drive / "19.MSG"), "ours");
    EXPECT_FALSE(testutil::Exists(drive / "victim"));
}

// What a killed run may leave at the working name, a file or a planted
// link, neither breaks a later one nor is written through.
TEST_F(PlatformTest, WhateverHoldsTheWorkingNameIsReplaced) {
    ASSERT_EQ(symlink((drive / "victim").c_str(), (drive / ".peltrake.tmp").c_str()), 0);
    EXPECT_TRUE(PublishTemp(Stage("one"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true, &why));
    testutil::WriteBytes(drive / ".peltrake.tmp", "left by a killed run");
    EXPECT_TRUE(PublishTemp(Stage("two"), DosDir().c_str(), Dos("hi_water.mrk").c_str(), true, &why));
    EXPECT_EQ(testutil::ReadBytes(drive / "hi_water.mrk"), "two");
    EXPECT_FALSE(testutil::Exists(drive / "victim"));
    EXPECT_EQ(testutil::List(drive.path()), std::vector<std::string>{"hi_water.mrk"});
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
    for (int done = FindFirst(DosDir().c_str(), &blk, kListKinds, &why); done == kFound; done = FindNext(&blk, &why)) {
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

}  // namespace

namespace {

// A link to a file of another owner than its directory's is refused alike
// by OpenRead, by LinkFile and by a listing with data, with the same words;
// a listing of kinds alone still calls it a file, as the census counts it.
TEST_F(PlatformTest, ALinkToAnotherOwnersFileIsNoFile) {
    if (geteuid() != 0) GTEST_SKIP() << "giving a file to another owner needs root";
    testutil::WriteBytes(drive / "theirs", "secret");
    ASSERT_EQ(chown((drive / "theirs").c_str(), 65534, 65534), 0);
    ASSERT_EQ(symlink((drive / "theirs").c_str(), (drive / "1001").c_str()), 0);
    const std::string refused = "prog: " + Host("1001") + ": Symbolic link to a file of another owner than its directory's\n";
    char line[8192];
    long long size = 0;
    EXPECT_LT(OpenRead(Dos("1001").c_str(), &size, &why), 0);
    EXPECT_EQ(std::string(line, ReasonLine("prog", Dos("1001").c_str(), why, line, sizeof line)), refused);
    EXPECT_EQ(LinkFile(Dos("1001").c_str(), Dos("linked").c_str(), &why), kLinkFailed);
    EXPECT_EQ(std::string(line, ReasonLine("prog", Dos("1001").c_str(), why, line, sizeof line)), refused);
    EXPECT_FALSE(testutil::Exists(drive / "linked"));
    for (int want : {kListKinds, kListData}) {
        SCOPED_TRACE(want == kListData ? "with data" : "kinds");
        struct ffblk blk = {};
        int attrib = -1;
        for (int done = FindFirst(DosDir().c_str(), &blk, want, &why); done == kFound; done = FindNext(&blk, &why)) {
            if (std::string(blk.ff_name) == "1001") attrib = blk.ff_attrib;
        }
        EXPECT_EQ(attrib, want == kListData ? kOtherEntry : kOrdinaryFile);
    }
}

}  // namespace
