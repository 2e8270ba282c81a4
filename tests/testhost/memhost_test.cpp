// The test host's own rules, which the crash-point exploration rests on:
// what a power cut keeps, the no-replace naming, working files on each
// host's terms, failures and their reasons, listings in the order asked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

#include "memhost.h"
#include "host/files.h"
#include "platform/platform.h"

namespace {

// What the last platform call that failed said.
HostFailure why = {};


const long long kNow = 1798000000LL * 1000000000LL;

// A file "a" written through a working file, with a flush or not of its
// data and of its directory's names, then a power cut of kind how.
struct CutCase {
    const char *name;
    bool flush_data, sync_names;
    memhost::Crash how;
    const char *left;  // what "/d/a" holds afterwards; null: no file
};

const CutCase kCutCases[] = {
    {"NothingFlushedNamesDropped", false, false, memhost::kCutNames, nullptr},
    {"NothingFlushedNamesKept", false, false, memhost::kCutData, ""},
    {"DataFlushedNamesDropped", true, false, memhost::kCutNames, nullptr},
    {"DataFlushedNamesKept", true, false, memhost::kCutData, "bytes"},
    {"NamesFlushedDataNot", false, true, memhost::kCutNames, ""},
    {"BothFlushed", true, true, memhost::kCutNames, "bytes"},
    {"BothFlushedLatest", true, true, memhost::kCutLatest, "bytes"},
    {"KillKeepsAll", false, false, memhost::kKill, "bytes"},
};

// How a case shows in the test's name (and in ctest's list).
void PrintTo(const CutCase &c, std::ostream *os) { *os << c.name; }

class CrashPointHostCut : public ::testing::TestWithParam<CutCase> {};

TEST_P(CrashPointHostCut, KeepsWhatTheFlushesCovered) {
    const CutCase &c = GetParam();
    memhost::Reset(memhost::kLinux, kNow);
    memhost::MakeDirs("/d");
    TempFile t;
    ASSERT_TRUE(CreateTemp("d", &t, &why));
    ASSERT_TRUE(WriteFile(t.handle, "bytes", 5, &why));
    if (c.flush_data) {
        ASSERT_TRUE(FlushFile(t.handle, &why));
    }
    ASSERT_TRUE(PublishTemp(t, "d", "d\\a", false, &why));
    if (c.sync_names) {
        ASSERT_TRUE(SyncNames("d", &why));
    }
    memhost::CrashAfter(memhost::Calls(), c.how);
    EXPECT_THROW(PathKind("d\\a", &why), memhost::Stopped);
    memhost::EndProcess();
    std::string bytes;
    bool there = memhost::Read("/d/a", &bytes);
    EXPECT_EQ(there, c.left != nullptr);
    if (there && c.left != nullptr) {
        EXPECT_EQ(bytes, c.left);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, CrashPointHostCut, ::testing::ValuesIn(kCutCases),
                         [](const ::testing::TestParamInfo<CutCase> &i) { return std::string(i.param.name); });

// Of three names made in three calls with no flush between, a cut that
// keeps the latest keeps only the third.
TEST(CrashPointHost, ACutKeepingTheLatestKeepsOnlyTheLastCallsNames) {
    memhost::Reset(memhost::kLinux, kNow);
    memhost::MakeDirs("/d");
    memhost::Write("/d/x", "x");
    ASSERT_TRUE(SyncDirectory("d", &why));
    for (const char *name : {"d\\1", "d\\2", "d\\3"}) ASSERT_EQ(LinkFile("d\\x", name, &why), kLinked);
    memhost::CrashAfter(memhost::Calls(), memhost::kCutLatest);
    memhost::EndProcess();
    EXPECT_EQ(memhost::List("/d"), (std::vector<std::string>{"3", "x"}));
}

// PublishTemp without replace never overwrites, in the letter case each
// host compares names by.
TEST(CrashPointHost, NamingWithoutReplaceNeverOverwrites) {
    for (memhost::Mode mode : {memhost::kLinux, memhost::kLinuxNamed, memhost::kWindows}) {
        memhost::Reset(mode, kNow);
        memhost::MakeDirs("/d");
        memhost::Write("/d/1.MSG", "old");
        TempFile t;
        TempBatch batch = {0, 0};
        ASSERT_TRUE(CreateTemp("d", &t, &why));
        ASSERT_TRUE(WriteFile(t.handle, "new", 3, &why));
        ASSERT_TRUE(SyncTemps("d", &why));
        ASSERT_TRUE(ReadyTemps("d", &t, 1, &batch, &why));
        bool other_case = !PublishTemp(t, "d", "d\\1.msg", false, &why);
        EXPECT_EQ(other_case, mode == memhost::kWindows) << mode;
        ASSERT_TRUE(CreateTemp("d", &t, &why));
        ASSERT_TRUE(ReadyTemps("d", &t, 1, &batch, &why));
        EXPECT_FALSE(PublishTemp(t, "d", "d\\1.MSG", false, &why)) << mode;
        EXPECT_EQ(why.kind, kSystemFailure);
        EXPECT_STREQ(why.text, std::strerror(EEXIST));
        std::string bytes;
        ASSERT_TRUE(memhost::Read("/d/1.MSG", &bytes));
        EXPECT_EQ(bytes, "old") << mode;
        // No working file is left.
        for (const std::string &n : memhost::List("/d")) EXPECT_NE(n.compare(0, 10, ".peltrake."), 0) << n;
        memhost::EndProcess();
    }
}

// What a killed run leaves of a working file: nothing of an unnamed one or
// of Windows' delete-pending one, a hidden name of Linux's named one, which
// the next run's first working file there removes.
TEST(CrashPointHost, AKilledRunsWorkingFiles) {
    for (memhost::Mode mode : {memhost::kLinux, memhost::kLinuxNamed, memhost::kWindows}) {
        memhost::Reset(mode, kNow);
        memhost::MakeDirs("/d");
        TempFile t;
        ASSERT_TRUE(CreateTemp("d", &t, &why));
        ASSERT_TRUE(WriteFile(t.handle, "part", 4, &why));
        memhost::CrashAfter(memhost::Calls(), memhost::kKill);
        memhost::EndProcess();
        std::size_t left = memhost::List("/d").size();
        EXPECT_EQ(left, mode == memhost::kLinuxNamed ? 1u : 0u) << mode;
        ASSERT_TRUE(CreateTemp("d", &t, &why));
        DiscardTemp(t, "d");
        EXPECT_TRUE(memhost::List("/d").empty()) << mode;
        memhost::EndProcess();
    }
}

// A power cut after Windows flushed the directory with a working file open
// in it keeps its name (and no data), for the next run to sweep.
TEST(CrashPointHost, ACutKeepsAWindowsWorkingNameTheDirectoryFlushCovered) {
    memhost::Reset(memhost::kWindows, kNow);
    memhost::MakeDirs("/d");
    TempFile t;
    ASSERT_TRUE(CreateTemp("d", &t, &why));
    ASSERT_TRUE(WriteFile(t.handle, "part", 4, &why));
    ASSERT_TRUE(SyncDirectory("d", &why));
    memhost::CrashAfter(memhost::Calls(), memhost::kCutNames);
    memhost::EndProcess();
    ASSERT_EQ(memhost::List("/d"), (std::vector<std::string>{".peltrake.0.tmp"}));
    std::string bytes;
    ASSERT_TRUE(memhost::Read("/d/.peltrake.0.tmp", &bytes));
    EXPECT_EQ(bytes, "");
}

// A call failed by number or by name keeps the errno's text; the calls
// after a stop throw, and the count and trace tell what ran.
TEST(CrashPointHost, FailuresAndStops) {
    memhost::Reset(memhost::kLinux, kNow);
    memhost::MakeDirs("/d");
    memhost::Write("/d/a", "abc");
    memhost::FailCall(2, EACCES);
    memhost::FailEvery("ReadAt", EIO);
    long long size = 0;
    int h = OpenRead("d\\a", &size, &why);
    ASSERT_GE(h, 0);
    EXPECT_EQ(OpenRead("d\\a", &size, &why), -1);
    EXPECT_STREQ(why.text, std::strerror(EACCES));
    char buf[4];
    EXPECT_EQ(ReadAt(h, 0, buf, sizeof buf, &why), -1);
    EXPECT_STREQ(why.text, std::strerror(EIO));
    EXPECT_EQ(ReadFile(h, buf, sizeof buf, &why), 3);
    memhost::CrashAfter(5, memhost::kKill);
    EXPECT_TRUE(CloseFile(h, &why));
    EXPECT_THROW(PathKind("d\\a", &why), memhost::Stopped);
    EXPECT_THROW(PathKind("d\\a", &why), memhost::Stopped);
    EXPECT_EQ(memhost::Calls(), 5);
    EXPECT_EQ(memhost::Trace()[1], "OpenRead /d/a");
    memhost::EndProcess();
}

// Listings give every entry, "." and ".." among them, in the order asked.
TEST(CrashPointHost, ListingsInTheOrderAsked) {
    memhost::Reset(memhost::kLinux, kNow);
    memhost::MakeDirs("/d/sub");
    for (const char *n : {"1", "2", "3"}) memhost::Write(std::string("/d/") + n, n);
    auto listing = [](memhost::Order o) {
        memhost::SetOrder(o, 9);
        std::vector<std::string> out;
        ffblk blk;
        std::memset(&blk, 0, sizeof blk);
        for (int r = FindFirst("d", &blk, kListData, &why); r == kFound; r = FindNext(&blk, &why)) {
            out.push_back(std::string(blk.ff_name) + (blk.ff_attrib == kOrdinaryFile ? "=" + std::to_string(blk.ff_fsize) : ""));
        }
        return out;
    };
    std::vector<std::string> up = {".", "..", "1=1", "2=1", "3=1", "sub"};
    EXPECT_EQ(listing(memhost::kAscending), up);
    EXPECT_EQ(listing(memhost::kDescending), std::vector<std::string>(up.rbegin(), up.rend()));
    std::vector<std::string> shuffled = listing(memhost::kShuffled);
    EXPECT_NE(shuffled, up);
    std::sort(shuffled.begin(), shuffled.end());
    EXPECT_EQ(shuffled, up);
    memhost::EndProcess();
}

}  // namespace
