/*
 * Checks how numbered files in a directory are counted, from a single name up to a whole scan.
 * NameNumber turns a name into a number, Counts decides whether an entry belongs to a pattern, and
 * ScanNumbered is run on real directories for the lowest number, the highest and the total. Two
 * things outlive a scan: the LastCounted record, which a later scan of an empty directory falls
 * back on, and the NumberBlocks, which GapEnd reads and which must therefore be filled by a scan
 * first.
 */
#include "census/census.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

namespace {

// Reading stops at the first character that is not a digit, after an optional space or plus sign,
// and a name with no leading number gives 0. The rows from 65536 up need the full 32 bits: cut to
// 16, 70000 would come out as 4464.
TEST(NameNumber, ReadsTheLeadingNumber) {
    const struct {
        const char *name;
        uint32_t number;
    } cases[] = {
        {"123", 123},         {"123.MSG", 123},    {"007", 7},           {"12abc", 12},
        {"abc", 0},           {"", 0},             {"+5", 5},            {" 42", 42},
        {"65535", 65535},     {"65536", 65536},    {"70000.msg", 70000}, {"4294967295", 4294967295u},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NameNumber(c.name), c.number);
    }
}

// A refused number gives 0, the same as a name with no number. The last row is 2 to the 64th plus
// 1, which would wrap to 1 in 64-bit arithmetic and pass for a real number.
TEST(NameNumber, RefusesNegativeAndOversizedNumbers) {
    for (const char *name : {"-5", "-0012", "4294967296", "99999999999", "18446744073709551617"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(NameNumber(name), 0u);
    }
}

// kLink points to a regular file and kDangling to a name that is not created.
enum Kind { kFile, kDir, kLink, kDangling, kFifo };

struct Entry {
    const char *name;
    Kind kind;
};

// The highest file's extension, hi_ext, is compared only in rows whose pattern is *.MSG.
struct CensusCase {
    const char *name;
    const char *pattern;
    std::vector<Entry> entries;
    uint32_t lo, hi, total;
    const char *hi_ext;
};

class CensusTest : public ::testing::Test {
protected:
    // The link target lies in the drive's top directory, outside the one being scanned, so it adds
    // nothing to the count. A failed ASSERT here returns from Make only, and the calling test goes
    // on.
    void Make(const std::string &dir, const std::vector<Entry> &entries) {
        testutil::MakeDir(dir);
        testutil::WriteBytes(drive / "target", "x");
        for (const auto &e : entries) {
            std::string p = dir + "/" + e.name;
            switch (e.kind) {
            case kFile: testutil::WriteBytes(p, "x"); break;
            case kDir: testutil::MakeDir(p); break;
            case kLink: ASSERT_EQ(symlink((drive / "target").c_str(), p.c_str()), 0); break;
            case kDangling: ASSERT_EQ(symlink((drive / "nowhere").c_str(), p.c_str()), 0); break;
            case kFifo: ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); break;
            }
        }
    }
    // Puts the DOS drive prefix before a host path, the form in which ScanNumbered is given
    // directories.
    std::string Dos(const std::string &dir) { return "c:\\" + dir; }
    testutil::TempDir drive;
};

TEST_F(CensusTest, CountsOrdinaryFilesOfThePattern) {
    // A file whose number reads as 0 still counts, so it pulls the low end down: 4.MSG and
    // note.MSG give 0 to 4, total 2. The expected extension keeps the letter case of the highest
    // file, so 12.msg gives "msg".
    const CensusCase cases[] = {
        {"three messages", "*.MSG", {{"5.MSG", kFile}, {"12.MSG", kFile}, {"7.MSG", kFile}}, 5, 12, 3, "MSG"},
        {"any letter case", "*.MSG", {{"5.msg", kFile}, {"12.msg", kFile}, {"7.Msg", kFile}}, 5, 12, 3, "msg"},
        {"other extensions not counted", "*.MSG", {{"3.MSG", kFile}, {"9.TXT", kFile}, {"8", kFile}}, 3, 3, 1,
         "MSG"},
        {"name without number counts as 0", "*.MSG", {{"4.MSG", kFile}, {"note.MSG", kFile}}, 0, 4, 2, "MSG"},
        {"hidden, directories, FIFOs and dangling links left out", "*.MSG",
         {{"2.MSG", kFile}, {".9.MSG", kFile}, {"20.MSG", kDir}, {"30.MSG", kFifo}, {"40.MSG", kDangling}},
         2, 2, 1, "MSG"},
        {"a link to a file counts", "*.MSG", {{"2.MSG", kFile}, {"50.msg", kLink}}, 2, 50, 2, "msg"},
        {"news names have no dot", "*.", {{"12", kFile}, {"3", kFile}, {"4.MSG", kFile}, {"x.y", kFile}}, 3, 12,
         2, ""},
        {"news numbers past 16 bits", "*.", {{"65536", kFile}, {"70000", kFile}, {"4294967295", kFile}}, 65536,
         4294967295u, 3, ""},
        {"odd news names", "*.", {{"007", kFile}, {"12abc", kFile}, {"-5", kFile}, {"99999999999", kFile}},
         0, 12, 4, ""},
        {"subdirectories of a news spool", "*.", {{"8", kFile}, {"sub", kDir}, {"99", kDir}}, 8, 8, 1, ""},
    };
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = drive / ("d" + std::to_string(k++));
        Make(dir, c.entries);
        // Cleared for each row, so that no name carries over from the row before.
        LastCounted last = {};
        Census got = ScanNumbered(Dos(dir).c_str(), c.pattern, &last);
        EXPECT_FALSE(got.failed);
        EXPECT_EQ(got.Lo, c.lo);
        EXPECT_EQ(got.Hi, c.hi);
        EXPECT_EQ(got.Total, c.total);
        if (std::strcmp(c.pattern, "*.MSG") == 0) {
            EXPECT_STREQ(got.hi_ext, c.hi_ext);
        }
    }
}

TEST(Counts, TakesRegularFilesOfThePattern) {
    const struct {
        const char *name;
        const char *pattern;
    } counted[] = {
        {"5.MSG", "*.MSG"}, {"5.msg", "*.MSG"}, {"5.mSg", "*.MSG"}, {"a.b.MSG", "*.MSG"},
        {"note.MSG", "*.MSG"}, {"12", "*."}, {"abc", "*."}, {"4.TXT", "*.txt"},
    };
    for (const auto &c : counted) {
        SCOPED_TRACE(std::string(c.name) + " " + c.pattern);
        struct ffblk e = {};
        std::strcpy(e.ff_name, c.name);
        EXPECT_TRUE(Counts(e, c.pattern));
        e.ff_attrib = kOtherEntry;
        EXPECT_FALSE(Counts(e, c.pattern));
    }
}

// The attribute stays zero throughout, so each refusal comes from the name or the pattern. Only
// "*." and a star with a literal extension are taken as patterns: "12.MSG" is refused even for the
// file 12.MSG.
TEST(Counts, RefusesOtherNamesAndPatterns) {
    const struct {
        const char *name;
        const char *pattern;
    } refused[] = {
        {".5.MSG", "*.MSG"}, {".12", "*."},     {"12.MSG.", "*.MSG"}, {"4.MSGX", "*.MSG"}, {"4.MS", "*.MSG"},
        {"MSG", "*.MSG"},    {"4.MSG", "*."},   {"4.", "*."},         {"12", "*.MSG"},   {"12", "*"},
        {"12", ""},          {"12.MSG", "*.*"}, {"12.MSG", "?.MSG"},  {"12.MSG", "12.MSG"}, {"1.M?G", "*.M?G"},
    };
    for (const auto &c : refused) {
        SCOPED_TRACE(std::string(c.name) + " " + c.pattern);
        struct ffblk e = {};
        std::strcpy(e.ff_name, c.name);
        EXPECT_FALSE(Counts(e, c.pattern));
    }
}

// With nothing counted, Lo and Hi are both read from the name in the record: 0 while it is empty,
// 12 once another scan has left 12.MSG there. Total stays 0, so it alone tells an empty directory
// from one holding a single file 12.
TEST_F(CensusTest, AnEmptyDirectoryTakesTheNameLeftInTheRecord) {
    Make(drive / "MAIL", {});
    Make(drive / "NEWS", {});
    LastCounted last = {};
    Census first = ScanNumbered(Dos(drive / "MAIL").c_str(), "*.MSG", &last);
    EXPECT_EQ(first.Lo, 0u);
    EXPECT_EQ(first.Hi, 0u);
    EXPECT_EQ(first.Total, 0u);
    EXPECT_STREQ(last.name, "");

    Make(drive / "MAIL2", {{"12.MSG", kFile}});
    // Run only for the name it leaves in last; the census it returns is not needed.
    ScanNumbered(Dos(drive / "MAIL2").c_str(), "*.MSG", &last);
    EXPECT_STREQ(last.name, "12.MSG");
    Census news = ScanNumbered(Dos(drive / "NEWS").c_str(), "*.", &last);
    EXPECT_EQ(news.Lo, 12u);
    EXPECT_EQ(news.Hi, 12u);
    EXPECT_EQ(news.Total, 0u);
    EXPECT_FALSE(news.failed);
}

// The name left is the last one counted, not an entry the listing went past.
TEST_F(CensusTest, EntriesThatDoNotCountLeaveNoName) {
    std::vector<Entry> noise = {{"1.TXT", kFile}, {"2", kFile}, {".3.MSG", kFile}, {"4.MSG", kDir},
                                {"5.MSG", kFifo}, {"6.MSG", kDangling}, {"7.MSGX", kFile}};
    noise.push_back({"12.MSG", kFile});
    Make(drive / "MAIL", noise);
    // None of these fits "*.", so this directory scans like an empty one and the 12 comes from the
    // message scan before it.
    Make(drive / "NEWS", {{"8.MSG", kFile}, {"x.y", kFile}, {".9", kFile}, {"10", kDir}, {"11", kFifo}});
    LastCounted last = {};
    Census msgs = ScanNumbered(Dos(drive / "MAIL").c_str(), "*.MSG", &last);
    EXPECT_EQ(msgs.Total, 1u);
    EXPECT_STREQ(last.name, "12.MSG");
    Census news = ScanNumbered(Dos(drive / "NEWS").c_str(), "*.", &last);
    EXPECT_EQ(news.Lo, 12u);
    EXPECT_EQ(news.Hi, 12u);
    EXPECT_EQ(news.Total, 0u);
    EXPECT_STREQ(last.name, "12.MSG");
}

// Where a run of numbers that no article holds ends, seen from its first
// number: only runs of more than 65,535 numbers are passed over, wherever
// they fall among the blocks of 65,536 the census keeps.
TEST_F(CensusTest, GapEndFindsOnlyLongRuns) {
    // One more than the largest 32-bit number, so it cannot be mistaken for an article; this is
    // why the ends are 64 bits wide.
    const uint64_t none = uint64_t{1} << 32;
    // An end equal to i means that nothing is passed over, either because i is there or because
    // the run is too short. From 8, a next number of 65543 leaves 65,535 missing and gives 8,
    // while 65544 leaves 65,536 and gives 65544.
    const struct {
        const char *name;
        std::vector<uint32_t> present;
        uint32_t i;
        uint64_t end;
    } cases[] = {
        {"a number that is there", {5, 6, 7}, 6, 6},
        {"a short run in one block", {5, 7}, 6, 6},
        {"65,535 numbers up to the next block", {5, 7, 65543}, 8, 8},
        {"65,536 numbers up to the next block", {5, 7, 65544}, 8, 65544},
        {"a block between with nothing in it", {65535, 131072}, 65536, 131072},
        {"from a block's end into the next one's", {65534, 131071}, 65535, 131071},
        {"65,534 numbers to the end of the next block", {65535, 131070}, 65536, 65536},
        {"across many empty blocks", {1, 4000000002u}, 2, 4000000002u},
        {"to the top of the range", {0, 4294967295u}, 1, 4294967295u},
        {"nothing after a long run", {5}, 6, none},
        {"the top number missing, nothing after it", {5}, 4294967295u, 4294967295u},
        {"65,535 numbers to the top and nothing after", {4294901760u}, 4294901761u, 4294901761u},
        {"65,536 numbers to the top and nothing after", {4294901759u}, 4294901760u, none},
        {"nothing in the directory at all", {}, 0, none},
    };
    // Shared by all rows, so each scan has to clear what the one before it marked: the empty
    // directory at the end must give none although an earlier row held 0.
    static NumberBlocks blocks;
    int k = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string dir = drive / ("g" + std::to_string(k++));
        testutil::MakeDir(dir);
        for (uint32_t n : c.present) testutil::WriteBytes(dir + "/" + std::to_string(n), "x");
        LastCounted last = {};
        ScanNumbered(Dos(dir).c_str(), "*.", &last, &blocks);
        EXPECT_EQ(GapEnd(&blocks, c.i), c.end);
    }
}

// A path that is missing or is not a directory must set failed, which keeps it apart from an empty
// directory, where failed stays false.
TEST_F(CensusTest, ADirectoryThatCannotBeReadFails) {
    testutil::WriteBytes(drive / "file", "x");
    for (const std::string &dir : {drive / "missing", drive / "file"}) {
        SCOPED_TRACE(dir);
        LastCounted last = {};
        EXPECT_TRUE(ScanNumbered(Dos(dir).c_str(), "*.MSG", &last).failed);
    }
}

}  // namespace
