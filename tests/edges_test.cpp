// The run's edges end to end: a standard output that fails, message numbers
// past 65535, long runs of missing article numbers, and the system's reason
// on standard error beside each error and warning line.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"

using testutil::Copying;
using testutil::Hex;
using testutil::List;
using testutil::Missing;
using testutil::ReadBytes;
using testutil::Report;
using testutil::Result;
using testutil::Stdout;
using testutil::WriteBytes;

namespace {

std::string N(uint64_t n) { return std::to_string(n); }

std::string MissingRun(uint64_t a, uint64_t b) {
    return "**WARNING**  News does not exist (c:\\NEWS\\" + N(a) + " to c:\\NEWS\\" + N(b) + ") - SKIPPING\n";
}

// What the loop prints for the missing numbers a to b, one by one, while the
// next message is j; and the standard-error line for each.
std::string EachMissing(uint64_t a, uint64_t b, uint64_t j) {
    std::string s;
    for (uint64_t i = a; i <= b; ++i) s += Copying(i, j) + Missing(i);
    return s;
}

// Something in the news directory that is not an article file.
enum Thing { kDirectory, kFifo, kDanglingLink };

struct EdgeCase {
    std::string name;
    std::vector<std::string> messages;            // in the area before the run
    std::vector<uint64_t> articles;               // each "\nbody N\n"
    std::vector<std::pair<uint64_t, Thing>> things;
    std::vector<std::string> args, extra;          // arguments ({}: NEWS MAIL) and environment
    Stdout sink;
    int status;
    std::string out;                               // checked when sink is a pipe
    std::string err;
    std::vector<std::string> mail;                 // the area after the run
};

class EdgeTest : public ::testing::Test {
protected:
    std::string host(const std::string &path) { return drive / path; }
    // The standard-error line for an article number that could not be read.
    std::string NoSuch(uint64_t i, const std::string &reason = "No such file or directory") {
        return "peltrake: " + host("NEWS/" + N(i)) + ": " + reason + "\n";
    }
    std::string EachNoSuch(uint64_t a, uint64_t b) {
        std::string s;
        for (uint64_t i = a; i <= b; ++i) s += NoSuch(i);
        return s;
    }
    void Prepare(const EdgeCase &c) {
        testutil::RemoveTree(drive / "NEWS");
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
        for (const auto &m : c.messages) WriteBytes(drive / ("MAIL/" + m), "old");
        for (uint64_t a : c.articles) WriteBytes(drive / ("NEWS/" + N(a)), "\nbody " + N(a) + "\n");
        for (const auto &t : c.things) {
            std::string p = drive / ("NEWS/" + N(t.first));
            switch (t.second) {
            case kDirectory: testutil::MakeDir(p); break;
            case kFifo: ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); break;
            case kDanglingLink: ASSERT_EQ(symlink((drive / "nowhere").c_str(), p.c_str()), 0); break;
            }
        }
    }
    void Check(const std::vector<EdgeCase> &cases) {
        std::string dropped;
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            if (testutil::DropRow(c.name, &dropped)) continue;
            Prepare(c);
            std::vector<std::string> args = c.args.empty() ? std::vector<std::string>{"NEWS", "MAIL"} : c.args;
            Result r = testutil::Run(drive.path(), args, c.extra, c.sink);
            EXPECT_EQ(r.status, c.status);
            if (c.sink == Stdout::kPipe) {
                EXPECT_TRUE(r.out == c.out) << "got " << r.out.size() << " bytes:\n"
                                            << r.out.substr(0, 2000) << "\nwant " << c.out.size() << " bytes:\n"
                                            << c.out.substr(0, 2000);
            }
            EXPECT_TRUE(r.err == c.err) << "got:\n" << r.err.substr(0, 2000) << "\nwant:\n" << c.err.substr(0, 2000);
            EXPECT_EQ(List(drive / "MAIL"), c.mail);
        }
        if (!dropped.empty()) GTEST_SKIP() << dropped;
    }
    testutil::TempDir drive;
};

// A report that cannot be written fails the run, and the run still does all
// its work: every message, the mark file.
TEST_F(EdgeTest, AStandardOutputThatFailsFailsTheRun) {
    const std::vector<std::string> made = {"1.MSG", "2.MSG", "hi_water.mrk"};
    Check({
        {"standard output is /dev/full", {}, {1, 2}, {}, {}, {}, Stdout::kFull, 1, "",
         "peltrake: standard output: No space left on device\n", made},
        {"standard output is a pipe nobody reads", {}, {1, 2}, {}, {}, {}, Stdout::kClosedPipe, 1, "",
         "peltrake: standard output: Broken pipe\n", made},
        {"a warning's reason still told", {}, {1, 3}, {}, {}, {}, Stdout::kClosedPipe, 1, "",
         "peltrake: standard output: Broken pipe\n" + NoSuch(2), made},
        {"the same run to a pipe that is read", {}, {1, 2}, {}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 2, 2) + Copying(1, 1) + Copying(2, 2), "", made},
    });
    EXPECT_EQ(ReadBytes(drive / "MAIL/2.MSG").substr(190), "body 2\r\n");
    EXPECT_EQ(ReadBytes(drive / "MAIL/hi_water.mrk"), Hex("03 30"));
}

TEST_F(EdgeTest, NumbersPast16BitsAreNamedAsTheyAre) {
    Check({
        {"the area's highest is 4294967295.MSG", {"4294967295.MSG"}, {1}, {}, {}, {}, Stdout::kPipe, 1,
         Report(4294967295u, 4294967295u, 1, 1, 1, 1) + Copying(1, 4294967296u) +
             "\nError: no message numbers left in c:\\MAIL\n",
         "", {"4294967295.MSG"}},
        {"the area's highest is 65535.MSG", {"65535.MSG"}, {7}, {}, {}, {}, Stdout::kPipe, 1,
         Report(65535, 65535, 1, 7, 7, 1) + Copying(7, 65536) + "\nError: no message numbers left in c:\\MAIL\n",
         "", {"65535.MSG"}},
    });
}

// Up to 65,535 missing numbers in a row are tried one by one, as 16-bit
// numbers could show them; a longer run is one line, in bounded time.
TEST_F(EdgeTest, LongRunsOfMissingNumbersAreOneLine) {
    const std::vector<std::string> two = {"1.MSG", "2.MSG", "hi_water.mrk"};
    Check({
        {"a gap of 65,535 numbers", {}, {1, 65537}, {}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 65537, 2) + Copying(1, 1) + EachMissing(2, 65536, 2) + Copying(65537, 2),
         EachNoSuch(2, 65536), two},
        {"a gap of 65,536 numbers", {}, {1, 65538}, {}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 65538, 2) + Copying(1, 1) + Copying(2, 2) + MissingRun(2, 65537) + Copying(65538, 2),
         NoSuch(2), two},
        {"a gap of four billion numbers", {}, {1, 4000000002u}, {}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 4000000002u, 2) + Copying(1, 1) + Copying(2, 2) + MissingRun(2, 4000000001u) +
             Copying(4000000002u, 2),
         NoSuch(2), two},
        {"a gap up to the highest number there is", {}, {0, 4294967295u}, {}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 0, 4294967295u, 2) + Copying(0, 1) + Copying(1, 2) + MissingRun(1, 4294967294u) +
             Copying(4294967295u, 2),
         NoSuch(1), two},
        {"a long gap, then a short one", {"9.MSG"}, {5, 200000, 200003}, {}, {}, {}, Stdout::kPipe, 0,
         Report(9, 9, 1, 5, 200003, 3) + Copying(5, 10) + Copying(6, 11) + MissingRun(6, 199999) +
             Copying(200000, 11) + EachMissing(200001, 200002, 12) + Copying(200003, 12),
         NoSuch(6) + EachNoSuch(200001, 200002), {"10.MSG", "11.MSG", "12.MSG", "9.MSG", "hi_water.mrk"}},
        {"a directory in a long gap", {}, {1, 100000}, {{50000, kDirectory}}, {}, {}, Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 100000, 2) + Copying(1, 1) + Copying(2, 2) + MissingRun(2, 99999) +
             Copying(100000, 2),
         NoSuch(2), two},
    });
}

// Beside each error and warning line, the host path and the system's reason.
TEST_F(EdgeTest, ReasonsGoToStandardError) {
    const std::string no_area = "\nError reading directory c:\\MAIL\n";
    Check({
        {"things that are not articles", {}, {1, 6}, {{2, kDirectory}, {3, kFifo}, {4, kDanglingLink}}, {}, {},
         Stdout::kPipe, 0,
         Report(0, 0, 0, 1, 6, 2) + Copying(1, 1) + EachMissing(2, 5, 2) + Copying(6, 2),
         NoSuch(2, "Is a directory") + NoSuch(3, "Not a regular file") + NoSuch(4) + NoSuch(5),
         {"1.MSG", "2.MSG", "hi_water.mrk"}},
        {"no news directory", {}, {}, {}, {"NONEWS", "MAIL"}, {}, Stdout::kPipe, 1,
         "\nError reading directory c:\\NONEWS\n",
         "peltrake: " + host("NONEWS") + ": No such file or directory\n", {}},
        {"the message area is a file", {"1.MSG"}, {}, {}, {"NEWS", "MAIL/1.MSG"}, {}, Stdout::kPipe, 1,
         "\nError reading directory c:\\MAIL/1.MSG\n", "peltrake: " + host("MAIL/1.MSG") + ": Not a directory\n",
         {"1.MSG"}},
        {"no drive C", {}, {1}, {}, {}, {"PELTRAKE_DRIVE_C=" + host("nowhere")}, Stdout::kPipe, 1, no_area,
         "peltrake: " + host("nowhere") + " (drive C): No such file or directory\n", {}},
        {"a drive C that is a file", {}, {1}, {}, {}, {"PELTRAKE_DRIVE_C=" + host("NEWS/1")}, Stdout::kPipe, 1,
         no_area, "peltrake: " + host("NEWS/1") + " (drive C): Not a directory\n", {}},
        {"an argument too long to be a directory: nothing failed on the host", {}, {}, {},
         {"NEWS", std::string(5000, 'm')}, {}, Stdout::kPipe, 1,
         "\nError reading directory c:\\" + std::string(5000, 'm') + "\n", "", {}},
    });
}

}  // namespace
