// Faults met for real: a file system that fills up, a run killed part-way,
// an area that is read-only or vanishes, two runs at once. After each, every
// N.MSG in the area must be whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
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
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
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
        mounted = testutil::MountTmpfs(area(), options);
        return mounted;
    }
    bool Remount(const std::string &options, unsigned long flags = 0) {
        return testutil::RemountTmpfs(area(), options, flags);
    }
    // NEWS as a link to the suite's spool of count articles (kSeed), made
    // once for every test that reads one of that many.
    void SharedSpool(uint32_t count) {
        if (spools_ == nullptr) spools_ = new testutil::TempDir;
        std::string dir = *spools_ / std::to_string(count);
        if (!Exists(dir)) {
            testutil::MakeDir(dir);
            ASSERT_TRUE(MakeSpool(dir, 1, count, kSeed));
        }
        testutil::RemoveTree(drive / "NEWS");
        ASSERT_EQ(symlink(dir.c_str(), (drive / "NEWS").c_str()), 0);
    }
    static void TearDownTestSuite() {
        delete spools_;
        spools_ = nullptr;
    }
    Result Gate(const std::vector<std::string> &extra = {}) { return testutil::Run(drive.path(), {"NEWS", "MAIL"}, extra); }
    std::string Last(const std::string &out) {
        std::size_t at = out.rfind('\n', out.size() - 2);
        return out.substr(at == std::string::npos ? 0 : at);
    }
    testutil::TempDir drive;
    bool mounted = false;
    static testutil::TempDir *spools_;
};

testutil::TempDir *FaultTest::spools_ = nullptr;

// The setting that makes the program's batches n messages at most.
std::string BatchMax(int n) { return "PELTRAKE_TEST_BATCH_MAX=" + std::to_string(n); }

#define REQUIRE_MOUNT(options) \
    TESTUTIL_REQUIRE(Mount(options), "cannot mount a tmpfs here (needs root): " << strerror(errno))

TEST_F(FaultTest, AFullFileSystemEndsTheRunWithWholeMessages) {
    const struct {
        const char *name;
        std::string options;
    } cases[] = {{"out of space", "size=128k"}, {"out of inodes", "nr_inodes=24"}};
    std::string dropped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (testutil::DropRow(c.name, &dropped)) continue;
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
    if (!dropped.empty()) GTEST_SKIP() << dropped;
}

TEST_F(FaultTest, ARunKilledAnywhereLeavesOnlyWholeMessages) {
    SharedSpool(4000);
    // A fresh seed each run, so that runs try different instants (printed,
    // PELTRAKE_TEST_KILL_SEED repeats them).
    unsigned long long seed = testutil::KillSeed();
    SCOPED_TRACE("PELTRAKE_TEST_KILL_SEED=" + std::to_string(seed));
    std::mt19937 gen(static_cast<std::mt19937::result_type>(seed));
    // Across the whole run, which names its messages a batch at a time.
    // Under wine the program takes a tenth of a second to start and about
    // 3 ms a message, against 30 us a message here.
    std::uniform_int_distribution<int> delay_us(0, testutil::Emulated() ? 4000000 : 150000);
    uint32_t base = 0;
    for (int round = 0; round < 6; ++round) {
        int us = delay_us(gen);
        SCOPED_TRACE("killed after " + std::to_string(us) + " us");
        // Batches of 256, so that kills fall between batches as well as
        // inside them.
        testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"}, {BatchMax(256)});
        std::this_thread::sleep_for(std::chrono::microseconds(us));
        kill(p.pid, SIGKILL);
        testutil::Finish(p);
        uint32_t hi = spoolcheck::Highest(area());
        ASSERT_GE(hi, base);
        // Each run started at base + 1 with article 1.
        EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1, hi, kSeed, 1), "");
        // Unnamed working files vanish with the process; named ones wait
        // for the next run to remove them.
        if (!testutil::NamedWorkingFiles()) {
            for (const std::string &name : List(area())) EXPECT_NE(name[0], '.') << name;
        }
        base = hi;
    }
    Result r = Gate();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("MSGS:  Lo(" + std::to_string(base > 0 ? 1 : 0) + ") Hi(" + std::to_string(base) + ")"),
              std::string::npos);
    EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1, base + 4000, kSeed, 1), "");
    // No working file is left, named or not.
    for (const std::string &name : List(area())) EXPECT_NE(name[0], '.') << name;
    EXPECT_EQ(ReadBytes(area() + "/hi_water.mrk"), testutil::MarkBytes(base + 4001));
}

// How many descriptors process pid has open; -1 once it has none to show.
int OpenDescriptors(int pid) {
    DIR *d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
    if (d == nullptr) return -1;
    int n = 0;
    while (readdir(d) != nullptr) ++n;
    closedir(d);
    return n - 2;
}

// Killed while a batch of unnamed messages is open, the run lets go of its
// lock first: a run started at once, while the kernel still frees the
// batch, finds the area free. (Batches of 1024 under this limit on open
// files; the kill comes once some hundreds are open, before the batch is
// full.)
TEST_F(FaultTest, ARunStartedRightAfterAKillFindsTheAreaFree) {
    TESTUTIL_REQUIRE(testutil::HavePrlimit(), "prlimit is not installed");
    const std::vector<std::string> prefix = {"prlimit", "--nofile=1040:1040"};
    SharedSpool(3000);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        uint32_t base = spoolcheck::Highest(area());
        testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"}, {}, prefix);
        int open = 0;
        while ((open = OpenDescriptors(p.pid)) >= 0 && open < 300) std::this_thread::sleep_for(std::chrono::microseconds(50));
        ASSERT_GE(open, 300) << "the run ended before its first batch was open";
        kill(p.pid, SIGKILL);
        Result r = Gate();
        testutil::Finish(p);
        EXPECT_EQ(r.status, 0) << r.out;
        EXPECT_EQ(r.out.find("in use"), std::string::npos) << r.out;
        uint32_t hi = spoolcheck::Highest(area());
        EXPECT_EQ(spoolcheck::CheckRange(area(), base + 1, hi, kSeed, 1), "");
    }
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

// Stops the run p once message n of the area exists, so that what a test
// does then happens before the run goes on; false when the run ended first.
bool StopAt(const testutil::Proc &p, const std::string &area, uint32_t n) {
    const std::string msg = area + "/" + std::to_string(n) + ".MSG";
    while (!Exists(msg)) {
        siginfo_t ended{};
        if (waitid(P_PID, static_cast<id_t>(p.pid), &ended, WEXITED | WNOHANG | WNOWAIT) != 0 || ended.si_pid != 0) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return kill(p.pid, SIGSTOP) == 0;
}

// (Both below run with batches of 64 messages, so that the first are named
// long before the unread output fills its pipe; the run is stopped while
// the area changes, so that it cannot have ended first.)
TEST_F(FaultTest, AnAreaThatVanishesMidRunEndsIt) {
    SharedSpool(2000);
    testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"}, {BatchMax(64)});
    ASSERT_TRUE(StopAt(p, area(), 50)) << "the run ended before message 50 was named";
    ASSERT_EQ(rename(area().c_str(), (drive / "MOVED").c_str()), 0);
    kill(p.pid, SIGCONT);
    Result r = testutil::Finish(p);
    EXPECT_EQ(r.status, 1);
    uint32_t hi = spoolcheck::Highest(drive / "MOVED");
    EXPECT_LT(hi, 2000u);
    EXPECT_EQ(Last(r.out), "\nError writing to c:\\MAIL\\" + std::to_string(hi + 1) + ".MSG\n");
    EXPECT_EQ(spoolcheck::CheckRange(drive / "MOVED", 1, hi, kSeed, 1), "");
}

// Two runs started together: one waits for nothing and refuses, or they run
// one after the other; either way no message number is used twice.
TEST_F(FaultTest, TwoRunsAtOnceNeverShareANumber) {
    SharedSpool(2000);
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
// goes on is never overwritten. It is found when its batch is named; the
// lines are still those of a run that makes one message at a time, ending
// with the Copying line of the article that would have taken the number.
TEST_F(FaultTest, AMessageThatAppearsAfterTheCensusIsNeverOverwritten) {
    SharedSpool(2000);
    testutil::Proc p = testutil::Start(drive.path(), {"NEWS", "MAIL"}, {BatchMax(64)});
    ASSERT_TRUE(StopAt(p, area(), 20)) << "the run ended before message 20 was named";
    // Beyond the batch being made, which holds 64 at most.
    uint32_t ahead = spoolcheck::Highest(area()) + 1000;
    testutil::WriteBytes(area() + "/" + std::to_string(ahead) + ".MSG", "a tosser's message");
    kill(p.pid, SIGCONT);
    Result r = testutil::Finish(p);
    EXPECT_EQ(r.status, 1);
    std::string end = "Copying " + std::to_string(ahead) + " into " + std::to_string(ahead) +
                      "\n\nError writing to c:\\MAIL\\" + std::to_string(ahead) + ".MSG\n";
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    EXPECT_EQ(r.err, "peltrake: " + area() + "/" + std::to_string(ahead) + ".MSG: File exists\n");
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

// The calls of a traced run that give names and flush, in order: "sync",
// "cache" (the directory's fsync, which empties the disk's cache where
// working files are named), "msg" (a message named), "mark" (the mark file
// named).
std::vector<std::string> NamingCalls(const std::string &trace) {
    std::vector<std::string> calls;
    std::string text = ReadBytes(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("syncfs(", 0) == 0) {
            calls.push_back("sync");
        } else if (line.rfind("fsync(", 0) == 0) {
            calls.push_back("cache");
        } else if (line.find("hi_water.mrk") != std::string::npos) {
            calls.push_back("mark");
        } else if (line.find(".MSG\"") != std::string::npos) {
            calls.push_back("msg");
        } else if (line.find(".peltrake.") != std::string::npos) {
            continue;  // a working file moved to its working name
        } else if (line.rfind("write(", 0) == 0 || line.rfind("close(", 0) == 0) {
            continue;
        } else if (!line.empty() && line.rfind("+++", 0) != 0) {
            calls.push_back("other: " + line);
        }
    }
    return calls;
}

// The handle a traced naming call names: linkat(FD, "", ...),
// "/proc/self/fd/FD" or ".peltrake.FD.tmp"; -1 for none.
int NamedHandle(const std::string &line) {
    for (const char *form : {"linkat(", "/proc/self/fd/", ".peltrake."}) {
        std::size_t at = line.find(form);
        if (at == std::string::npos) continue;
        at += std::strlen(form);
        if (at < line.size() && std::isdigit(static_cast<unsigned char>(line[at]))) return std::atoi(line.c_str() + at);
    }
    return -1;
}

// Runs the program under strace (after the command prefix, when given);
// "" when it ended with status 0.
std::string Traced(const std::string &drive, const std::string &trace, std::vector<std::string> prefix = {},
                   std::vector<std::string> extra = {}) {
    prefix.insert(prefix.end(), {"strace", "-qq", "-o", trace, "-e",
                                 "trace=write,close,rename,renameat,renameat2,link,linkat,syncfs,fsync,fdatasync,sync"});
    extra.push_back("ASAN_OPTIONS=detect_leaks=0");
    Result r = testutil::Finish(testutil::Start(drive, {"NEWS", "MAIL"}, extra, prefix));
    return r.status == 0 ? "" : "status " + std::to_string(r.status) + r.out;
}

// The messages named after each flush, from NamingCalls, up to the end of a
// complete run (the last batch, named after the flush that also took the
// mark file's data, then the flush of its names, the mark file and the
// flush of its name: "sync", "mark", "sync"). Empty when the calls are not
// of that form. Where working files are named, each flush is followed by
// the directory's fsync.
std::vector<int> BatchSizes(std::vector<std::string> calls) {
    const bool cache = testutil::NamedWorkingFiles();
    if (cache) {
        // Each "sync" must be followed by its "cache"; then the pair is one.
        std::vector<std::string> paired;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k] == "cache") return {};
            paired.push_back(calls[k]);
            if (calls[k] == "sync" && (k + 1 == calls.size() || calls[++k] != "cache")) return {};
        }
        calls = paired;
    }
    const std::vector<std::string> end{"sync", "mark", "sync"};
    if (calls.size() < end.size() || !std::equal(end.begin(), end.end(), calls.end() - 3)) return {};
    std::vector<int> batches;
    for (std::size_t k = 0; k + 3 < calls.size(); ++k) {
        if (calls[k] == "sync") {
            batches.push_back(0);
        } else if (calls[k] != "msg" || batches.empty()) {
            return {};  // something else, or a message named before any flush
        } else {
            ++batches.back();
        }
    }
    return batches;
}

// What BatchSizes finds for batches of these sizes: where working files are
// named, a batch's names are flushed every 256 and after its last, so its
// flushes name 256 messages each, the rest, then none.
std::vector<int> Flushed(const std::vector<int> &batches) {
    if (!testutil::NamedWorkingFiles()) return batches;
    std::vector<int> out;
    for (int b : batches) {
        for (; b > 256; b -= 256) out.push_back(256);
        out.push_back(b);
        out.push_back(0);
    }
    return out;
}

// Status 0 means the messages are on stable storage: one flush takes the
// data of the last batch and of the staged mark file, the batch is named,
// one flush takes the names, and only then does the mark file replace the
// old one, its name taken by one more flush: the mark never names a message
// whose name is not on stable storage. No flush per message. (The leak check of a sanitized build cannot run under strace,
// so it is off here.)
TEST_F(FaultTest, SuccessIsDurable) {
    TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    Spool(50);
    std::string trace = drive / "trace";
    ASSERT_EQ(Traced(drive.path(), trace), "");
    // Where working files are named, every flush also empties the disk's
    // cache, and the batch's names have a flush of their own.
    const bool named = testutil::NamedWorkingFiles();
    std::vector<std::string> flush{"sync"};
    if (named) flush.push_back("cache");
    std::vector<std::string> want = flush;
    want.insert(want.end(), 50, "msg");
    // The batch's names flushed (where working files are named, by the
    // batch itself after its last name, then by the end of the run), then
    // the mark file and its name's flush.
    if (named) want.insert(want.end(), flush.begin(), flush.end());
    want.insert(want.end(), flush.begin(), flush.end());
    want.push_back("mark");
    want.insert(want.end(), flush.begin(), flush.end());
    EXPECT_EQ(NamingCalls(trace), want);
}

// A message is named only after its data is on stable storage: no write to
// a working file comes between the last flush and its name. Messages are
// named in batches, each after one flush, in order, all batches but the last
// full (batches of 300 here, by the test hook).
TEST_F(FaultTest, AMessageIsNamedOnlyAfterItsDataIsFlushed) {
    TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    const int kArticles = 700;
    SharedSpool(kArticles);
    std::string trace = drive / "trace";
    ASSERT_EQ(Traced(drive.path(), trace, {}, {BatchMax(300)}), "");

    std::set<int> unflushed;  // handles written since the last flush
    std::string text = ReadBytes(trace);
    int named = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("write(", 0) == 0) {
            unflushed.insert(std::atoi(line.c_str() + 6));
        } else if (line.rfind("syncfs(", 0) == 0) {
            unflushed.clear();
        } else if (line.find(".MSG\"") != std::string::npos) {
            int fd = NamedHandle(line);
            ASSERT_GE(fd, 0) << line;
            EXPECT_EQ(unflushed.count(fd), 0u) << "named before its data was flushed: " << line;
            ++named;
        }
    }
    EXPECT_EQ(named, kArticles);

    EXPECT_EQ(BatchSizes(NamingCalls(trace)), Flushed({300, 300, 100}));
}

// Where working files are named (by rename), a batch is closed whole after
// its flush and only then renamed, and no write comes between its last name
// and the flush of its names: on FAT a name that reaches the disk before
// its file's inode is written back is an empty message, and there a close
// with the "flush" mount option writes the disk out.
TEST_F(FaultTest, NamedWorkingFilesAreClosedBeforeTheBatchIsNamed) {
    TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    SharedSpool(700);
    std::string trace = drive / "trace";
    // Batches of 300, their names flushed after the first 256 and the last;
    // working files named by the host's test hook, whatever the suite's.
    ASSERT_EQ(Traced(drive.path(), trace, {}, {BatchMax(300), "PELTRAKE_TEST_NAMED_WORKING_FILES=1"}), "");

    std::set<int> open;   // files written to and not closed
    bool naming = false;  // a batch's names not flushed yet
    int named = 0;
    std::string text = ReadBytes(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        if (line.rfind("write(", 0) == 0) {
            int fd = std::atoi(line.c_str() + 6);
            if (fd > 2) open.insert(fd);
            EXPECT_FALSE(naming && fd > 2) << "written before the names were flushed: " << line;
        } else if (line.rfind("close(", 0) == 0) {
            open.erase(std::atoi(line.c_str() + 6));
            EXPECT_FALSE(naming) << "closed between the names of a batch: " << line;
        } else if (line.rfind("syncfs(", 0) == 0) {
            naming = false;
        } else if (line.find(".MSG\"") != std::string::npos) {
            EXPECT_EQ(open.count(NamedHandle(line)), 0u) << "named while open: " << line;
            naming = true;
            ++named;
        }
    }
    EXPECT_EQ(named, 700);
}

// A batch holds at most 8192 messages (fewer by the test hook) or 32 MiB of
// articles, and no more working files than the limit on open files allows:
// the soft limit is raised to the hard one where the count needs it.
TEST_F(FaultTest, ABatchIsBoundedByCountBytesAndOpenFiles) {
    TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    TESTUTIL_REQUIRE(testutil::HavePrlimit(), "prlimit is not installed");
    const std::string big = std::string(1 << 20, 'x') + "\n";
    const struct {
        const char *name;
        int articles;
        bool large;                       // 1 MiB articles
        std::vector<std::string> prefix;  // the limit the run starts under
        std::vector<std::string> extra;   // its settings
        std::vector<int> want;
    } cases[] = {
        {"the count (set to 100 by the test hook)", 230, false, {}, {BatchMax(100)}, {100, 100, 30}},
        {"a hook above the limit on open files", 100, false, {"prlimit", "--nofile=64:64"}, {BatchMax(60)},
         {48, 48, 4}},
        {"32 MiB of articles", 40, true, {}, {}, {32, 8}},
        {"soft limit raised to the hard one", 410, false, {"prlimit", "--nofile=64:216"}, {}, {200, 200, 10}},
        {"a low hard limit", 100, false, {"prlimit", "--nofile=64:64"}, {}, {48, 48, 4}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::RemoveTree(drive / "NEWS");
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
        if (c.large) {
            for (int n = 1; n <= c.articles; ++n) {
                testutil::WriteBytes(drive / ("NEWS/" + std::to_string(n)),
                                     "From: big@example.org\nSubject: big " + std::to_string(n) + "\n\n" + big);
            }
        } else {
            Spool(static_cast<uint32_t>(c.articles));
        }
        std::string trace = drive / "trace";
        ASSERT_EQ(Traced(drive.path(), trace, c.prefix, c.extra), "");
        EXPECT_EQ(BatchSizes(NamingCalls(trace)), Flushed(c.want));
        EXPECT_EQ(spoolcheck::Highest(area()), static_cast<uint32_t>(c.articles));
        if (!c.large) {
            EXPECT_EQ(spoolcheck::CheckRange(area(), 1, c.articles, kSeed, 1), "");
        }
    }
}

}  // namespace
