// peltrake-feed on a spool that moves while the feed reads it: writers of
// every kind (renaming articles in at a high rate, writing them in place in
// pieces, out of number order, rsync bringing a backlog, a second group with
// crossposts, the spool copied to a new path) and others in the area (a
// tosser's messages, a pack), with feeds run back to back and some of them
// killed. Each case ends with one clean feed of each group, and then every
// article is a message exactly once and whole, and every foreign message is
// there untouched, checked by content as a set: articles gated late (from a
// hole, out of order) come after newer ones.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"

using testutil::Result;

namespace {

// Seeds of the generated articles: articles that must differ have
// different seeds, since a seed and a number make the Message-ID.
const uint64_t kSeed = 31, kOtherSeed = 32, kBacklogSeed = 33;

// The seed of the random choices (pauses, piece sizes, kill instants):
// PELTRAKE_TEST_LIVE_SEED, or a fresh one; printed so that a failure can be
// repeated.
uint64_t LiveSeed() {
    const char *given = std::getenv("PELTRAKE_TEST_LIVE_SEED");
    uint64_t seed = given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("live seed %llu (PELTRAKE_TEST_LIVE_SEED=%llu repeats it)\n", static_cast<unsigned long long>(seed),
                static_cast<unsigned long long>(seed));
    return seed;
}

void Sleep(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// What one case's writers and feeds share. The writer thread alone touches
// group and articles until it is done; the feeding thread alone the area.
struct Live {
    std::string root;
    std::string group;             // where the writer puts articles now
    std::string incoming;          // where it writes those it renames in (same file system)
    std::vector<std::string> fed;  // the group paths the feeds are given, in turn
    std::string area;
    std::mt19937_64 gen;                  // the writer's
    std::vector<std::string> articles;    // every article written, whole
    std::vector<std::string> foreign;     // every message made in the area by others
    std::atomic<bool> done{false};
};

// An article renamed into dir as n, whole, as news servers and tossers of
// news do.
void Put(Live &l, const std::string &dir, uint32_t n, const std::string &text) {
    std::string work = l.incoming + "/" + std::to_string(n) + ".tmp";
    testutil::WriteBytes(work, text);
    if (rename(work.c_str(), (dir + "/" + std::to_string(n)).c_str()) != 0) {
        ADD_FAILURE() << "rename into " << dir << ": " << strerror(errno);
    }
}

// An article of about size bytes: a generated one with lines added to its
// body.
std::string Sized(uint64_t seed, uint32_t n, std::size_t size) {
    std::string a = SpoolArticle(seed, n);
    for (uint32_t k = 0; a.size() < size; ++k) {
        a += "filler line " + std::to_string(k) + " of article " + std::to_string(n) +
             " to make it a long one, as binaries and digests are\n";
    }
    return a;
}

// Writes article n into dir in place as INN does: its final name first, then
// the data, in pieces, with pauses shorter than the feed's quiet period
// (1 s; 3 s where times are whole seconds, less their 2 s rounding).
void WriteInPlace(Live &l, const std::string &dir, uint32_t n, const std::string &text) {
    std::string path = dir + "/" + std::to_string(n);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        ADD_FAILURE() << "create " << path << ": " << strerror(errno);
        return;
    }
    std::uniform_int_distribution<int> pieces(2, 4), pause(5, 600);
    std::size_t count = static_cast<std::size_t>(pieces(l.gen)), at = 0;
    for (std::size_t k = 1; k <= count; ++k) {
        std::size_t end = k == count ? text.size() : text.size() * k / count;
        // Now and then a piece ends inside the header.
        if (k == 1 && l.gen() % 4 == 0) end = 40;
        if (write(fd, text.data() + at, end - at) != static_cast<ssize_t>(end - at)) {
            ADD_FAILURE() << "write " << path << ": " << strerror(errno);
        }
        at = end;
        if (k < count) Sleep(pause(l.gen));
    }
    if (close(fd) != 0) ADD_FAILURE() << "close " << path << ": " << strerror(errno);
}

// --- the writers ----------------------------------------------------------

// About a thousand articles a second, renamed in.
void RenameFast(Live &l) {
    for (uint32_t n = 1; n <= 4000; ++n) {
        std::string a = SpoolArticle(kSeed, n);
        Put(l, l.group, n, a);
        l.articles.push_back(a);
        if (n % 4 == 0) Sleep(3);
    }
}

// Written in place in pieces; every third article 100 KB to 400 KB.
void InPlace(Live &l) {
    std::uniform_int_distribution<std::size_t> big(100 * 1024, 400 * 1024);
    for (uint32_t n = 1; n <= 24; ++n) {
        std::string a = n % 3 == 0 ? Sized(kSeed, n, big(l.gen)) : SpoolArticle(kSeed, n);
        WriteInPlace(l, l.group, n, a);
        l.articles.push_back(a);
    }
}

// Renamed in out of number order: each stretch of 60 numbers shuffled.
void OutOfOrder(Live &l) {
    for (uint32_t first = 1; first <= 1800; first += 60) {
        std::vector<uint32_t> order;
        for (uint32_t n = first; n < first + 60; ++n) order.push_back(n);
        std::shuffle(order.begin(), order.end(), l.gen);
        for (uint32_t n : order) {
            std::string a = SpoolArticle(kSeed, n);
            Put(l, l.group, n, a);
            l.articles.push_back(a);
            if (n % 2 == 0) Sleep(1);
        }
    }
}

// A backlog of old articles (data times an hour back, Date lines recent),
// brought in by rsync -a: in name order (1, 10, 100, 101, ...), with their
// times kept. Slowed down, so that feeds run while it copies.
const uint32_t kBacklog = 900;
void MakeBacklog(Live &l) {
    std::string dir = l.root + "/backlog";
    testutil::MakeDir(dir);
    ASSERT_TRUE(MakeSpool(dir, 1, kBacklog, kBacklogSeed));
    struct timespec t[2];
    clock_gettime(CLOCK_REALTIME, &t[0]);
    t[0].tv_sec -= 3600;
    t[1] = t[0];
    for (uint32_t n = 1; n <= kBacklog; ++n) {
        ASSERT_EQ(utimensat(AT_FDCWD, (dir + "/" + std::to_string(n)).c_str(), t, 0), 0);
    }
}
void Rsync(Live &l) {
    for (uint32_t n = 1; n <= kBacklog; ++n) l.articles.push_back(SpoolArticle(kBacklogSeed, n));
    std::string cmd = "rsync -a --bwlimit=1000 '" + l.root + "/backlog/' '" + l.group + "/'";
    int status = std::system(cmd.c_str());
    EXPECT_EQ(status, 0) << cmd << " (scripts/setup-tests.sh installs rsync)";
}

// Renamed in in bursts of 50, so that feeds have batches long enough for
// the area's other writers to meet them while they gate.
void RenameBursts(Live &l) {
    for (uint32_t n = 1; n <= 2500; ++n) {
        std::string a = SpoolArticle(kSeed, n);
        Put(l, l.group, n, a);
        l.articles.push_back(a);
        if (n % 50 == 0) Sleep(80);
    }
}

// The group on one disk, fed through a symbolic link; part-way it is copied
// (times kept) to another disk, the link repointed, and written on there.
void OnFirstDisk(Live &l) {
    testutil::MakeDir(l.root + "/disk1");
    testutil::MakeDir(l.root + "/disk2");
    l.group = l.root + "/disk1/alt.test";
    testutil::MakeDir(l.group);
    std::string link = l.root + "/spool/alt.test.link";
    ASSERT_EQ(symlink(l.group.c_str(), link.c_str()), 0);
    l.fed = {link};
}
void Moved(Live &l) {
    for (uint32_t n = 1; n <= 1600; ++n) {
        if (n == 800) {
            std::string cmd = "cp -a '" + l.group + "' '" + l.root + "/disk2/'";
            ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
            l.group = l.root + "/disk2/alt.test";
            std::string link = l.fed[0], work = link + ".new";
            ASSERT_EQ(symlink(l.group.c_str(), work.c_str()), 0);
            ASSERT_EQ(rename(work.c_str(), link.c_str()), 0);
        }
        std::string a = SpoolArticle(kSeed, n);
        Put(l, l.group, n, a);
        l.articles.push_back(a);
        if (n % 2 == 0) Sleep(3);
    }
}

// A second group fed into the same area; every third article of the first
// is crossposted to it (a hard link, as INN stores a crosspost on one file
// system), and it has articles of its own.
void SecondGroup(Live &l) {
    std::string other = l.root + "/spool/alt.other";
    testutil::MakeDir(other);
    l.fed = {l.group, other};
}
void Crossposts(Live &l) {
    std::string other = l.fed[1];
    uint32_t m = 0, own = 0;
    for (uint32_t n = 1; n <= 1500; ++n) {
        std::string a = SpoolArticle(kSeed, n);
        Put(l, l.group, n, a);
        l.articles.push_back(a);
        if (n % 3 == 0) {
            std::string to = other + "/" + std::to_string(++m);
            EXPECT_EQ(link((l.group + "/" + std::to_string(n)).c_str(), to.c_str()), 0) << to;
        }
        if (n % 5 == 0) {
            std::string b = SpoolArticle(kOtherSeed, ++own);
            Put(l, other, ++m, b);
            l.articles.push_back(b);
        }
        if (n % 2 == 0) Sleep(3);
    }
}

// --- what others do in the area -----------------------------------------

// A message as a tosser writes one: at the next free number, created only
// if that number is free.
void Foreign(Live &l) {
    static int made = 0;
    ++made;
    std::string msg = testutil::Padded("Tosser", 36) + testutil::Padded("All", 36) +
                      testutil::Padded("tossed in " + std::to_string(made), 72) +
                      testutil::Padded("25 Dec 26  10:00:00", 20) + std::string(26, '\0') + "A tossed message " +
                      std::to_string(made) + ", not from the news.\r\n";
    for (uint32_t n = spoolcheck::Highest(l.area) + 1;; ++n) {
        std::string path = l.area + "/" + std::to_string(n) + ".MSG";
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        if (fd < 0 && errno == EEXIST) continue;
        ASSERT_GE(fd, 0) << path << ": " << strerror(errno);
        ASSERT_EQ(write(fd, msg.data(), msg.size()), static_cast<ssize_t>(msg.size()));
        ASSERT_EQ(close(fd), 0);
        l.foreign.push_back(msg);
        return;
    }
}

// A tosser's purge and pack: the tossed messages are deleted and the rest
// renumbered 1 .. N keeping their order.
void Pack(Live &l) {
    std::vector<std::pair<uint32_t, std::string>> numbers;  // and the extension
    for (const auto &name : testutil::List(l.area)) {
        std::size_t dot = name.find('.');
        if (dot == std::string::npos || (name.substr(dot) != ".MSG" && name.substr(dot) != ".msg")) continue;
        std::string path = l.area + "/" + name;
        std::string have = testutil::ReadBytes(path);
        if (std::find(l.foreign.begin(), l.foreign.end(), have) != l.foreign.end()) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            continue;
        }
        numbers.emplace_back(static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10)), name.substr(dot));
    }
    l.foreign.clear();
    std::sort(numbers.begin(), numbers.end());
    for (uint32_t k = 0; k < numbers.size(); ++k) {
        if (numbers[k].first == k + 1) continue;
        const std::string &ext = numbers[k].second;
        std::string from = l.area + "/" + std::to_string(numbers[k].first) + ext;
        ASSERT_EQ(rename(from.c_str(), (l.area + "/" + std::to_string(k + 1) + ext).c_str()), 0);
    }
}

// --- one case ------------------------------------------------------------

struct Case {
    const char *name;
    void (*setup)(Live &);       // before the writer starts; null: the one group
    void (*write)(Live &);       // the writer, run in its own thread while feeds run
    bool whole;                  // about whole articles: the feed's own quiet period
    int kill_every;              // one feed in kill_every is killed or stopped (0: none)
    void (*during)(Live &);      // done in the area at a random instant of some feeds
    void (*after_kill)(Live &);  // done in the area between a kill and the next feed
    void (*after_run)(Live &);   // done in the area after some feeds that ran to their end
};

class FeedLiveTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
    }
    void TearDown() override {
        if (!mounted.empty()) umount2(mounted.c_str(), MNT_DETACH);
    }
    // A fresh live spool under dir: the group alt.test in dir/spool (or
    // spool, when given), the area in dir/area.
    void Fresh(Live &l, const std::string &dir, const std::string &spool = "") {
        l.root = dir;
        testutil::MakeDir(dir + "/spool");
        testutil::MakeDir(dir + "/area");
        l.area = dir + "/area";
        l.incoming = (spool.empty() ? dir + "/spool" : spool) + "/incoming";
        testutil::MakeDir(l.incoming);
        l.group = (spool.empty() ? dir + "/spool" : spool) + "/alt.test";
        testutil::MakeDir(l.group);
        l.fed = {l.group};
    }
    testutil::Proc Start(const Case &c, const std::string &group, const std::string &area) {
        std::vector<std::string> extra;
        if (!c.whole) extra.push_back("PELTRAKE_TEST_QUIET_MS=0");
        return testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {group, area}, extra);
    }
    // Runs case c on l: the writer in a thread, feeds back to back until it
    // is done, then one clean feed of each group and the check.
    void RunCase(const Case &c, Live &l, uint64_t seed) {
        std::mt19937_64 gen(seed);
        l.gen.seed(seed ^ 0x5bd1e995);
        if (c.setup != nullptr) c.setup(l);
        if (HasFatalFailure()) return;
        std::thread writer([&] {
            c.write(l);
            l.done = true;
        });
        // The instant of a signal or a foreign message: a random share of
        // how long a feed takes.
        std::uniform_real_distribution<double> share(0, 1.2);
        double feed_us = 20000;
        int runs = 0, kills = 0, pending = 0, stops = 0, failed = 0;
        std::vector<std::string> wrong;
        while (!l.done || runs < 3) {
            const std::string &group = l.fed[static_cast<std::size_t>(runs) % l.fed.size()];
            bool signal = c.kill_every != 0 && gen() % static_cast<uint64_t>(c.kill_every) == 0;
            int sig = gen() % 2 == 0 ? SIGKILL : SIGTERM;
            // Others write into an area once the feed has taken it on: an
            // area that holds a message of its own before the feed's state
            // is there is one the feed must be told to take.
            bool taken = testutil::Exists(l.area + "/.peltrake-feed/state");
            bool during = c.during != nullptr && taken && gen() % 3 == 0;
            int us = static_cast<int>(share(gen) * feed_us);
            auto start = std::chrono::steady_clock::now();
            testutil::Proc p = Start(c, group, l.area);
            if (signal || during) std::this_thread::sleep_for(std::chrono::microseconds(us));
            if (during) c.during(l);
            if (signal) kill(p.pid, sig);
            Result r = testutil::Finish(p);
            double took =
                std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count();
            // The longest feed of late (a signalled one took at least
            // that long), so that signals land all over collecting, gating
            // and settling whether the feeds find much or little.
            feed_us = std::max(took, feed_us * 0.95);
            ++runs;
            std::string what = "run " + std::to_string(runs) + " of " + group +
                               (signal ? (sig == SIGKILL ? ", SIGKILL" : ", SIGTERM") + std::string(" after ") +
                                             std::to_string(us) + " us"
                                       : "") +
                               (during ? ", a foreign message made during it" : "") + ": status " +
                               std::to_string(r.status) + ", " + r.out + r.err;
            if (signal && r.status == 128 + sig) {
                ++kills;
                if (testutil::Exists(l.area + "/.peltrake-feed/batch.pending")) ++pending;
                if (c.after_kill != nullptr && taken) c.after_kill(l);
            } else if (signal && sig == SIGTERM && r.status == 1 &&
                       testutil::LastLine(r.out).rfind("stopped by a signal", 0) == 0) {
                ++stops;
                if (c.after_kill != nullptr && taken) c.after_kill(l);
            } else if (r.status == 0 && c.after_run != nullptr && gen() % 2 == 0) {
                c.after_run(l);
            } else if (r.status != 0 && !(during && r.status == 1 && testutil::LastLine(r.out).rfind("Error: gated ", 0) == 0)) {
                // Only a number taken by another writer during the run may
                // end it early; it says what it gated, after the gateway's
                // report.
                ++failed;
                if (wrong.size() < 5) wrong.push_back(what);
            }
            if (HasFatalFailure()) break;
        }
        writer.join();
        std::printf("%s: %zu articles written, %zu foreign messages, %d feeds (%d killed, %d of them leaving a batch "
                    "to settle; %d stopped), %d failed\n",
                    c.name, l.articles.size(), l.foreign.size(), runs, kills, pending, stops, failed);
        EXPECT_EQ(failed, 0) << "feeds that failed, the first of them:\n" << [&] {
            std::string s;
            for (const auto &w : wrong) s += w + "\n";
            return s;
        }();
        for (const auto &group : l.fed) {
            Result r = testutil::Finish(Start(c, group, l.area));
            EXPECT_EQ(r.status, 0) << "the clean feed of " << group << ": " << r.out << r.err;
        }
        std::string check = spoolcheck::CheckSet(l.area, l.articles, l.foreign, true);
        EXPECT_EQ(check, "");
    }
    std::string mounted;
};

TEST_F(FeedLiveTest, EveryArticleOnceWhateverWritesTheSpoolAndTheArea) {
    const Case cases[] = {
        {"renamed in at a high rate", nullptr, RenameFast, false, 0, nullptr, nullptr, nullptr},
        {"written in place in pieces", nullptr, InPlace, true, 0, nullptr, nullptr, nullptr},
        {"out of number order", nullptr, OutOfOrder, false, 0, nullptr, nullptr, nullptr},
        {"rsync -a of a backlog", MakeBacklog, Rsync, false, 0, nullptr, nullptr, nullptr},
        {"foreign messages during runs and after kills", nullptr, RenameBursts, false, 3, Foreign, Foreign,
         nullptr},
        // Tossed messages between feeds, purged by the pack, leave the
        // holes that it closes.
        {"a pack of the area after a kill", nullptr, RenameBursts, false, 2, nullptr, Pack, Foreign},
        {"the spool copied to a new path", OnFirstDisk, Moved, false, 4, nullptr, nullptr, nullptr},
        {"two groups with crossposts into one area", SecondGroup, Crossposts, false, 4, nullptr, nullptr,
         nullptr},
    };
    uint64_t seed = LiveSeed();
    SCOPED_TRACE("PELTRAKE_TEST_LIVE_SEED=" + std::to_string(seed));
    // PELTRAKE_TEST_LIVE_CASE=TEXT runs only the cases whose name holds TEXT.
    const char *only = std::getenv("PELTRAKE_TEST_LIVE_CASE");
    int k = 0;
    for (const auto &c : cases) {
        if (only != nullptr && std::strstr(c.name, only) == nullptr) continue;
        SCOPED_TRACE(c.name);
        testutil::TempDir dir;
        Live l;
        Fresh(l, dir.path());
        RunCase(c, l, seed + static_cast<uint64_t>(k++));
        if (HasFatalFailure()) return;
    }
}

// A spool on a file system whose data times are whole seconds (vfat: two
// seconds; where the kernel has no vfat, ext4 with 128-byte inodes: one),
// written in place: the quiet period must cover the times' rounding, so
// that no message is made from part of an article and no feed fails.
TEST_F(FeedLiveTest, WholeSecondTimesAndAnInPlaceWriter) {
    testutil::TempDir dir;
    std::string image = dir / "fs.img", fs = dir / "fs";
    testutil::MakeDir(fs);
    TESTUTIL_REQUIRE(geteuid() == 0, "mounting a file system image needs root");
    testutil::WriteBytes(image, "");
    ASSERT_EQ(truncate(image.c_str(), 64 << 20), 0);
    std::string kind;
    std::string vfat = "mkfs.vfat '" + image + "' >/dev/null 2>&1 && mount -t vfat -o loop '" + image + "' '" + fs +
                       "' 2>/dev/null";
    std::string ext4 = "mkfs.ext4 -q -F -I 128 '" + image + "' >/dev/null 2>&1 && mount -t ext4 -o loop '" +
                       image + "' '" + fs + "' 2>/dev/null";
    if (std::system(vfat.c_str()) == 0) {
        kind = "vfat (two-second times)";
    } else if (std::system(ext4.c_str()) == 0) {
        kind = "ext4 with 128-byte inodes (whole-second times; this kernel has no vfat)";
    } else {
        TESTUTIL_REQUIRE(false, "cannot make and loop-mount a vfat or an ext4 image here (mkfs.vfat comes with "
                                "dosfstools, which scripts/setup-tests.sh installs)");
    }
    mounted = fs;
    std::printf("spool on %s\n", kind.c_str());
    SCOPED_TRACE(kind);
    // The times really are whole seconds there.
    testutil::WriteBytes(fs + "/probe", "x");
    struct stat st;
    ASSERT_EQ(stat((fs + "/probe").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_nsec, 0);
    unlink((fs + "/probe").c_str());

    Live l;
    Fresh(l, dir.path(), fs);
    const Case c = {"written in place on whole-second times", nullptr, InPlace, true, 0, nullptr, nullptr, nullptr};
    RunCase(c, l, LiveSeed());
}

}  // namespace
