// Faults met for real: a file system that fills up, a run killed part-way,
// an area that is read-only or vanishes, two runs at once. After each, every
// N.MSG in the area must be whole.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"

using testutil::Exists;
using testutil::List;
using testutil::ReadBytes;
using testutil::Result;

namespace {

const uint64_t kSeed = 7;

class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
    }
    void TearDown() override {
        if (mounted) umount2(area().c_str(), MNT_DETACH);
    }
    std::string area() { return drive / "MAIL"; }
    void Spool(uint32_t count) { ASSERT_TRUE(MakeSpool(drive / "NEWS", 1, count, kSeed)); }
    // Puts the message area on a small file system of its own.
    bool Mount(const std::string &options) {
        if (mount("peltrake-test", area().c_str(), "tmpfs", 0, options.c_str()) != 0) return false;
        mounted = true;
        return true;
    }
    bool Remount(const std::string &options, unsigned long flags = 0) {
        return mount("peltrake-test", area().c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
    }
    Result Gate() { return testutil::Run(drive.path(), {"NEWS", "MAIL"}); }
    std::string Last(const std::string &out) {
        std::size_t at = out.rfind('\n', out.size() - 2);
        return out.substr(at == std::string::npos ? 0 : at);
    }
    testutil::TempDir drive;
    bool mounted = false;
};

#define REQUIRE_MOUNT(options)                                                     \
    if (!Mount(options)) {                                                         \
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << strerror(errno); \
    }

TEST_F(FaultTest, AFullFileSystemEndsTheRunWithWholeMessages) {
    const struct {
        const char *name;
        std::string options;
    } cases[] = {{"out of space", "size=128k"}, {"out of inodes", "nr_inodes=24"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::RemoveTree(drive / "NEWS");
        testutil::MakeDir(drive / "NEWS");
        Spool(100);
        REQUIRE_MOUNT(c.options);
        Result r = Gate();
        EXPECT_EQ(r.status, 1);
        uint32_t hi = spoolcheck::Highest(area());
        ASSERT_GT(hi, 0u);
        ASSERT_LT(hi, 100u);
        EXPECT_EQ(Last(r.out), "\nError writing to c:\\MAIL\\" + std::to_string(hi + 1) + ".MSG\n");
        // Inodes run out as space does, for the system.
        EXPECT_EQ(r.err, "peltrake: " + area() + "/" + std::to_string(hi + 1) + ".MSG: No space left on device\n");
        EXPECT_EQ(spoolcheck::CheckRange(area(), 1, hi, kSeed, 1), "");
        EXPECT_EQ(List(area()).size(), hi) << "a working file or mark file was left";

        // Space freed: the next run numbers on from there, overwriting nothing.
        std::string first = ReadBytes(area() + "/1.MSG");
        ASSERT_TRUE(Remount("size=8m,nr_inodes=1000"));
        r = Gate();
        EXPECT_EQ(r.status, 0) << Last(r.out);
        EXPECT_EQ(ReadBytes(area() + "/1.MSG"), first);
        EXPECT_EQ(spoolcheck::Highest(area()), hi + 100);
        EXPECT_EQ(spoolcheck::CheckRange(area(), hi + 1, hi + 100, kSeed, 1), "");
        EXPECT_EQ(umount2(area().c_str(), 0), 0);
        mounted = false;
    }
}

TEST_F(FaultTest, ARunKilledAnywhereLeavesOnlyWholeMessages) {
    Spool(4000);
    // A fresh seed each run, so that runs try different instants; printed,
    // and taken from PELTRAKE_TEST_KILL_SEED when set, so that a failing
    // run can be repeated.
    const char *given = std::getenv("PELTRAKE_TEST_KILL_SEED");
    unsigned seed = given != nullptr ? static_cast<unsigned>(std::strtoul(given, nullptr, 10)) : std::random_device{}();
    std::printf("kill instants from seed %u (PELTRAKE_TEST_KILL_SEED=%u repeats them)\n", seed, seed);
    SCOPED_TRACE("PELTRAKE_TEST_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(seed);
    std::uniform_int_distribution<int> delay_us(0, 60000);
    uint32_t base = 0;
    for (int round = 0; round < 6; ++round) {
        int us = delay_us(gen);
        SCOPED_TRACE("killed after " + std::to_string(us) + " us");
        testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"});
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        kill(p.pid, SIGKILL);
        testutil::Finish(p);
        uint32_t hi = spoolcheck::Highest(area());
        ASSERT_GE(hi, base);
        // Each run started at base + 1 with article 1.
        EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1, hi, kSeed, 1), "");
        base = hi;
    }
    Result r = Gate();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("MSGS:  Lo(1) Hi(" + std::to_string(base) + ")"), std::string::npos);
    EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1, base + 4000, kSeed, 1), "");
    EXPECT_FALSE(Exists(area() + "/.peltrake.tmp"));
    EXPECT_TRUE(Exists(area() + "/hi_water.mrk"));
}

TEST_F(FaultTest, AReadOnlyAreaIsAnErrorBeforeAnyMessage) {
    Spool(3);
    REQUIRE_MOUNT("size=1m");
    ASSERT_TRUE(Remount("size=1m", MS_RDONLY));
    Result r = Gate();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Last(r.out), "\nError writing to c:\\MAIL\\1.MSG\n");
    EXPECT_TRUE(List(area()).empty());
}

TEST_F(FaultTest, AnAreaThatVanishesMidRunEndsIt) {
    Spool(20000);
    testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"});
    while (!Exists(area() + "/50.MSG")) std::this_thread::sleep_for(std::chrono::microseconds(200));
    ASSERT_EQ(rename(area().c_str(), (drive / "MOVED").c_str()), 0);
    Result r = testutil::Finish(p);
    EXPECT_EQ(r.status, 1);
    uint32_t hi = spoolcheck::Highest(drive / "MOVED");
    EXPECT_EQ(Last(r.out), "\nError writing to c:\\MAIL\\" + std::to_string(hi + 1) + ".MSG\n");
    EXPECT_EQ(spoolcheck::CheckRange(drive / "MOVED", 1, hi, kSeed, 1), "");
}

// Two runs started together: one waits for nothing and refuses, or they run
// one after the other; either way no message number is used twice.
TEST_F(FaultTest, TwoRunsAtOnceNeverShareANumber) {
    Spool(2000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        uint32_t base = spoolcheck::Highest(area());
        testutil::Proc a = testutil::Start(drive.path(), {"NEWS", "MAIL"});
        testutil::Proc b = testutil::Start(drive.path(), {"NEWS", "MAIL"});
        Result ra = testutil::Finish(a), rb = testutil::Finish(b);
        int copied = 0;
        for (const Result *r : {&ra, &rb}) {
            if (r->status == 0) {
                ++copied;
            } else {
                EXPECT_EQ(r->out, "\nError: c:\\MAIL is in use\n");
            }
        }
        ASSERT_GE(copied, 1);
        uint32_t hi = spoolcheck::Highest(area());
        EXPECT_EQ(hi, base + 2000u * static_cast<uint32_t>(copied));
        for (int k = 0; k < copied; ++k) {
            EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1 + 2000u * k, base + 2000u * (k + 1), kSeed, 1), "");
        }
    }
}

// A message written under a new number by some other program while the run
// goes on is never overwritten.
TEST_F(FaultTest, AMessageThatAppearsAfterTheCensusIsNeverOverwritten) {
    Spool(20000);
    testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"});
    while (!Exists(area() + "/20.MSG")) std::this_thread::sleep_for(std::chrono::microseconds(100));
    uint32_t ahead = spoolcheck::Highest(area()) + 2000;
    testutil::WriteBytes(area() + "/" + std::to_string(ahead) + ".MSG", "a tosser's message");
    Result r = testutil::Finish(p);
    if (r.status == 0) GTEST_SKIP() << "the run passed " << ahead << " before the file was made";
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Last(r.out), "\nError writing to c:\\MAIL\\" + std::to_string(ahead) + ".MSG\n");
    EXPECT_EQ(ReadBytes(area() + "/" + std::to_string(ahead) + ".MSG"), "a tosser's message");
    EXPECT_EQ(spoolcheck::CheckRange(area(), 1, ahead - 1, kSeed, 1), "");
    EXPECT_FALSE(Exists(area() + "/.peltrake.tmp"));
}

// An article whose read fails is skipped with a warning; no message is made
// for it and the run goes on. /proc/self/mem is a regular file whose read
// at offset 0 fails with EIO.
TEST_F(FaultTest, AnArticleThatCannotBeReadIsSkipped) {
    testutil::WriteBytes(drive / "NEWS/1", "\none\n");
    ASSERT_EQ(symlink("/proc/self/mem", (drive / "NEWS/2").c_str()), 0);
    testutil::WriteBytes(drive / "NEWS/3", "\nthree\n");
    Result r = Gate();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("Copying 2 into 2\n**WARNING**  News cannot be read (c:\\NEWS\\2) - SKIPPING\n"
                         "Copying 3 into 2\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(List(area()), (std::vector<std::string>{"1.MSG", "2.MSG", "hi_water.mrk"}));
    EXPECT_EQ(ReadBytes(area() + "/2.MSG").substr(190), "three\r\n");
}

// Status 0 means the messages are on stable storage: one flush of the file
// system after the last message is published and before the mark file is,
// then one after the mark file; none per message. (The leak check of a
// sanitized build cannot run under strace, so it is off here.)
TEST_F(FaultTest, SuccessIsDurable) {
    if (system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "strace is not installed";
    Spool(50);
    std::string trace = drive / "trace";
    Result r = testutil::Finish(testutil::Start(
        drive.path(), {"NEWS", "MAIL"}, {"ASAN_OPTIONS=detect_leaks=0"}, {"strace", "-qq", "-o", trace, "-e", "trace=rename,renameat,renameat2,link,linkat,syncfs,fsync,fdatasync,sync"}));
    ASSERT_EQ(r.status, 0);
    std::vector<std::string> calls;
    std::string text = ReadBytes(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("syncfs(", 0) == 0) {
            calls.push_back("sync");
        } else if (line.find("hi_water.mrk") != std::string::npos) {
            calls.push_back("mark");
        } else if (line.find(".MSG\"") != std::string::npos) {
            calls.push_back("msg");
        } else if (line.find(".peltrake.tmp\"") != std::string::npos) {
            continue;  // the mark file staged under the working name
        } else if (!line.empty() && line.rfind("+++", 0) != 0) {
            calls.push_back("other: " + line);
        }
    }
    std::vector<std::string> want(50, "msg");
    want.insert(want.end(), {"sync", "mark", "sync"});
    EXPECT_EQ(calls, want);
}

}  // namespace
