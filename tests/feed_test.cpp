// peltrake-feed end to end: a group directory and a message area on the real
// file system, the program as built. Every article must be gated exactly
// once, checked by content.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"

using testutil::Exists;
using testutil::List;
using testutil::ReadBytes;
using testutil::Result;
using testutil::WriteBytes;

namespace {

const uint64_t kSeed = 11;

class FeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        testutil::MakeDir(root / "spool");
        testutil::MakeDir(group());
        testutil::MakeDir(root / "other");
        testutil::MakeDir(area());
    }
    std::string group() { return root / "spool/alt.test"; }
    std::string area() { return root / "area"; }
    // The feed with args, run in root, with a drive C that does not exist:
    // the feed must not need one.
    Result Run(const std::vector<std::string> &args) {
        return testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", args, {},
                                                       {"env", "-C", root.path()}));
    }
    // A run as cron makes it, standard output a pipe: one that succeeds
    // prints nothing, and its lines are read back from the log instead
    // (unless the test gives a log or -v of its own). A failure's are on
    // standard output.
    Result Feed(const std::vector<std::string> &args) {
        bool own = false;
        for (const std::string &a : args) {
            own = own || a == "-v" || a.compare(0, 5, "--log") == 0 || a == "--help" || a == "--version" ||
                  a == "--status" || a == "--dry-run";
        }
        if (own) return Run(args);
        std::string log = logs / "feed.log";
        std::size_t before = Exists(log) ? ReadBytes(log).size() : 0;
        std::vector<std::string> with = {"--log", log};
        with.insert(with.end(), args.begin(), args.end());
        Result r = Run(with);
        if (r.status != 0) return r;
        // Articles left out as too old, and an area of N.MSG names, are
        // told even to a pipe.
        if (r.out.find(" too old (") == std::string::npos && r.out.compare(0, 6, "Note: ") != 0) {
            EXPECT_EQ(r.out, "") << "a run that succeeds prints nothing to a pipe";
        } else {
            EXPECT_EQ(testutil::LogLines(ReadBytes(log).substr(before)), r.out);
        }
        r.out = testutil::LogLines(ReadBytes(log).substr(before));
        return r;
    }
    Result Feed() { return Feed({group(), area()}); }
    void Article(uint32_t n, const std::string &body) {
        WriteBytes(group() + "/" + std::to_string(n),
                   "From: a" + std::to_string(n) + "@example.org\nSubject: article " + std::to_string(n) +
                       "\nNewsgroups: alt.test\n\n" + body);
    }
    // Moves an article's data time on, as a later arrival has it.
    void Later(const std::string &path, int seconds) {
        struct stat st;
        ASSERT_EQ(stat(path.c_str(), &st), 0);
        struct timespec t[2] = {st.st_mtim, st.st_mtim};
        t[0].tv_sec += seconds;
        t[1].tv_sec += seconds;
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), t, 0), 0);
    }
    // The bodies of messages 1 .. highest, CR LF as LF.
    std::vector<std::string> Bodies() {
        std::vector<std::string> out;
        for (uint32_t m = 1; m <= spoolcheck::Highest(area()); ++m) {
            std::string msg = ReadBytes(spoolcheck::MessagePath(area(), m)), body;
            for (std::size_t k = msg.size() < 190 ? msg.size() : 190; k < msg.size(); ++k) {
                if (msg[k] != '\r') body += msg[k];
            }
            out.push_back(body);
        }
        return out;
    }
    std::string Said(const std::string &line) { return line + "\n"; }
    testutil::TempDir root, logs;
};

TEST_F(FeedTest, GatesEachArticleOnceAsItArrives) {
    Article(1, "one\n");
    Article(2, "two\n");
    Article(3, "three\n");
    Result r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 3 articles from " + group() + " into " + area() +
                          " as messages 1 to 3; first feed from this group"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "two\n", "three\n"}));

    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("nothing new from " + group() + " into " + area()));

    // A gap (5 cancelled), and crossposts stored as a symbolic link and as a
    // hard link to another group's article.
    Article(4, "four\n");
    Article(6, "six\n");
    WriteBytes(root / "other/1", "From: x@example.org\n\nsymlinked\n");
    WriteBytes(root / "other/2", "From: y@example.org\n\nhardlinked\n");
    ASSERT_EQ(symlink("../../other/1", (group() + "/7").c_str()), 0);
    ASSERT_EQ(link((root / "other/2").c_str(), (group() + "/8").c_str()), 0);
    WriteBytes(group() + "/.hidden9", "not an article");
    WriteBytes(group() + "/010", "not an article's name");
    testutil::MakeDir(group() + "/11");
    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 4 articles from " + group() + " into " + area() + " as messages 4 to 7; 1 missing"));
    EXPECT_EQ(r.err, "") << "the gateway's warning for the gap is not shown";
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "two\n", "three\n", "four\n", "six\n", "symlinked\n",
                                                  "hardlinked\n"}));
    EXPECT_EQ(List(area() + "/.peltrake-feed/batch"), std::vector<std::string>{});
    EXPECT_FALSE(Exists(area() + "/.peltrake-feed/batch.pending"));
    EXPECT_EQ(ReadBytes(root / "other/2"), "From: y@example.org\n\nhardlinked\n") << "the spool is only read";
}

// The feed collects a symbolic link only to a file owned by the owner of
// the group's directory, as the gateway reads one: a crosspost link of the
// news server is collected, a link to root's file is a missing article.
TEST_F(FeedTest, ALinkIsCollectedOnlyToAFileOfTheDirectorysOwner) {
    TESTUTIL_REQUIRE(geteuid() == 0, "needs root, to give files to other users");
    const uid_t news_user = 65534;
    Article(1, "one\n");
    WriteBytes(root / "secret", "From: root@example.org\n\nnot for everyone\n");
    ASSERT_EQ(chmod((root / "secret").c_str(), 0600), 0);
    WriteBytes(root / "other/1", "From: x@example.org\n\ncrossposted\n");
    ASSERT_EQ(symlink((root / "secret").c_str(), (group() + "/2").c_str()), 0);
    ASSERT_EQ(symlink("../../other/1", (group() + "/3").c_str()), 0);
    for (const std::string &p : {group(), group() + "/1", root / "other", root / "other/1"}) {
        ASSERT_EQ(chown(p.c_str(), news_user, 0), 0) << p;
    }
    Result r = Feed();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("gated 2 articles from " + group() + " into " + area() + " as messages 1 to 2"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("1 missing"), std::string::npos) << r.out;
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "crossposted\n"}));
}

TEST_F(FeedTest, RelativePathsAreNamedAsWritten) {
    Article(1, "one\n");
    Result r = Feed({"spool/alt.test", "area", "--log", "feed.log"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "") << "quiet on success, standard output a pipe";
    std::string line = "gated 1 article from spool/alt.test into area as message 1; first feed from this group";
    r = Feed({"-v", "spool/alt.test", "area", "--log=feed.log"});
    EXPECT_EQ(r.out, Said("nothing new from spool/alt.test into area")) << "-v shows the summary";
    std::string log = ReadBytes(root / "feed.log");
    // "YYYY-MM-DDTHH:MM:SS+HH:MM " before each run's line.
    EXPECT_EQ(testutil::LogLines(log), Said(line) + Said("nothing new from spool/alt.test into area"));
    ASSERT_GT(log.size(), 26u);
    EXPECT_EQ(log[10], 'T');
    // Lines end as the host's text files do: CR LF on Windows.
    std::size_t lf = std::count(log.begin(), log.end(), '\n');
    std::size_t crlf = 0;
    for (std::size_t at = 0; (at = log.find("\r\n", at)) != std::string::npos; ++at) ++crlf;
    EXPECT_EQ(crlf, testutil::Emulated() ? lf : 0u) << log;
    // The zone is the one the run's local time is in (POSIX "UTC-2" is two
    // hours east).
    r = testutil::Finish(testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent",
                                                {"spool/alt.test", "area", "--log", "east.log"}, {"TZ=UTC-2"},
                                                {"env", "-C", root.path()}));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(ReadBytes(root / "east.log").substr(19, 7), "+02:00 ");
}

TEST_F(FeedTest, VerboseShowsTheGatewaysReport) {
    Article(3, "three\n");
    Article(5, "five\n");
    Result r = Feed({"-v", group(), area()});
    EXPECT_EQ(r.status, 0);
    // The gateway's lines name the group's articles as the path given.
    EXPECT_EQ(r.out, "There are 0 Fido messages still in the box\n"
                     "There are 2 USENET messages to add to the pile\n"
                     "MSGS:  Lo(0) Hi(0) Total (0)\n"
                     "NEWS:  Lo(3) Hi(5) Total (2)\n"
                     "Copying 3 into 1\n"
                     "Copying 4 into 2\n"
                     "**WARNING**  News does not exist (" + group() + "/4) - SKIPPING\n"
                     "Copying 5 into 2\n" +
                         Said("gated 2 articles from " + group() + " into " + area() +
                              " as messages 1 to 2; 1 missing; first feed from this group"));
}

// Articles wholly in wire format go into the batch in native form; any
// other goes in unchanged (the gateway then drops its CRs as always).
TEST_F(FeedTest, WireFormatArticlesAreGatedInNativeForm) {
    const struct {
        const char *name;
        std::string stored, body;
    } cases[] = {
        {"wire format", "From: w\r\n\r\n..dot\r\nplain\r\n...\r\n.\r\n", ".dot\nplain\n..\n"},
        {"wire format, empty body", "From: w\r\n\r\n.\r\n", ""},
        {"wire format with a lone CR", "From: w\r\n\r\na\rb\r\n.\r\n", "ab\n"},
        {"a bare LF among CR LF", "From: w\r\n\r\n..dot\nplain\r\n.\r\n", "..dot\nplain\n.\n"},
        {"LF line ends and a final dot line", "From: w\n\n..dot\n.\n", "..dot\n.\n"},
        {"no final dot line", "From: w\r\n\r\n..dot\r\n", "..dot\n"},
    };
    uint32_t n = 0;
    std::vector<std::string> want;
    for (const auto &c : cases) {
        WriteBytes(group() + "/" + std::to_string(++n), c.stored);
        want.push_back(c.body);
    }
    Result r = Feed();
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> got = Bodies();
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t k = 0; k < got.size(); ++k) {
        SCOPED_TRACE(cases[k].name);
        EXPECT_EQ(got[k], want[k]);
    }
    EXPECT_EQ(ReadBytes(group() + "/1"), cases[0].stored) << "the spool is only read";
}

TEST_F(FeedTest, AStateOrBatchThatCannotBeReadGatesNothing) {
    const std::string state = "state", batch = "batch.pending";
    const struct {
        const char *name;
        const std::string &file;
        const char *text;  // null: no such file
    } cases[] = {
        {"missing state", state, nullptr},
        {"empty state", state, ""},
        {"garbage", state, "garbage\n"},
        {"entry without its group", state, "peltrake-feed state 1\n1 5 0 \n"},
        {"entry cut short", state, "peltrake-feed state 1\n1 5 0 /spool"},
        {"number too big", state, "peltrake-feed state 1\n1 4294967296 0 /spool\n"},
        {"group twice", state, "peltrake-feed state 1\n1 5 0 /spool\n2 6 0 /spool\n"},
        {"empty batch", batch, ""},
        {"batch cut short", batch, "peltrake-feed batch 1\n2 1 0 /spool\n1\n2\n"},
        {"batch out of order", batch, "peltrake-feed batch 1\n2 1 0 /spool\n1\n3\n2\nend\n"},
    };
    Article(1, "one\n");
    ASSERT_EQ(Feed().status, 0);
    std::string dir = area() + "/.peltrake-feed/";
    std::string good = ReadBytes(dir + state);
    Article(2, "two\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(dir + state, good);
        unlink((dir + c.file).c_str());
        if (c.text != nullptr) WriteBytes(dir + c.file, c.text);
        Result r = Feed();
        EXPECT_EQ(r.status, 1);
        std::string line = c.file == state
                               ? "Error: the feed state " + dir + c.file +
                                     " cannot be read; nothing gated (peltrake-feed --rebuild GROUPDIR AREADIR, for "
                                     "each group fed into the area, rebuilds it from its copy, the area and the group)"
                               : "Error: the feed batch " + dir + c.file + " cannot be read; nothing gated";
        EXPECT_EQ(r.out, Said(line));
        EXPECT_EQ(spoolcheck::Highest(area()), 1u);
    }
    // The way out: --reset rewrites the state and drops the batch.
    Result r = Feed({"--reset", "1", group(), area()});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(dir + batch));
    r = Feed();
    EXPECT_EQ(r.out, Said("gated 1 article from " + group() + " into " + area() + " as message 2"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "two\n"}));
}

// The group's highest article below the last one gated: its newest were
// cancelled, or a stray high number was gated. Articles that arrive at or
// below that number are gated when they are new, and never twice.
TEST_F(FeedTest, ArticlesAtOrBelowTheLastOneGatedAreNeverIgnored) {
    for (uint32_t n = 1; n <= 5; ++n) Article(n, "old " + std::to_string(n) + "\n");
    ASSERT_EQ(Feed().status, 0);
    std::string old2 = ReadBytes(group() + "/2");
    unlink((group() + "/4").c_str());
    unlink((group() + "/5").c_str());
    Result r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("nothing new from " + group() + " into " + area()));

    // The group re-created: articles 1 and 3 arrive anew, 2 comes back as
    // it was (a restore, with a new time), and 7 arrives.
    for (uint32_t n : {1, 3}) Article(n, "new " + std::to_string(n) + "\n");
    WriteBytes(group() + "/2", old2);
    for (uint32_t n = 1; n <= 3; ++n) Later(group() + "/" + std::to_string(n), 5);
    Article(7, "seven\n");
    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 3 articles from " + group() + " into " + area() + " as messages 6 to 8; 1 missing"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"old 1\n", "old 2\n", "old 3\n", "old 4\n", "old 5\n", "new 1\n",
                                                  "new 3\n", "seven\n"}));

    // --reset moves LAST back; what was gated is still known.
    r = Feed({"--reset", "0", group(), area()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("reset: the last article gated from " + group() + " into " + area() +
                          " is now 0; none numbered 0 or below is gated from it"));
    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("nothing new from " + group() + " into " + area() + "; 3 missing"));
    EXPECT_EQ(spoolcheck::Highest(area()), 8u);
}

// A state of the first form, written by hand (or another machine's) above
// the group: its STAMP says which articles it has seen.
TEST_F(FeedTest, AStateAboveTheGroup) {
    for (uint32_t n = 1; n <= 3; ++n) Article(n, "a" + std::to_string(n) + "\n");
    testutil::MakeDir(area() + "/.peltrake-feed");
    testutil::MakeDir(area() + "/.peltrake-feed/batch");
    const struct {
        const char *name;
        const char *stamp;
        std::string out;
    } cases[] = {
        {"articles seen before", "9000000000000000000", "nothing new from " + group() + " into " + area()},
        {"articles never seen", "0", "gated 3 articles from " + group() + " into " + area() + " as messages 1 to 3"},
    };
    char full[4096];
    ASSERT_NE(realpath(group().c_str(), full), nullptr);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(area() + "/.peltrake-feed/state",
                   std::string("peltrake-feed state 1\n4 100 ") + c.stamp + " " + full + "\n");
        Result r = Feed();
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Said(c.out));
    }
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"a1\n", "a2\n", "a3\n"}));
}

TEST_F(FeedTest, AnAreaInUseIsLeftAlone) {
    Article(1, "one\n");
    int fd = open(area().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Result r = Feed();
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Said("Error: " + area() + " is in use"));
    EXPECT_EQ(List(area()), std::vector<std::string>{}) << "nothing is touched";
    EXPECT_EQ(Feed().status, 0);
}

// The gateway fails part-way: its error line and the feed's are printed
// (not its whole report); what it gated is settled, and the rest is gated by
// the next feed.
TEST_F(FeedTest, AGatewayFailureIsSettledAndTheRestGatedNextTime) {
    for (uint32_t n = 1; n <= 3; ++n) Article(n, std::to_string(n) + "\n");
    // The second message's number is taken (the new names are lower-case
    // here; under wine the name is the same one).
    testutil::MakeDir(area() + "/2.msg");
    Result r = Feed();
    EXPECT_EQ(r.status, 1);
    // The run ends at the taken number, before its article is read; only
    // the gateway's error line is shown, naming the area as given.
    EXPECT_EQ(r.out, "Error writing to " + area() + "/2.MSG\n" +
                         Said("Error: gated 1 of 3 articles from " + group() + " into " + area() +
                              " as message 1; the other 2 wait for the next feed"));
    EXPECT_EQ(r.out.find("Copying"), std::string::npos) << "the whole report only with -v";
    ASSERT_EQ(rmdir((area() + "/2.msg").c_str()), 0);
    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 2 articles from " + group() + " into " + area() + " as messages 2 to 3"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"1\n", "2\n", "3\n"}));
}

// The area's message numbers run out part-way: what fitted is settled, and
// every later feed fails the same way without gating anything twice.
TEST_F(FeedTest, NoMessageNumbersLeft) {
    for (uint32_t n = 1; n <= 3; ++n) Article(n, std::to_string(n) + "\n");
    WriteBytes(area() + "/65533.MSG", "a message of the area's own");
    Result r = Feed({"--all", group(), area()});
    EXPECT_EQ(r.status, 1);
    std::string tail = "Error: no message numbers left in " + area() + "\n" +
                       Said("Error: gated 2 of 3 articles from " + group() + " into " + area() +
                            " as messages 65534 to 65535; the other 1 wait for the next feed");
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
    Article(4, "4\n");
    r = Feed();
    EXPECT_EQ(r.status, 1);
    // Before anything is collected, and saying what to do.
    EXPECT_EQ(r.out, Said("Error: " + area() + " has no message number left (the highest is 65535); nothing gated: "
                          "have the tosser renumber it (pack), or feed a new area"));
    EXPECT_EQ(ReadBytes(area() + "/65534.MSG").substr(190), "1\r\n");
    EXPECT_EQ(ReadBytes(area() + "/65535.MSG").substr(190), "2\r\n");
    EXPECT_EQ(List(area()), (std::vector<std::string>{".peltrake-feed", "65533.MSG", "65534.MSG", "65535.MSG"}));
}

// Two feeds started together: one refuses or finds nothing new; no article
// is gated twice.
TEST_F(FeedTest, TwoFeedsAtOnceGateEachArticleOnce) {
    uint32_t total = 0;
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(MakeSpool(group(), total + 1, 700, kSeed));
        total += 700;
        // Each with its own log, where a success's line is.
        std::string log_a = logs / ("a" + std::to_string(round)), log_b = logs / ("b" + std::to_string(round));
        testutil::Proc a =
            testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {"--log", log_a, group(), area()});
        testutil::Proc b =
            testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {"--log", log_b, group(), area()});
        Result ra = testutil::Finish(a), rb = testutil::Finish(b);
        for (Result *r : {&ra, &rb}) {
            if (r->status != 0) continue;
            EXPECT_EQ(r->out, "");
            r->out = testutil::LogLines(ReadBytes(r == &ra ? log_a : log_b));
        }
        int gated = 0;
        for (const Result *r : {&ra, &rb}) {
            if (r->out.compare(0, 10, "gated 700 ") == 0) {
                EXPECT_EQ(r->status, 0);
                ++gated;
            } else {
                EXPECT_TRUE(r->out == Said("Error: " + area() + " is in use") ||
                            r->out == Said("nothing new from " + group() + " into " + area()))
                    << r->out;
            }
        }
        EXPECT_EQ(gated, 1);
        EXPECT_EQ(spoolcheck::Highest(area()), total);
    }
    EXPECT_EQ(spoolcheck::CheckRange(area(), 1, total, kSeed, 1), "");
}

// What must be refused before anything is made.
TEST_F(FeedTest, BadArgumentsAreRefusedBeforeAnythingIsMade) {
    const std::string usage =
        "Usage: peltrake-feed [-v] [--log FILE] [--reset N] [--all] [--local] [--dry-run] [--wait SECONDS] GROUPDIR "
        "AREADIR\n";
    const struct {
        const char *name;
        std::vector<std::string> args;
        int status;
        std::string out;  // its first line
    } cases[] = {
        {"no arguments", {}, 2, usage},
        {"one directory", {"spool/alt.test"}, 2, usage},
        {"three directories", {"spool/alt.test", "area", "area"}, 2, usage},
        {"unknown option", {"-x", "spool/alt.test", "area"}, 2, "peltrake-feed: unknown option -x\n"},
        {"--reset without N", {"spool/alt.test", "area", "--reset"}, 2, "peltrake-feed: --reset needs a value\n"},
        {"--reset of a word", {"--reset", "ten", "spool/alt.test", "area"}, 2,
         "peltrake-feed: --reset needs an article number, not ten\n"},
        {"--reset negative", {"--reset=-1", "spool/alt.test", "area"}, 2,
         "peltrake-feed: --reset needs an article number, not -1\n"},
        {"--reset above 32 bits", {"--reset", "4294967296", "spool/alt.test", "area"}, 2,
         "peltrake-feed: --reset needs an article number, not 4294967296\n"},
        {"--log without a file", {"spool/alt.test", "area", "--log"}, 2, "peltrake-feed: --log needs a value\n"},
        {"--log empty", {"--log=", "spool/alt.test", "area"}, 2, "peltrake-feed: --log needs a file\n"},
        {"--wait of a word", {"--wait", "soon", "spool/alt.test", "area"}, 2,
         "peltrake-feed: --wait needs seconds, at most 86400\n"},
        {"--wait above a day", {"--wait=86401", "spool/alt.test", "area"}, 2,
         "peltrake-feed: --wait needs seconds, at most 86400\n"},
        {"--tosser-mark without a list", {"--tosser-mark", "spool/alt.test", "area"}, 2, usage},
        {"--jobs without a list", {"--jobs", "2", "spool/alt.test", "area"}, 2, usage},
        {"a list and directories", {"--areas", "list", "spool/alt.test", "area"}, 2, usage},
        {"a list and --reset", {"--areas", "list", "--reset", "5"}, 2, usage},
        {"--areas empty", {"--areas="}, 2, "peltrake-feed: --areas needs a file\n"},
        {"the list's status with a log", {"--status", "--areas", "list", "--log", "x"}, 2, usage},
        {"a missing list", {"--areas", "none"}, 1, "Error reading none; nothing run\n"},
        {"missing group", {"spool/none", "area"}, 1, "Error reading directory spool/none\n"},
        {"group is a file", {"spool/alt.test/1", "area"}, 1, "Error reading directory spool/alt.test/1\n"},
        {"missing area", {"spool/alt.test", "none"}, 1, "Error reading directory none\n"},
        {"the root as area", {"spool/alt.test", "/"}, 1,
         "Error: the paths of spool/alt.test and / cannot be used\n"},
    };
    Article(1, "one\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = Feed(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.out);
        EXPECT_EQ(List(area()), std::vector<std::string>{});
        EXPECT_FALSE(Exists(root / "none"));
    }
    Result r = Feed({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, usage.size()), usage);
    r = Feed({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.compare(0, 14, "peltrake-feed "), 0);
    r = Feed({"--", "spool/alt.test", "area"});
    EXPECT_EQ(r.status, 0);
}

// A log that cannot be written is told after the gating, which it never
// stops; a failure's log lines carry its reasons.
TEST_F(FeedTest, ALogThatCannotBeWrittenNeverStopsTheGating) {
    Article(1, "one\n");
    Result r = Feed({"--log", "none/feed.log", "spool/alt.test", "area"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error writing to none/feed.log; the run's lines are not logged\n");
    EXPECT_NE(r.err.find("none/feed.log: No such file or directory"), std::string::npos) << r.err;
    EXPECT_EQ(Bodies(), std::vector<std::string>{"one\n"}) << "the article is gated all the same";
    EXPECT_FALSE(Exists(root / "none"));

    // A failure: its line and the system's reason, in the log as on the
    // streams.
    Article(2, "two\n");
    ASSERT_EQ(chmod((group() + "/2").c_str(), 0), 0);
    r = Run({"--log", "feed.log", "spool/alt.test", "area"});
    ASSERT_EQ(chmod((group() + "/2").c_str(), 0644), 0);
    if (geteuid() == 0 && std::getenv("PELTRAKE_TEST_EMULATOR") == nullptr) {
        // root reads whatever the mode: nothing failed.
        EXPECT_EQ(r.status, 0);
        return;
    }
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(testutil::LogLines(ReadBytes(root / "feed.log")), r.out + r.err);
}

// Arguments that look swapped are refused before anything is made in
// either directory.
TEST_F(FeedTest, SwappedLookingArgumentsAreRefused) {
    const std::string tail = "; are GROUPDIR and AREADIR swapped? Nothing done (peltrake-feed GROUPDIR AREADIR)\n";
    const struct {
        const char *name;
        std::vector<std::string> group_files, area_files;
        bool feed_state;  // the group holds a .peltrake-feed directory
        std::string out;
    } cases[] = {
        {"messages in GROUPDIR", {"1.MSG", "hi_water.mrk"}, {}, false,
         "Error: G holds stored messages (N.MSG), as a message area does" + tail},
        {"lower-case messages in GROUPDIR", {"12.msg"}, {}, false,
         "Error: G holds stored messages (N.MSG), as a message area does" + tail},
        {"a feed state in GROUPDIR", {}, {}, true,
         "Error: G holds a feed state (.peltrake-feed), as a message area does" + tail},
        {"articles in AREADIR", {"1"}, {"1", "2", "10"}, false,
         "Error: A holds only files named by numbers, as a news group's directory does" + tail},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::TempDir dirs;
        std::string g = dirs / "g", a = dirs / "a";
        testutil::MakeDir(g);
        testutil::MakeDir(a);
        for (const std::string &f : c.group_files) WriteBytes(g + "/" + f, "x");
        for (const std::string &f : c.area_files) WriteBytes(a + "/" + f, "From: x\n\nbody\n");
        if (c.feed_state) testutil::MakeDir(g + "/.peltrake-feed");
        std::vector<std::string> before_g = List(g), before_a = List(a);
        for (const std::vector<std::string> &extra :
             {std::vector<std::string>{}, {"--dry-run"}, {"--reset", "5"}, {"--all"}}) {
            std::vector<std::string> args = extra;
            args.push_back(g);
            args.push_back(a);
            Result r = Run(args);
            EXPECT_EQ(r.status, 2);
            std::string want = c.out;
            want.replace(want.find(c.out[7] == 'G' ? "G " : "A "), 1, c.out[7] == 'G' ? g : a);
            EXPECT_EQ(r.out, want);
            EXPECT_EQ(List(g), before_g);
            EXPECT_EQ(List(a), before_a);
        }
    }
    // What is not refused: an area holding only an empty 1.msg, a group
    // whose files are all articles, an empty area.
    WriteBytes(area() + "/1.msg", "");
    Article(1, "one\n");
    EXPECT_EQ(Feed().status, 0);
}

// --status tells where each group stands; --dry-run what the next run
// would gate, with nothing written.
TEST_F(FeedTest, StatusAndDryRun) {
    Result r = Run({"--status", "area"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "area: no feed state; nothing has been fed into it\n");
    for (uint32_t n : {1, 2, 5}) Article(n, std::to_string(n) + "\n");
    r = Run({"--dry-run", "spool/alt.test", "area"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "would gate 3 articles from spool/alt.test into area as messages 1 to 3; 2 missing; first "
                     "feed from this group\n");
    EXPECT_EQ(List(area()), std::vector<std::string>{}) << "a dry run makes nothing";
    EXPECT_EQ(Feed({"spool/alt.test", "area"}).status, 0);
    std::string state = ReadBytes(area() + "/.peltrake-feed/state");
    Article(3, "3\n");
    Article(6, "6\n");
    r = Run({"--dry-run", "spool/alt.test", "area"});
    EXPECT_EQ(r.out, "would gate 2 articles from spool/alt.test into area as messages 4 to 5\n");
    EXPECT_EQ(ReadBytes(area() + "/.peltrake-feed/state"), state) << "a dry run changes nothing";
    EXPECT_EQ(spoolcheck::Highest(area()), 3u);
    r = Run({"--status", "area"});
    EXPECT_EQ(r.status, 0);
    std::vector<std::string> lines;
    for (std::size_t at = 0, end; (end = r.out.find('\n', at)) != std::string::npos; at = end + 1) {
        lines.push_back(r.out.substr(at, end - at));
    }
    ASSERT_EQ(lines.size(), 2u) << r.out;
    EXPECT_EQ(lines[0], "area: 1 group; history of 3 articles gated in the last 30 days");
    // "group PATH: last article 5; 1 missing kept (4); last run
    // 2026-...+00:00 done, 3 articles gated"
    std::string want = ": last article 5; 2 missing kept (3-4); last run ";
    EXPECT_EQ(lines[1].compare(0, 6, "group "), 0) << lines[1];
    ASSERT_NE(lines[1].find(want), std::string::npos) << lines[1];
    std::string run = lines[1].substr(lines[1].find(want) + want.size());
    EXPECT_EQ(testutil::LogLines(run.substr(0, 26)), "\n") << run;
    EXPECT_EQ(run.substr(26), "done, 3 articles gated");
    // A run that failed is recorded as such.
    testutil::MakeDir(area() + "/4.msg");
    EXPECT_EQ(Feed({"spool/alt.test", "area"}).status, 1);
    ASSERT_EQ(rmdir((area() + "/4.msg").c_str()), 0);
    r = Run({"--status", "area"});
    EXPECT_NE(r.out.find(" gateway-failed"), std::string::npos) << r.out;
    // The test writes the state itself, naming the group by its Linux path.
    if (testutil::Emulated()) return;
    // A state of the second form is read, without runs.
    WriteBytes(area() + "/.peltrake-feed/state", "peltrake-feed state 2\ngroup 1 5 0 " +
                                                     std::string(group()) + "\nhole 3 4 0\n");
    r = Run({"--status", "area"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(": last article 5; 2 missing kept (3-4); no run recorded\n"), std::string::npos) << r.out;
    // A pending batch is told.
    WriteBytes(area() + "/.peltrake-feed/batch.pending",
               "peltrake-feed batch 2\n2 3 0 " + group() + "\n5 6 3 0000000000000000\n6 0000000000000001\nend\n");
    r = Run({"--status", "area"});
    EXPECT_NE(r.out.find("\npending: an interrupted feed's batch of 1 article from " + group() +
                         ", settled by the next run\n"),
              std::string::npos)
        << r.out;
    WriteBytes(area() + "/.peltrake-feed/state", "garbage\n");
    r = Run({"--status", "area"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: the feed state area/.peltrake-feed/state cannot be read\n");
}

// A first feed into an empty area makes lower-case names where the host's
// names differ by case (N.MSG on Windows); an area with messages keeps the
// case of its highest. --local marks the messages Local; by default the
// attribute word is 0.
TEST_F(FeedTest, NamesAndAttributesOfTheMessagesMade) {
    bool windows = std::getenv("PELTRAKE_TEST_EMULATOR") != nullptr;
    Article(1, "one\n");
    Article(2, "two\n");
    ASSERT_EQ(Feed({"--local", group(), area()}).status, 0);
    std::string ext = windows ? ".MSG" : ".msg";
    EXPECT_EQ(List(area()), (std::vector<std::string>{".peltrake-feed", "1" + ext, "2" + ext, "hi_water.mrk"}));
    for (uint32_t m : {1, 2}) {
        std::string msg = ReadBytes(spoolcheck::MessagePath(area(), m));
        ASSERT_GE(msg.size(), 190u);
        EXPECT_EQ(msg.substr(186, 2), std::string("\x00\x01", 2)) << "Local, bit 8 of the attribute word";
        EXPECT_EQ(msg.substr(164, 22), std::string(22, '\0'));
        EXPECT_EQ(msg.substr(188, 2), std::string(2, '\0'));
    }
    testutil::TempDir other;
    testutil::MakeDir(other / "area");
    WriteBytes(other / "area/7.MSG", "");
    Article(3, "three\n");
    ASSERT_EQ(Feed({"--all", group(), other / "area"}).status, 0);
    EXPECT_TRUE(Exists(other / "area/10.MSG")) << "the case of the area's highest";
    std::string msg = ReadBytes(other / "area/10.MSG");
    EXPECT_EQ(msg.substr(164, 26), std::string(26, '\0')) << "attribute 0 without --local";
}

// A killed feed's batch of another group is settled by the next run into
// the area and told on a line of its own that names that group.
TEST_F(FeedTest, ASettledBatchIsToldOnItsOwnGroup) {
    testutil::MakeDir(root / "spool/alt.other");
    ASSERT_EQ(Feed().status, 0);  // an empty group: its entry, serial 0
    std::string state0 = ReadBytes(area() + "/.peltrake-feed/state");
    Article(1, "one\n");
    Article(2, "two\n");
    ASSERT_EQ(Feed().status, 0);
    // As a feed killed after its messages were named and before its state
    // was written leaves the area: the old state, the batch and its file.
    std::string state1 = ReadBytes(area() + "/.peltrake-feed/state");
    std::string head = state1.substr(0, state1.find('\n', state1.find("\ngroup ") + 1) + 1);
    std::string group_line = head.substr(head.find("\ngroup ") + 7);
    group_line.pop_back();
    // "SERIAL LAST STAMP PATH"
    std::string rest = group_line.substr(group_line.find(' ') + 1);
    rest = rest.substr(rest.find(' ') + 1);
    std::string stamp = rest.substr(0, rest.find(' ')), path = rest.substr(rest.find(' ') + 1);
    std::string batch = "peltrake-feed batch 3\n1 0 " + stamp + " " + path + "\n0 2 0 0 0 0\n";
    // The batch's articles are those the history got; killed before it got
    // them, and before the batch's record had them named.
    std::string history = ReadBytes(area() + "/.peltrake-feed/history");
    std::size_t at = 0;
    for (uint32_t n = 1; (at = history.find("\ngated ", at)) != std::string::npos; ++n, ++at) {
        batch += std::to_string(n) + " " + history.substr(at + 7, 16) + " 0\n";
        WriteBytes(area() + "/.peltrake-feed/batch/" + std::to_string(n), ReadBytes(group() + "/" + std::to_string(n)));
    }
    WriteBytes(area() + "/.peltrake-feed/history", history.substr(0, history.find('\n') + 1));
    WriteBytes(area() + "/.peltrake-feed/batch.pending", batch + "end\n");
    WriteBytes(area() + "/.peltrake-feed/state", state0);
    WriteBytes(root / "spool/alt.other/1", "From: b@example.org\nSubject: other\n\nother\n");
    Result r = Feed({root / "spool/alt.other", area()});
    EXPECT_EQ(r.status, 0);
    std::string settled = "settled an interrupted feed from ";
    ASSERT_EQ(r.out.compare(0, settled.size(), settled), 0) << r.out;
    std::string want = " into " + area() + ": 2 of 2 articles gated\n" + "gated 1 article from " +
                       root / "spool/alt.other" + " into " + area() + " as message 3; first feed from this group\n";
    ASSERT_GE(r.out.size(), want.size());
    EXPECT_EQ(r.out.substr(r.out.size() - want.size()), want);
    r = Feed();
    EXPECT_EQ(r.out, Said("nothing new from " + group() + " into " + area())) << "nothing gated twice";
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "two\n", "other\n"}));
}

// An area first fed by one user and then by another who cannot write its
// feed's directory: the failure names the owner and the fix.
TEST_F(FeedTest, AFeedDirectoryOfAnotherUserIsNamed) {
    if (testutil::Emulated()) GTEST_SKIP() << "needs root, to run the feed as another user";
    TESTUTIL_REQUIRE(geteuid() == 0, "needs root, to run the feed as another user");
    Article(1, "one\n");
    ASSERT_EQ(Feed().status, 0);  // as root
    Article(2, "two\n");
    for (const std::string &dir : {root.path(), root / "spool", group(), area()}) {
        ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    }
    Result r = testutil::Finish(testutil::StartProgram(
        PELTRAKE_FEED_PROGRAM, "/nonexistent", {group(), area()}, {},
        {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"}));
    EXPECT_EQ(r.status, 1);
    // Refused before anything is read or made, as the messages would be
    // nobody's.
    EXPECT_EQ(r.out, Said("Error: " + area() + "/.peltrake-feed belongs to root, not to nobody, who runs the feed; " +
                          "run the feed as root (from its crontab), or make the area nobody's: chown -R nobody " +
                          area() + "; nothing gated"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bodies(), std::vector<std::string>{"one\n"});
    // Root into an area of another user's: told to run as its owner only.
    testutil::RemoveTree(area() + "/.peltrake-feed");
    ASSERT_EQ(chown(area().c_str(), 65534, 65534), 0);
    r = Run({group(), area()});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, Said("Error: " + area() + " belongs to nobody, not to root, who runs the feed; run the feed as " +
                          "nobody (from its crontab); nothing gated"));
    EXPECT_EQ(Bodies(), std::vector<std::string>{"one\n"});
}

// Identity as USENET has it: an article is gated into an area once, by its
// Message-ID, from whatever group or path it comes; one older than the
// history keeps is refused.
TEST_F(FeedTest, AnArticleIsGatedIntoAnAreaOnce) {
    auto write = [](const std::string &path, const char *id, const char *date, const char *body) {
        WriteBytes(path, std::string("From: a@example.org\nNewsgroups: alt.test,alt.other\nMessage-ID: ") + id +
                             "\nDate: " + date + "\n\n" + body);
    };
    const char *today = "Fri, 25 Dec 2026 10:00:00 +0000";
    testutil::MakeDir(root / "spool/alt.other");
    write(group() + "/1", "<a1@example.org>", today, "one\n");
    write(group() + "/2", "<x2@example.org>", today, "crossposted\n");
    // The crosspost as the other group holds it: another Xref, the same ID.
    write(root / "spool/alt.other/7", "<x2@example.org>", today, "crossposted\n");
    write(root / "spool/alt.other/8", "<b8@example.org>", today, "eight\n");
    Result r = Feed();
    EXPECT_EQ(r.out, Said("gated 2 articles from " + group() + " into " + area() +
                          " as messages 1 to 2; first feed from this group"));
    r = Feed({root / "spool/alt.other", area()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 1 article from " + root / "spool/alt.other" + " into " + area() +
                          " as message 3; 1 already gated; first feed from this group"));

    // The spool copied to a new disk and fed from there.
    ASSERT_EQ(std::system(("cp -a " + root / "spool" + " " + root / "newdisk").c_str()), 0);
    r = Feed({root / "newdisk/alt.test", area()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("nothing new from " + root / "newdisk/alt.test" + " into " + area() +
                          "; 2 already gated; first feed from this group"));

    // Older than the history holds (it has forgotten what was gated before
    // 2023-11-14): refused and counted, told even to cron; no Date: line,
    // or one that says nothing, is no reason to refuse. --all gates it.
    std::string history = ReadBytes(area() + "/.peltrake-feed/history");
    WriteBytes(area() + "/.peltrake-feed/history",
               "peltrake-feed history 1 1700000000" + history.substr(history.find('\n')));
    write(group() + "/3", "<old@example.org>", "Tue, 01 Dec 2020 10:00:00 +0000", "old\n");
    write(group() + "/4", "<nodate@example.org>", "some time", "undated\n");
    r = Feed();
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Said("gated 1 article from " + group() + " into " + area() +
                          " as message 4; 1 too old (older than the history; --all gates them)"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "crossposted\n", "eight\n", "undated\n"}));
    r = Feed({"--all", group(), area()});
    EXPECT_EQ(r.out, Said("gated 1 article from " + group() + " into " + area() + " as message 5"));
    EXPECT_EQ(Bodies(), (std::vector<std::string>{"one\n", "crossposted\n", "eight\n", "undated\n", "old\n"}));
}

// A first feed into an area that already holds messages (moved, restored,
// an echo area of its own) gates nothing until told.
TEST_F(FeedTest, AFirstFeedIntoAnAreaThatHoldsMessages) {
    const std::string refused = "Error: " + area() +
                                " holds messages but has no feed state; nothing gated (--rebuild learns which of "
                                "the group's articles it holds, so that the next feed gates only the rest; --reset N "
                                "starts after article N, --all gates every article)";
    const struct {
        const char *name;
        const char *message;  // put into the area first
        const char *text;
        std::vector<std::string> args;  // before the directories
        int status;
        std::string out;
    } cases[] = {
        {"a message there", "17.MSG", "a message", {}, 1, refused},
        {"told to gate all", "17.MSG", "a message", {"--all"}, 0,
         "gated 1 article from GROUP as message 18; first feed from this group"},
        {"an empty 1.msg for tossers", "1.msg", "", {}, 0,
         "gated 1 article from GROUP as message 2; first feed from this group"},
        {"told where to start", "17.MSG", "a message", {"--reset", "1"}, 0,
         "reset: the last article gated from GROUP is now 1; none numbered 1 or below is gated from it"},
    };
    Article(1, "one\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::RemoveTree(area());
        testutil::MakeDir(area());
        WriteBytes(area() + "/" + c.message, c.text);
        std::vector<std::string> args = c.args;
        args.push_back(group());
        args.push_back(area());
        Result r = Feed(args);
        EXPECT_EQ(r.status, c.status);
        std::string want = c.out;
        std::size_t at = want.find("GROUP");
        if (at != std::string::npos) want.replace(at, 5, group() + " into " + area());
        // An area of N.MSG names is told how to mend it, where tossers see
        // only N.msg.
        std::string note = "Note: " + area() + " holds messages named N.MSG, which tossers here do not see; rename " +
                           "them while neither the feed nor the tosser runs: cd " + area() +
                           " && for f in *.MSG; do mv -n \"$f\" \"${f%.MSG}.msg\"; done\n";
        bool upper = std::string(c.message).find(".MSG") != std::string::npos && !testutil::Emulated();
        EXPECT_EQ(r.out, (upper ? note : "") + Said(want));
        if (c.status != 0) {
            EXPECT_EQ(List(area()), std::vector<std::string>{c.message}) << "nothing is made";
        }
    }
}

}  // namespace
