// peltrake-feed meets faults for real: killed at random instants while
// articles keep arriving, and a file system that fills up. Every article of
// the group must end up gated exactly once, checked by content.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>

#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"
#include "textrules.h"

using testutil::Result;

namespace {

const uint64_t kSeed = 5;

class FeedFaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        testutil::MakeDir(root / "fs");
        testutil::MakeDir(group());
        testutil::MakeDir(area());
    }
    void TearDown() override {
        if (mounted) umount2(fs().c_str(), MNT_DETACH);
    }
    // Mounts a tmpfs over fs(), the area's parent, and the group's too when
    // together; false when this host does not let the test mount one.
    bool Mount(const char *options, bool together) {
        if (!testutil::MountTmpfs(fs(), options)) return false;
        mounted = true;
        spool = together ? fs() : root.path();
        testutil::MakeDir(group());
        testutil::MakeDir(area());
        return true;
    }
    bool Remount(unsigned long flags, const char *options) { return testutil::RemountTmpfs(fs(), options, flags); }
    std::string fs() { return root / "fs"; }
    std::string group() { return spool + "/alt.test"; }
    std::string area() { return fs() + "/area"; }
    // Without the quiet period: these spools are written before the feed.
    testutil::Proc Start() {
        return testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), area()},
                                      {"PELTRAKE_TEST_QUIET_MS=0"});
    }
    Result Feed() { return testutil::Finish(Start()); }
    // Messages 1 .. highest are the group's articles 1 .. highest, in order.
    // Those up to checked were found so before; since no message is ever
    // replaced, only the ones above are read again.
    void CheckOnce(uint32_t want_highest) {
        uint32_t hi = spoolcheck::Highest(area());
        if (want_highest != 0) {
            EXPECT_EQ(hi, want_highest);
        }
        if (hi < checked) checked = 0;
        std::string wrong = spoolcheck::CheckRange(area(), checked + 1, hi, kSeed, checked + 1);
        EXPECT_EQ(wrong, "");
        if (wrong.empty()) checked = hi;
    }
    testutil::TempDir root;
    std::string spool = root.path();
    bool mounted = false;
    uint32_t checked = 0;
};

// Articles arrive while the feeds run, renamed in whole by writers of their
// own, as well as between feeds in batches of 20 to 150; so the feed is
// killed while articles arrive and finds some of them half-way through a
// listing. Gated late, from a hole, they come after newer ones: the area is
// checked as a set.
TEST_F(FeedFaultTest, KilledAtAnyInstantEveryArticleIsGatedOnce) {
    // On a tmpfs where the host allows one, so that the flushes to stable
    // storage, which a kill cannot undo anyway, do not take up most of each
    // feed's time; the signals then land as often in collecting and gating.
    bool on_tmpfs = Mount("size=512m,nr_inodes=200000", true);
    std::printf("spool and area on %s\n", on_tmpfs ? "a tmpfs" : "the test's file system");
    uint64_t seed = testutil::KillSeed();
    SCOPED_TRACE("PELTRAKE_TEST_KILL_SEED=" + std::to_string(seed));
    std::mt19937_64 gen(seed);
    std::uniform_int_distribution<uint32_t> arriving(20, 150);
    // The instant: a random share of how long a feed takes, as the rounds
    // show it (a feed that ran to its end took that long; one that was
    // signalled, at least that long), so that the signals land all over
    // collecting, gating and settling.
    std::uniform_real_distribution<double> share(0, 1.2);
    double feed_us = 20000;
    // The next article number, taken by the writer and the rounds alike.
    std::atomic<uint32_t> next{1};
    std::atomic<bool> writing{true};
    std::string incoming = spool + "/incoming";
    testutil::MakeDir(incoming);
    // Two writers, as a server with two incoming channels has them: each
    // takes the next number, receives its article into a working file for
    // a few milliseconds and renames it in, so that now and then a number
    // arrives after a higher one.
    // They stop taking numbers at 20,000 (4,000 for the program under wine,
    // whose feeds take far longer), so that a slow host neither fills the
    // file system nor runs past the test's time: the rounds go on adding
    // theirs.
    const uint32_t most = testutil::Emulated() ? 4000 : 20000;
    auto write = [&](uint64_t pace_seed) {
        std::mt19937_64 pace(pace_seed);
        while (writing) {
            if (next >= most) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                continue;
            }
            uint32_t n = next++;
            std::string name = std::to_string(n), work = incoming + "/" + name;
            testutil::WriteBytes(work, SpoolArticle(kSeed, n));
            std::this_thread::sleep_for(std::chrono::microseconds(pace() % 6000));
            if (rename(work.c_str(), (group() + "/" + name).c_str()) != 0) {
                ADD_FAILURE() << "rename into " << group() << ": " << strerror(errno);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(pace() % 2000));
        }
    };
    std::thread writers[2] = {std::thread(write, seed + 1), std::thread(write, seed + 2)};
    // Every article numbered below next, as the rounds have them.
    auto articles = [&] {
        std::vector<std::string> all;
        for (uint32_t n = 1; n < next; ++n) all.push_back(SpoolArticle(kSeed, n));
        return all;
    };
    // The articles arrive, renamed in whole, at a pace no feed waits for.
    const std::vector<std::string> quiet = {"PELTRAKE_TEST_QUIET_MS=0"};
    auto start_feed = [&] {
        return testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), area()}, quiet);
    };
    int stopped = 0, killed = 0, settled = 0;
    const int rounds = testutil::Emulated() ? 40 : 100;
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        uint32_t count = arriving(gen);
        if (!MakeSpool(group(), next.fetch_add(count), count, kSeed)) {
            ADD_FAILURE() << "cannot write into " << group();
            break;
        }
        int us = static_cast<int>(share(gen) * feed_us);
        int sig = gen() % 2 == 0 ? SIGKILL : SIGTERM;
        // Every eighth feed runs to its end, so that the backlog of articles
        // (and with it each feed's length) stays small.
        bool clean = round % 8 == 7;
        SCOPED_TRACE("round " + std::to_string(round) + ": " +
                     (clean ? "no signal" : (sig == SIGKILL ? "SIGKILL" : "SIGTERM") + std::string(" after ") +
                                                std::to_string(us) + " us"));
        auto start = std::chrono::steady_clock::now();
        testutil::Proc p = start_feed();
        if (!clean) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            kill(p.pid, sig);
        }
        Result r = testutil::Finish(p);
        double took = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
        feed_us = clean ? took : std::max(feed_us, took);
        if (clean) {
            EXPECT_EQ(r.status, 0) << r.out;
            // Nothing twice, nothing part of an article, so far.
            EXPECT_EQ(spoolcheck::CheckSet(area(), articles(), {}, false), "");
            continue;
        }
        if (r.status == 1 && r.out.empty() && testutil::Emulated()) {
            // Under wine the program's own SIGTERM handler never runs: wine
            // ends the process itself, as a rule with 128 + 15, once seen
            // with 1 and nothing said. Either way it is a kill.
            EXPECT_EQ(sig, SIGTERM) << r.err;
            ++killed;
        } else if (r.status == 1) {
            // A SIGTERM: the feed stops after the article in hand and says so,
            // last (a batch a killed run left may have been settled first).
            EXPECT_EQ(sig, SIGTERM);
            EXPECT_EQ(testutil::LastLine(r.out).compare(0, 19, "stopped by a signal"), 0) << r.out << r.err;
            ++stopped;
        } else if (r.status == 128 + sig) {
            ++killed;
            // Killed while gating: a batch is left for the next feed to settle.
            if (testutil::Exists(area() + "/.peltrake-feed/batch.pending")) ++settled;
        } else {
            EXPECT_EQ(r.status, 0) << r.out;
        }
    }
    writing = false;
    for (auto &w : writers) w.join();
    if (HasFailure()) return;
    uint32_t total = next - 1;
    Result r = testutil::Finish(start_feed());
    std::printf("%d rounds stopped by SIGTERM, %d killed (%d of them leaving a batch to settle), %u articles\n",
                stopped, killed, settled, total);
    EXPECT_EQ(r.status, 0) << r.out;
    // Exactly once: every article's message, and nothing else.
    EXPECT_EQ(spoolcheck::CheckSet(area(), articles(), {}, true), "");
    EXPECT_EQ(spoolcheck::Highest(area()), total);
    EXPECT_EQ(testutil::List(area() + "/.peltrake-feed/batch"), std::vector<std::string>{});
    EXPECT_FALSE(testutil::Exists(area() + "/.peltrake-feed/batch.pending"));
    // -v: a success's line is shown on a pipe too.
    r = testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {"-v", group(), area()}, quiet));
    EXPECT_EQ(r.out, "nothing new from " + group() + " into " + area() + "\n");
}

ino_t Inode(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// A backlog in wire format, the feed killed while the gateway names its
// messages: the batch holds links to the spool's files, no copies, and the
// next feed settles it by the prints of the messages made, so that each
// article is gated once, in its native form. The kill lands on a link call
// counted from a traced feed of the same spool into an area of its own.
TEST_F(FeedFaultTest, AKilledWireFormatBatchIsLinksOnlyAndSettlesExactly) {
    // A sanitized build's leak check cannot run under strace.
    const std::vector<std::string> kNoLeakCheck = {"ASAN_OPTIONS=detect_leaks=0"};
    TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    const uint32_t count = 40;
    for (uint32_t n = 1; n <= count; ++n) {
        std::string native = SpoolArticle(kSeed, n) + (n % 3 == 0 ? ".\n..\n.dot\n" : "");
        testutil::WriteBytes(group() + "/" + std::to_string(n), textrules::Wire(native));
    }
    std::string probe = fs() + "/probe", trace = root / "trace";
    testutil::MakeDir(probe);
    Result r = testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), probe}, kNoLeakCheck,
                                                       {"strace", "-qq", "-o", trace, "-e", "trace=linkat"}));
    ASSERT_EQ(r.status, 0) << r.out;
    std::string calls = testutil::ReadBytes(trace);
    int k = 0, at = 0;
    for (std::size_t from = 0, end; (end = calls.find('\n', from)) != std::string::npos; from = end + 1) {
        ++k;
        // The message's name, in the letter case the area got.
        std::string call = calls.substr(from, end - from), name = "/probe/" + std::to_string(count / 2);
        if (at == 0 && (call.find(name + ".MSG\"") != std::string::npos ||
                        call.find(name + ".msg\"") != std::string::npos)) {
            at = k;
        }
    }
    ASSERT_NE(at, 0) << calls;

    r = testutil::Finish(testutil::StartProgram(
        PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), area()}, kNoLeakCheck,
        {"strace", "-qq", "-o", "/dev/null", "-e", "trace=linkat", "-e",
         "inject=linkat:signal=SIGKILL:when=" + std::to_string(at)}));
    EXPECT_NE(r.status, 0) << r.out;
    ASSERT_TRUE(testutil::Exists(area() + "/.peltrake-feed/batch.pending")) << "killed while gating";
    uint32_t made = spoolcheck::Highest(area());
    EXPECT_GT(made, 0u);
    EXPECT_LT(made, count);
    std::string batch = area() + "/.peltrake-feed/batch/";
    std::vector<std::string> names = testutil::List(batch);
    EXPECT_EQ(names.size(), count);
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(Inode(batch + name), Inode(group() + "/" + name)) << "a link to the spool's file";
    }

    r = Feed();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(spoolcheck::Highest(area()), count);
    for (uint32_t m = 1; m <= count; ++m) {
        SCOPED_TRACE("message " + std::to_string(m));
        std::string have = testutil::ReadBytes(spoolcheck::MessagePath(area(), m));
        std::string native = SpoolArticle(kSeed, m) + (m % 3 == 0 ? ".\n..\n.dot\n" : "");
        EXPECT_EQ(have, spoolcheck::Expected(native, have));
    }
    EXPECT_EQ(testutil::List(batch), std::vector<std::string>{});
}

// The area (and with it the batch) on a file system of its own that fails:
// full, out of inodes, read-only; with the group on it too, so that the
// batch is hard-linked and the gateway is the one to run out of room. The
// feed fails with its lines; once the file system is sound again, the next
// feed gates the rest.
TEST_F(FeedFaultTest, AFailingFileSystemThenRecovery) {
    const struct {
        const char *name;
        const char *options;  // of the mount
        bool together;        // the group on the same file system
        unsigned long fail;   // remount flags that make it fail, 0: none
        const char *want;     // in the feed's output when it fails
        const char *reason;   // on its standard error
    } cases[] = {
        {"out of space while collecting", "size=400k", false, 0, "Error writing to ", "No space left on device"},
        {"out of space while gating", "size=3m", true, 0, ".MSG\n", "No space left on device"},
        {"out of inodes", "nr_inodes=80", false, 0, "Error writing to ", "No space left on device"},
        {"read-only", "size=32m", false, MS_RDONLY, "/.peltrake-feed/batch (article 21 of ", "Read-only file system"},
    };
    // The spool elsewhere, so that the batch holds copies: they are bounded
    // (to 64 KiB here) and each batch's removed once it is settled, so the
    // area needs room for the messages and one batch of copies, no more.
    const char *bounded = "size=2400k";
    std::string dropped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (testutil::DropRow(c.name, &dropped)) continue;
        TESTUTIL_REQUIRE(Mount(c.options, c.together), "cannot mount a tmpfs here (needs root): " << strerror(errno));
        uint32_t total = 20;
        ASSERT_TRUE(MakeSpool(group(), 1, total, kSeed));
        Result r = Feed();
        ASSERT_EQ(r.status, 0) << r.out;
        ASSERT_TRUE(MakeSpool(group(), total + 1, 400, kSeed));
        total += 400;
        if (c.fail != 0) {
            ASSERT_TRUE(Remount(c.fail, c.options));
        }
        r = Feed();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find(c.want), std::string::npos) << r.out << r.err;
        EXPECT_NE(r.err.find(std::string("peltrake-feed: ") + fs()), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
        CheckOnce(0);
        EXPECT_LT(spoolcheck::Highest(area()), total);

        ASSERT_TRUE(Remount(0, "size=32m,nr_inodes=10000"));
        r = Feed();
        EXPECT_EQ(r.status, 0) << r.out;
        CheckOnce(total);
        // The next case starts afresh: a new file system, a new group.
        checked = 0;
        ASSERT_EQ(umount2(fs().c_str(), 0), 0);
        mounted = false;
        testutil::RemoveTree(root / "alt.test");
        spool = root.path();
        testutil::MakeDir(group());
    }
    if (!dropped.empty()) GTEST_SKIP() << dropped;
    TESTUTIL_REQUIRE(Mount(bounded, false), "cannot mount a tmpfs here (needs root): " << strerror(errno));
    ASSERT_TRUE(MakeSpool(group(), 1, 400, kSeed));
    Result r = testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), area()},
                                                       {"PELTRAKE_TEST_QUIET_MS=0", "PELTRAKE_TEST_COPY_BOUND=65536"}));
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    CheckOnce(400);
}

}  // namespace
