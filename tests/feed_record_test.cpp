// peltrake-feed against what a tosser, a clock, a restore or a half-finished
// copy does to an area and its spool between and during runs: a table of
// such disturbances, each ended by clean runs and a check by content that
// every article is in the area exactly once (less those a tosser took out
// after they were gated). Kills land on chosen system calls (strace's
// inject=), wrong clocks come from faketime.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "testutil.h"

using testutil::ReadBytes;
using testutil::Result;
using testutil::WriteBytes;

namespace {

const long long kDay = 86400;
const char kSanitizer[] = "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0";

// The UTC time t as format writes it.
std::string Utc(long long t, const char *format) {
    std::time_t s = static_cast<std::time_t>(t);
    std::tm tm;
    gmtime_r(&s, &tm);
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

// "Sat, 02 Jan 2027 10:00:00 +0000" of t.
std::string NewsDate(long long t) { return Utc(t, "%a, %d %b %Y %H:%M:%S +0000"); }

// The stored-message date field of t ("01 Jan 27  10:00:00").
std::string FieldDate(long long t) { return Utc(t, "%d %b %y  %H:%M:%S"); }

bool HaveFaketime() { return std::system("faketime -f +0d true >/dev/null 2>&1") == 0; }

// A system call of an strace trace: its name, which of its name's calls it
// is (from 1), and its line. A line that only resumes a call another
// process interrupted is no call of its own.
struct TracedCall {
    std::string name;
    int nth;
    std::string line;
};

std::vector<TracedCall> TracedCalls(const std::string &trace) {
    std::vector<TracedCall> calls;
    std::map<std::string, int> counts;
    std::string text = ReadBytes(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        std::string line = text.substr(at, end - at);
        at = end == std::string::npos ? text.size() : end + 1;
        std::size_t open = line.find('(');
        std::size_t space = open == std::string::npos ? std::string::npos : line.rfind(' ', open);
        if (space == std::string::npos || line.find("resumed>") != std::string::npos) continue;
        std::string name = line.substr(space + 1, open - space - 1);
        int nth = ++counts[name];
        calls.push_back({name, nth, line});
    }
    return calls;
}

class FeedRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        if (!testutil::HaveStrace() || !HaveFaketime()) {
            if (testutil::ToolsRequired()) FAIL() << "strace and faketime are required";
            GTEST_SKIP() << "needs strace and faketime";
        }
        testutil::MakeDir(root / "spool");
        testutil::MakeDir(group());
        testutil::MakeDir(area());
    }
    std::string group(const std::string &name = "alt.test") { return root / ("spool/" + name); }
    std::string area() { return root / "area"; }

    // Article n of the group dir: its own Message-ID unless id is given,
    // dated date (now when 0), its data time an hour before now (or mtime).
    std::string Article(const std::string &dir, uint32_t n, const std::string &body, const std::string &id = "",
                        long long date = 0, long long mtime = 0) {
        std::string text = "From: poster@example.org\nNewsgroups: alt.test\nSubject: article " + std::to_string(n) +
                           "\nMessage-ID: <" + (id.empty() ? dir.substr(dir.rfind('/') + 1) + "." + std::to_string(n) : id) +
                           "@example.org>\nDate: " + NewsDate(date != 0 ? date : std::time(nullptr)) + "\n\n" + body;
        std::string path = dir + "/" + std::to_string(n);
        WriteBytes(path, text);
        SetTime(path, mtime != 0 ? mtime : std::time(nullptr) - 3600);
        texts[path] = text;
        return text;
    }
    std::string Article(uint32_t n) { return Article(group(), n, "article " + std::to_string(n) + "\n"); }
    void SetTime(const std::string &path, long long t) {
        struct timespec ts[2] = {{static_cast<time_t>(t), 0}, {static_cast<time_t>(t), 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), ts, 0), 0);
    }

    // A feed of group into the area, under prefix (strace, faketime), with
    // settings besides the quiet period's hook and batches of four.
    Result Feed(const std::vector<std::string> &args = {}, const std::vector<std::string> &prefix = {},
                const std::vector<std::string> &settings = {}) {
        std::vector<std::string> all = args.empty() ? std::vector<std::string>{group(), area()} : args;
        // Under the sanitizers: no leak check under strace's ptrace, and
        // faketime's library before the sanitizer's runtime.
        std::vector<std::string> env = {"PELTRAKE_TEST_QUIET_MS=0", "PELTRAKE_TEST_BATCH_MAX=4", kSanitizer};
        env.insert(env.end(), settings.begin(), settings.end());
        return testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", all, env, prefix));
    }

    // Which call of its name (from 1) the nth call of the system call call
    // whose line holds what is in a feed run: found by a traced run on the
    // same area, which is then put back as it was; 0 when there is none.
    int Occurrence(const std::string &call, const std::string &what, int nth, const std::vector<std::string> &args,
                   const std::vector<std::string> &settings) {
        std::string snap = root / "snap", trace = root / "trace";
        EXPECT_EQ(std::system(("cp -a " + area() + " " + snap).c_str()), 0);
        Result r = Feed(args, {"strace", "-f", "-qq", "-o", trace, "-e", "trace=" + call}, settings);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        int when = 0, seen = 0;
        for (const TracedCall &c : TracedCalls(trace)) {
            if (c.name == call && c.line.find(what) != std::string::npos && ++seen == nth) {
                when = c.nth;
                break;
            }
        }
        EXPECT_GT(when, 0) << "no such call: " << call << " " << what;
        testutil::RemoveTree(area());
        EXPECT_EQ(std::rename(snap.c_str(), area().c_str()), 0);
        return when;
    }
    // The feed killed before the nth call (from 1) of the system call call
    // whose line holds what.
    Result KilledAt(const std::string &call, const std::string &what, int nth,
                    const std::vector<std::string> &args = {}, const std::vector<std::string> &settings = {}) {
        int when = Occurrence(call, what, nth, args, settings);
        return Feed(args, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + call, "-e",
                           "inject=" + call + ":signal=SIGKILL:when=" + std::to_string(when)},
                    settings);
    }

    // The area's messages, ascending by number: their names.
    std::vector<std::string> Messages() {
        std::vector<std::pair<uint32_t, std::string>> found;
        for (const std::string &n : testutil::List(area())) {
            std::size_t dot = n.find('.');
            if (dot == std::string::npos || dot == 0 || (n.substr(dot) != ".msg" && n.substr(dot) != ".MSG")) continue;
            found.emplace_back(static_cast<uint32_t>(std::stoul(n.substr(0, dot))), n);
        }
        std::sort(found.begin(), found.end());
        std::vector<std::string> out;
        for (const auto &f : found) out.push_back(f.second);
        return out;
    }
    // A tosser's message of its own, dated at t, as message n.
    void Toss(uint32_t n, const std::string &body, long long t) {
        std::string msg = testutil::Padded("Sysop", 36) + testutil::Padded("All", 36) +
                          testutil::Padded("echomail " + std::to_string(n), 72) + FieldDate(t) + std::string(27, '\0') +
                          body;
        WriteBytes(area() + "/" + std::to_string(n) + ".msg", msg);
        foreign.push_back(msg);
    }
    // A tosser's purge of message name and the bytes it held.
    void Purge(const std::string &name) {
        std::string path = area() + "/" + name;
        std::string bytes = ReadBytes(path);
        ASSERT_EQ(unlink(path.c_str()), 0);
        auto f = std::find(foreign.begin(), foreign.end(), bytes);
        if (f != foreign.end()) {
            foreign.erase(f);
        } else {
            removed.push_back(bytes);
        }
    }
    // A tosser's pack: the messages numbered 1 on, in their order.
    void Pack() {
        uint32_t n = 0;
        for (const std::string &name : Messages()) {
            std::string to = std::to_string(++n) + ".msg";
            if (to != name) {
                ASSERT_EQ(std::rename((area() + "/" + name).c_str(), (area() + "/" + to).c_str()), 0);
            }
        }
    }
    // A new area and spool, for the next case of a table.
    void Fresh() {
        testutil::RemoveTree(area());
        testutil::RemoveTree(root / "spool");
        testutil::MakeDir(area());
        testutil::MakeDir(root / "spool");
        testutil::MakeDir(group());
        testutil::MakeDir(group("alt.other"));
        texts.clear();
        foreign.clear();
        removed.clear();
    }
    // Empty when every article listed (those a tosser took out aside) is in
    // the area exactly once, with the tosser's own messages and nothing else.
    std::string Check() {
        std::vector<std::string> articles;
        for (const auto &t : texts) articles.push_back(t.second);
        for (const std::string &gone : removed) {
            auto a = std::find_if(articles.begin(), articles.end(), [&gone](const std::string &text) {
                return spoolcheck::Expected(text, gone) == gone;
            });
            if (a == articles.end()) return "a message taken out stands for no article";
            articles.erase(a);
        }
        return spoolcheck::CheckSet(area(), articles, foreign, true);
    }
    // Clean runs until nothing is new, then the check.
    void Settled(const std::vector<std::vector<std::string>> &runs) {
        for (const auto &args : runs) {
            Result r = Feed(args);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            r = Feed(args);
            EXPECT_EQ(r.status, 0) << r.out << r.err;
            EXPECT_EQ(r.out, "") << "a second clean run has nothing to do";
        }
        EXPECT_EQ(Check(), "");
    }

    testutil::TempDir root;
    std::map<std::string, std::string> texts;  // every article written, by path
    std::vector<std::string> foreign, removed;
};

// Articles 1 .. n of the group.
#define ARTICLES(first, last)                                                   \
    for (uint32_t n = (first); n <= (last); ++n) Article(n)

const char kAppend[] = "O_APPEND";  // an open of the batch's record to append to it

TEST_F(FeedRecordTest, ASettleAfterAPackFindsTheKilledBatchByContent) {
    const struct {
        const char *name;
        const char *tz;  // of the run that settles
    } cases[] = {{"same zone", "UTC0"}, {"another zone", "JST-9"}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ARTICLES(1, 6);
        ASSERT_EQ(Feed().status, 0);
        ARTICLES(7, 9);
        // Killed once the names were flushed, before they were recorded.
        Result r = KilledAt("openat", kAppend, 1);
        ASSERT_EQ(r.status, 128 + SIGKILL) << r.out << r.err;
        EXPECT_EQ(Messages().size(), 9u);
        // The tosser tosses two messages dated yesterday, purges the oldest
        // and packs.
        Toss(10, "echo one\r\n", std::time(nullptr) - kDay);
        Toss(11, "echo two\r\n", std::time(nullptr) - kDay);
        Purge("1.msg");
        Pack();
        r = Feed({}, {}, {std::string("TZ=") + c.tz});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Settled({{}});
    }
}

TEST_F(FeedRecordTest, ASettleThatCannotReadTheAreaSettlesNothing) {
    ARTICLES(1, 6);
    ASSERT_EQ(Feed().status, 0);
    ARTICLES(7, 9);
    ASSERT_EQ(KilledAt("openat", kAppend, 1).status, 128 + SIGKILL);
    std::string pending = area() + "/.peltrake-feed/batch.pending";
    ASSERT_TRUE(testutil::Exists(pending));
    // Every open and read of the area in the settle's run, one at a time,
    // fails; the run then settles nothing or all of it, never a part taken
    // for gone.
    std::string trace = root / "settle";
    std::string snap = root / "before";
    ASSERT_EQ(std::system(("cp -a " + area() + " " + snap).c_str()), 0);
    Result r = Feed({}, {"strace", "-f", "-qq", "-o", trace, "-e", "trace=openat,read,getdents64,close"});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Each call of the area: its name and which of its name's calls it is.
    std::vector<std::pair<std::string, int>> reads;
    std::map<int, bool> of_area;  // open handles: whether on the area
    for (const TracedCall &c : TracedCalls(trace)) {
        const std::string &call = c.name, &line = c.line;
        std::size_t open = line.find('(');
        if (call != "openat" && call != "read" && call != "getdents64" && call != "close") continue;
        int n = c.nth;
        std::size_t eq = line.rfind(" = ");
        int result = eq == std::string::npos ? -1 : std::atoi(line.c_str() + eq + 3);
        if (call == "openat") {
            bool area_path = line.find("\"" + area()) != std::string::npos;
            if (area_path) reads.emplace_back(call, n);
            if (result >= 0) of_area[result] = area_path;
        } else if (call == "close") {
            of_area.erase(std::atoi(line.c_str() + open + 1));
        } else if (of_area[std::atoi(line.c_str() + open + 1)]) {
            reads.emplace_back(call, n);
        }
    }
    ASSERT_GT(reads.size(), 10u);
    int failed_runs = 0;
    for (const auto &c : reads) {
        SCOPED_TRACE(c.first + " " + std::to_string(c.second));
        testutil::RemoveTree(area());
        ASSERT_EQ(std::system(("cp -a " + snap + " " + area()).c_str()), 0);
        r = Feed({}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.first, "-e",
                      "inject=" + c.first + ":error=EIO:when=" + std::to_string(c.second)});
        if (r.status != 0) {
            ++failed_runs;
            EXPECT_EQ(r.status, 1) << r.out << r.err;
            if (testutil::Exists(pending)) {
                EXPECT_EQ(Messages().size(), 9u) << "nothing settled, nothing gated: " << r.out;
            }
        }
        Result clean = Feed();
        EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
        EXPECT_EQ(Check(), "");
    }
    EXPECT_GT(failed_runs, 0);
}

TEST_F(FeedRecordTest, MessagesATosserTookOutAfterTheyWereRecordedAreNotGatedAgain) {
    ARTICLES(1, 10);
    // Killed at the record of the third batch: the first two are recorded.
    ASSERT_EQ(KilledAt("openat", kAppend, 3).status, 128 + SIGKILL);
    ASSERT_EQ(Messages().size(), 10u);
    // Exported and removed, one purged, between the kill and the next run.
    Purge("2.msg");
    Purge("3.msg");
    Purge("7.msg");
    Settled({{}});
}

TEST_F(FeedRecordTest, NoClockLosesOrDoublesAnArticle) {
    const struct {
        const char *name;
        std::vector<std::string> clock;  // faketime's setting for the wrong run
    } cases[] = {
        {"forty days ahead", {"faketime", "-f", "+40d"}},
        {"at 2000-01-01", {"faketime", "-f", "@2000-01-01 00:00:00"}},
        {"a run skipped for 31 days", {"faketime", "-f", "+31d"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ARTICLES(1, 3);
        ASSERT_EQ(Feed().status, 0);
        ARTICLES(4, 6);
        Result r = Feed({}, c.clock);
        EXPECT_LE(r.status, 1) << r.out << r.err;
        // The clock is right again; more arrive, and a crosspost of one
        // gated under the wrong clock, from another group.
        ARTICLES(7, 8);
        r = Feed();
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        Article(group("alt.other"), 1, "article 5\n", "alt.test.5");
        texts.erase(group("alt.other") + "/1");
        Article(group("alt.other"), 2, "other 2\n");
        Settled({{}, {group("alt.other"), area()}});
    }
}

TEST_F(FeedRecordTest, AFirstFeedDuringACopyInAnyOrderGatesTheWholeBacklog) {
    long long old = std::time(nullptr) - 200 * kDay;
    for (uint32_t n = 50; n <= 60; ++n) Article(group(), n, "article " + std::to_string(n) + "\n", "", old, old);
    ASSERT_EQ(Feed().status, 0);
    // The rest of the copy, lower numbers with their old times.
    for (uint32_t n = 1; n < 50; n += 7) Article(group(), n, "article " + std::to_string(n) + "\n", "", old, old);
    Settled({{}});
    EXPECT_EQ(Messages().size(), 18u);
}

TEST_F(FeedRecordTest, TheAdvisedRecoveryNeitherDoublesNorLoses) {
    const struct {
        const char *name;
        std::vector<std::string> damaged;  // files of the feed's directory made garbage
    } cases[] = {
        {"a damaged state", {"state"}},
        {"state and its copy", {"state", "state.copy"}},
        {"state, copy and history", {"state", "state.copy", "history"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        ARTICLES(1, 5);
        for (uint32_t n = 1; n <= 3; ++n) Article(group("alt.other"), n, "other " + std::to_string(n) + "\n");
        ASSERT_EQ(Feed().status, 0);
        ASSERT_EQ(Feed({group("alt.other"), area()}).status, 0);
        for (const std::string &f : c.damaged) WriteBytes(area() + "/.peltrake-feed/" + f, "garbage\n");
        Result r = Feed();
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.out.find("--rebuild GROUPDIR AREADIR"), std::string::npos) << r.out;
        ARTICLES(6, 7);
        Article(group("alt.other"), 4, "other 4\n");
        // As the line says: each group rebuilt, then fed as always.
        for (const std::string &g : {group(), group("alt.other")}) {
            r = Feed({"--rebuild", g, area()});
            EXPECT_EQ(r.status, 0) << r.out << r.err;
        }
        Settled({{}, {group("alt.other"), area()}});
    }
}

TEST_F(FeedRecordTest, AnAreaGatedByHandIsLearntByARebuild) {
    ARTICLES(1, 4);
    Result r = testutil::Run(root.path(), {"spool/alt.test", "area"});
    ASSERT_EQ(r.status, 0) << r.out;
    ARTICLES(5, 6);
    r = Feed();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("(--rebuild learns which of the group's articles it holds"), std::string::npos) << r.out;
    r = Feed({"--rebuild", group(), area()});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    Settled({{}});
}

TEST_F(FeedRecordTest, AResetToNGatesNothingNumberedNOrBelow) {
    ARTICLES(1, 20);
    for (uint32_t n = 1; n <= 20; ++n) SetTime(group() + "/" + std::to_string(n), std::time(nullptr) - 1);
    Result r = Feed({"--reset", "20", group(), area()});
    EXPECT_EQ(r.status, 0) << r.out;
    texts.clear();
    ARTICLES(21, 23);
    Settled({{}});
    EXPECT_EQ(Messages().size(), 3u);
    // A reset over a damaged state keeps the other groups and the history.
    testutil::MakeDir(group("alt.other"));
    Article(group("alt.other"), 1, "other 1\n");
    ASSERT_EQ(Feed({group("alt.other"), area()}).status, 0);
    WriteBytes(area() + "/.peltrake-feed/state", "garbage\n");
    r = Feed({"-v", "--reset", "23", group(), area()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("was used, and the history stays"), std::string::npos) << r.out;
    Settled({{}, {group("alt.other"), area()}});
}

TEST_F(FeedRecordTest, AKilledFirstFeedLeavesNoWedge) {
    ARTICLES(1, 3);
    // Killed as it names the new state in its directory under construction,
    // working files named as on FAT: a working file is left there.
    Result r = KilledAt("renameat2", "/.peltrake-feed.new/state\"", 1, {}, {"PELTRAKE_TEST_NAMED_WORKING_FILES=1"});
    ASSERT_EQ(r.status, 128 + SIGKILL);
    ASSERT_TRUE(testutil::Exists(area() + "/.peltrake-feed.new"));
    r = Feed({}, {}, {"PELTRAKE_TEST_NAMED_WORKING_FILES=1"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_FALSE(testutil::Exists(area() + "/.peltrake-feed.new"));
    Settled({{}});
}

TEST_F(FeedRecordTest, AVerbatimDoublePostIsNotSwallowedByASettle) {
    const struct {
        const char *name;
        const char *call, *what;  // where the second post's run is killed
        int nth;
    } cases[] = {
        {"killed before its message was named", "syncfs", "", 1},
        {"killed after, before it was recorded", "openat", kAppend, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Fresh();
        Article(group(), 1, "the same words\n", "first");
        ARTICLES(2, 3);
        ASSERT_EQ(Feed().status, 0);
        // The same sender, subject and body under another Message-ID.
        std::string again = texts[group() + "/1"];
        again.replace(again.find("<first@"), 7, "<again@");
        WriteBytes(group() + "/4", again);
        texts[group() + "/4"] = again;
        ASSERT_EQ(KilledAt(c.call, c.what, c.nth).status, 128 + SIGKILL);
        Toss(20, "echo\r\n", std::time(nullptr) - kDay);
        Purge("2.msg");
        Pack();
        Settled({{}});
    }
}

// A tosser writes the number the gateway is about to name while the feed
// runs (the naming held up for it): the feed counts the area again and goes
// on from the next free number, in the same run, with status 0.
TEST_F(FeedRecordTest, ANumberATosserTookMeanwhileIsPassedOver) {
    ARTICLES(1, 10);
    ASSERT_EQ(Feed().status, 0);
    ARTICLES(11, 15);
    int when = Occurrence("linkat", area() + "/11.msg", 1, {}, {});
    testutil::Proc p = testutil::StartProgram(
        PELTRAKE_FEED_PROGRAM, "/nonexistent", {"-v", group(), area()},
        {"PELTRAKE_TEST_QUIET_MS=0", "PELTRAKE_TEST_BATCH_MAX=2", kSanitizer},
        {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=linkat", "-e",
         "inject=linkat:delay_enter=3000000:when=" + std::to_string(when)});
    // Well inside the naming's three seconds.
    usleep(1500000);
    Toss(11, "tossed meanwhile\r\n", std::time(nullptr));
    Result r = testutil::Finish(p);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(testutil::LastLine(r.out), "gated 5 articles from " + group() + " into " + area() + " as messages 12 to 16");
    Settled({{}});
}

// A feed run that gates three batches, killed before each of its system
// calls from the area's lock on in turn (in every other row a tosser then
// tosses a message and packs the area), then clean runs: exactly once. The
// rows are dealt out to four tests, which run side by side.
class FeedKillTest : public FeedRecordTest, public ::testing::WithParamInterface<int> {};

TEST_P(FeedKillTest, KilledAtEveryCallOfAFeedOfThreeBatches) {
    const int kShards = 4;
    ARTICLES(1, 2);
    ASSERT_EQ(Feed().status, 0);
    ARTICLES(3, 14);
    std::string snap = root / "start", trace = root / "calls";
    ASSERT_EQ(std::system(("cp -a " + area() + " " + snap).c_str()), 0);
    Result r = Feed({}, {"strace", "-f", "-qq", "-o", trace});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    // Every call from the lock on, as its name and which of its name's
    // calls it is.
    std::vector<std::pair<std::string, int>> calls;
    bool locked = false;
    for (const TracedCall &c : TracedCalls(trace)) {
        locked = locked || c.name == "flock";
        if (locked && c.name != "exit_group") calls.emplace_back(c.name, c.nth);
    }
    ASSERT_GT(calls.size(), 50u);
    for (std::size_t k = static_cast<std::size_t>(GetParam()); k < calls.size(); k += kShards) {
        const auto &c = calls[k];
        SCOPED_TRACE(c.first + " " + std::to_string(c.second) + (k % 2 == 1 ? ", a tosser after" : ""));
        testutil::RemoveTree(area());
        ASSERT_EQ(std::system(("cp -a " + snap + " " + area()).c_str()), 0);
        foreign.clear();
        removed.clear();
        r = Feed({}, {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=" + c.first, "-e",
                      "inject=" + c.first + ":signal=SIGKILL:when=" + std::to_string(c.second)});
        EXPECT_TRUE(r.status == 128 + SIGKILL || r.status == 0) << r.status << r.out << r.err;
        if (k % 2 == 1) {
            Toss(90, "tossed\r\n", std::time(nullptr) - kDay);
            Pack();
        }
        Result clean = Feed();
        EXPECT_EQ(clean.status, 0) << clean.out << clean.err;
        EXPECT_EQ(Check(), "");
    }
}

INSTANTIATE_TEST_SUITE_P(Shards, FeedKillTest, ::testing::Range(0, 4));

TEST_F(FeedRecordTest, AFutureDatedArticleIsKeptByItsDate) {
    long long now = std::time(nullptr);
    Article(group(), 1, "from the future\n", "future", now + 60 * kDay);
    ARTICLES(2, 3);
    ASSERT_EQ(Feed().status, 0);
    // A month on the history forgets what was gated a month ago.
    for (int day : {31, 32}) {
        Article(group(), static_cast<uint32_t>(day), "later\n", "", now + day * kDay, now + day * kDay);
        Result r = Feed({}, {"faketime", "-f", "+" + std::to_string(day) + "d"});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
    }
    std::string history = ReadBytes(area() + "/.peltrake-feed/history");
    EXPECT_EQ(history.find(" 2 "), std::string::npos) << "article 2 forgotten:\n" << history;
    EXPECT_NE(history.find(" 32 "), std::string::npos) << history;
    // The spool under a new path: the future-dated article is still known;
    // those older than the history are too old, not gated again.
    ASSERT_EQ(std::system(("cp -a " + group() + " " + root / "spool/moved").c_str()), 0);
    Result r = Feed({root / "spool/moved", area()}, {"faketime", "-f", "+32d"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("2 too old"), std::string::npos) << r.out;
    EXPECT_EQ(Check(), "");
}

}  // namespace
