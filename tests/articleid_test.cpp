// Article identities and Date: lines, the decimal numbers the feed reads,
// the state and batch texts of the feed read back as written, and message
// prints.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "feed/articleid.h"
#include "feed/feedstate.h"
#include "run/gate.h"
#include "format/msgheader.h"
#include "feed/msgprint.h"
#include "format/decimal.h"
#include "host/files.h"
#include "lines/output.h"
#include "platform/platform.h"
#include "testutil.h"

namespace {

TEST(ParseNewsDate, ReadsWhatNewsSoftwareWrites) {
    // This is 20814 days of 86400 seconds, so a case adds just its time of day: 10:20:30 is 36000
    // + 1200 + 30 = 37230.
    const long long kDay = 1798329600;  // 2026-12-27 00:00:00 UTC
    // The result is in UTC, so a zone ahead of it is subtracted and one behind is added: 10:20
    // +0100 gives 37200 - 3600, and -0530 adds 19800. Without a zone the time is taken as UTC,
    // without seconds they are 0, and the year 26 is 2026.
    const struct {
        const char *text;
        long long want;
    } cases[] = {
        {"Sun, 27 Dec 2026 00:00:00 +0000", kDay},
        {" Sun, 27 Dec 2026 10:20:30 +0000 ", kDay + 37230},
        {"27 Dec 2026 10:20:30 GMT", kDay + 37230},
        {"Sun, 27 Dec 2026 10:20 +0100", kDay + 37200 - 3600},
        {"Sun, 27 Dec 2026 10:20:30 -0530", kDay + 37230 + 5 * 3600 + 1800},
        {"Sun, 27 Dec 26 10:20:30 EST", kDay + 37230 + 5 * 3600},
        {"Sunday, 27-Dec-26 10:20:30 PDT", kDay + 37230 + 7 * 3600},
        {"Sun, 27 DEC 2026 00:00:00", kDay},
        {"Thu, 01 Jan 1970 00:00:00 +0000", 0},
        {"Fri, 29 Feb 2008 12:00:00 +0000", 1204286400},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseNewsDate(c.text, std::string(c.text).size()), c.want);
    }
}

// kNoDate has to differ from 0, which is a real result: the first second of 1970 in the cases
// above. A date without a time is refused as well, and so are day 32 and hour 25.
TEST(ParseNewsDate, RefusesWhatIsNoDate) {
    for (const char *text : {"", "yesterday", "27 Foo 2026 10:00:00", "2026-12-27T10:00:00Z", "27 Dec 2026",
                             "32 Dec 2026 10:00", "27 Dec 2026 25:00"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(ParseNewsDate(text, std::string(text).size()), kNoDate);
    }
}

// The numbers of the state, of article names, of --reset and of the
// quiet hook: digits only, up to their bound, which itself is one.
TEST(Decimal, ReadsDigitsUpToTheBound) {
    const struct {
        const char *text;
        uint64_t max, want;
        std::size_t digits;  // where the number ends
    } cases[] = {
        {"0", 9, 0, 1},
        {"7 rest", 9, 7, 1},
        {"4294967295", UINT32_MAX, UINT32_MAX, 10},
        {"0004294967295", UINT32_MAX, UINT32_MAX, 13},
        {"60000", 60000, 60000, 5},
        {"18446744073709551615", UINT64_MAX, UINT64_MAX, 20},
        {"12x", 100, 12, 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const char *end = c.text + std::strlen(c.text);
        // Starts at 1, not 0, so that the case "0" shows the number was really written.
        uint64_t n = 1;
        // The result points behind the last digit, so a caller can read on from there: "12x" gives
        // 12 and stops at the x. Leading zeros do not count against the bound, as the 13 digits of
        // 0004294967295 show.
        EXPECT_EQ(ReadDecimal(c.text, end, c.max, &n), c.text + c.digits);
        EXPECT_EQ(n, c.want);
        EXPECT_EQ(DigitsEnd(c.text, end), c.text + c.digits);
    }
    uint64_t n = 0;
    EXPECT_TRUE(WholeDecimal("4294967295", UINT32_MAX, &n));
    EXPECT_EQ(n, UINT32_MAX);
}

TEST(Decimal, RefusesWhatIsNotOne) {
    // 18446744073709551616 is one above the largest 64-bit value and would wrap to 0 if the bound
    // were tested after the sum. It must be refused like a number just above a smaller bound.
    const struct {
        const char *text;
        uint64_t max;
    } cases[] = {
        {"", UINT32_MAX},           {"x1", UINT32_MAX},         {"-1", UINT32_MAX},
        {"+1", UINT32_MAX},         {" 1", UINT32_MAX},         {"4294967296", UINT32_MAX},
        {"60001", 60000},           {"18446744073709551616", UINT64_MAX},
        {"99999999999999999999999", UINT64_MAX},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        // A refusal must leave the caller's number alone: it is 5 before and after both calls.
        uint64_t n = 5;
        EXPECT_EQ(ReadDecimal(c.text, c.text + std::strlen(c.text), c.max, &n), nullptr);
        EXPECT_FALSE(WholeDecimal(c.text, c.max, &n));
        EXPECT_EQ(n, 5u);
    }
    // A whole text refuses what follows the digits.
    uint64_t n = 5;
    // ReadDecimal would give 12 or 1 for these and stop at what follows; WholeDecimal needs the
    // digits to reach the end.
    for (const char *text : {"12 ", "12x", "1.MSG"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(WholeDecimal(text, UINT32_MAX, &n));
    }
    EXPECT_EQ(n, 5u);
}

// The identity of the article text, written to a file and read back.
uint64_t IdOf(const std::string &text) {
    testutil::TempDir dir;
    testutil::WriteBytes(dir / "1", text);
    long long size = 0;
    int h = OpenRead(("c:\\" + dir.path() + "/1").c_str(), &size, nullptr);
    // The function returns a value, so the ASSERT macros, which return nothing, cannot be used. A
    // failure is recorded and the hash is returned all the same.
    EXPECT_GE(h, 0);
    static char chunk[kChunkBytes];
    ArticleId id;
    EXPECT_TRUE(ReadArticleId(h, size, chunk, &id, nullptr));
    CloseFile(h, nullptr);
    return id.hash;
}

TEST(ArticleId, AFoldedMessageIdIsTheOneLineItStandsFor) {
    // The identity comes from the Message-ID: the cases below change the body, the other headers,
    // the line ends, the folding and the letter case of the header's name, and the hash must stay
    // equal.
    const uint64_t one = IdOf("From: a@example.org\nMessage-ID: <x1@example.org>\n\nbody\n");
    const struct {
        const char *name;
        const char *text;
    } same[] = {
        {"folded after the colon", "From: a@example.org\nMessage-ID:\n <x1@example.org>\n\nbody\n"},
        {"folded with a tab", "From: a@example.org\nMessage-ID:\n\t<x1@example.org>\n\nother body\n"},
        {"in wire format", "From: a@example.org\r\nMessage-ID:\r\n <x1@example.org>\r\n\r\nbody\r\n.\r\n"},
        {"a folded line before it", "Subject: a\n long subject\nMessage-ID: <x1@example.org>\n\nbody\n"},
        {"other letter case", "message-id:\n  <x1@example.org>  \n\nbody\n"},
    };
    for (const auto &c : same) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(IdOf(c.text), one);
    }
    // In the second case the folded line holds the same ID but continues Subject, so the
    // Message-ID stays empty. Joining it to the wrong header would make two different articles
    // one.
    const struct {
        const char *name;
        const char *text;
    } other[] = {
        {"another ID", "Message-ID:\n <x2@example.org>\n\nbody\n"},
        // A folded line after it is another header's.
        {"an empty ID, then another header folded", "Message-ID:\nSubject: a\n <x1@example.org>\n\nbody\n"},
    };
    for (const auto &c : other) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(IdOf(c.text), one);
    }
}

TEST(FeedState, ReadsBackWhatItWrites) {
    FeedState s;
    s.trusted = 1798416005;
    s.groups.push_back(GroupState{7, 120, 1798416000000000000LL, "/var/spool/news/alt/bbs",
                                  {Hole{3, 3, 100}, Hole{10, 19, 200}}, 1798416001, "gateway-failed", 12, 0});
    // Both numbers are above 2147483647, the largest signed 32-bit value, so they come back right
    // only if read as unsigned.
    s.groups.push_back(GroupState{1, 4000000000u, 0, "/srv/news/comp/lang/c", {}, 0, "", 0, 3999999999u});
    std::string text = FormatState(s);
    FeedState back;
    ASSERT_TRUE(ParseState(text, &back)) << text;
    // Equal texts show that what is written is read. A field that FormatState left out would be
    // missing from both texts, so single fields are checked below as well.
    EXPECT_EQ(FormatState(back), text);
    EXPECT_EQ(back.trusted, 1798416005);
    ASSERT_EQ(back.groups.size(), 2u);
    EXPECT_EQ(back.groups[0].holes.size(), 2u);
    EXPECT_EQ(back.groups[0].result, "gateway-failed");
    EXPECT_EQ(back.groups[0].ran, 1798416001);
    EXPECT_EQ(back.groups[0].ran_gated, 12u);
    EXPECT_EQ(back.groups[1].result, "") << "no run recorded";
    EXPECT_EQ(back.groups[1].floor, 3999999999u);
    // The second form: groups without runs.
    ASSERT_TRUE(ParseState("peltrake-feed state 2\ngroup 1 5 0 /spool\nhole 3 4 0\n", &back));
    ASSERT_EQ(back.groups.size(), 1u);
    EXPECT_EQ(back.groups[0].holes.size(), 1u);
    EXPECT_EQ(back.groups[0].result, "");
    // The third form: its history, to be moved to the history file.
    ASSERT_TRUE(ParseState("peltrake-feed state 3\ngroup 1 5 0 /spool\nrun 5 0 done\n"
                           "gated 0123456789abcdef 1798416000 42 00000000000000ff\n",
                           &back));
    ASSERT_EQ(back.legacy.size(), 1u);
    EXPECT_EQ(back.legacy[0].number, 42u);
    EXPECT_EQ(back.legacy[0].key, 0xffu);
}

Anchor MakeAnchor(uint32_t m, long long size, uint64_t hash, const char *date) {
    Anchor a;
    a.message = m;
    a.size = size;
    a.hash = hash;
    // The ending zero is copied along, 20 bytes for "25 Dec 26  10:00:00", because the date is
    // read back as a C string.
    std::memcpy(a.date, date, std::strlen(date) + 1);
    return a;
}

TEST(FeedState, ABatchAndItsRecordReadBack) {
    Batch b;
    b.serial = 9;
    b.base = 17;
    b.begin = 1798416000;
    b.base_anchor = MakeAnchor(17, 400, 0x00ff00ff00ff00ffULL, "25 Dec 26  10:00:00");
    b.last = 100;
    b.upto = 130;
    b.stamp_ns = 5;
    b.group = "/var/spool/news/alt/bbs";
    b.holes = {Hole{101, 105, 300}};
    // The article numbers rise and lie above last (100) and not above upto (130), as ParseBatch
    // demands. The messages named for them later follow base: 18, 19 and 20.
    b.articles = {{101, 1, 1798416000}, {104, 0xffULL, 1798416099}, {110, 7, 1798416000}};
    std::string text = FormatBatch(b);
    Batch back;
    ASSERT_TRUE(ParseBatch(text, &back)) << text;
    EXPECT_EQ(FormatBatch(back), text);
    EXPECT_EQ(std::string(back.base_anchor.date), "25 Dec 26  10:00:00");
    // The batch text holds the plan alone. What was named, the later anchors and the completion
    // come from the record, through ParseNamed.
    EXPECT_TRUE(back.named.empty());
    EXPECT_FALSE(back.complete);

    // The record as the gateway names the messages: a record a power loss
    // cut short, bytes that are no record and another batch's records are
    // passed over, and what follows them is read.
    std::string record = NamedRecord(RecordId(b), 101, 18) + NamedRecord(RecordId(b), 104, 19) +
                         AnchorRecord(RecordId(b), MakeAnchor(19, 512, 0xabcULL, "25 Dec 26  10:00:01"));
    // The cut record has lost its line end, so the zeros and the first stale record follow it
    // directly. No entry may come of it, or article 110 would be taken for message 20.
    std::string cut = NamedRecord(RecordId(b), 110, 20);
    cut.resize(cut.size() - 3);  // "named 110 20 ID" without " .\n"
    std::string zeros(7, '\0');
    // Another group's batch of the same serial, brought back by a power loss.
    Batch other = b;
    // The serial is the same and the group differs, so RecordId has to tell the batches apart by
    // more than the serial. Otherwise article 110 would be read as message 3, and the batch as
    // complete.
    other.group = "/var/spool/news/alt/other";
    std::string stale = NamedRecord(RecordId(other), 110, 3) + CompleteRecord(RecordId(other));
    ParseNamed(record + cut + zeros + stale + FoundRecord(RecordId(b), 110) + CompleteRecord(RecordId(b)), &back);
    ASSERT_EQ(back.named.size(), 3u);
    EXPECT_EQ(back.named[0].article, 101u);
    EXPECT_EQ(back.named[1].message, 19u);
    EXPECT_EQ(back.named[2].article, 110u);
    EXPECT_EQ(back.named[2].message, 0u) << "found, not named";
    ASSERT_EQ(back.anchors.size(), 1u);
    EXPECT_EQ(back.anchors[0].size, 512);
    EXPECT_EQ(std::string(back.anchors[0].date), "25 Dec 26  10:00:01");
    EXPECT_TRUE(back.complete);
    // Each call starts afresh: the three entries and the completion of the call before are gone.
    ParseNamed(stale, &back);
    EXPECT_TRUE(back.named.empty() && !back.complete) << "another batch's record is none of this one's";
    // Cut anywhere, a record is never read as another.
    std::string one = NamedRecord(RecordId(b), 1234, 5678);
    // Each cut gets a line end, so it looks like a finished line; "named 1234 567" must not pass
    // as message 567. The loop stops before the cut that lacks just the line end, since adding it
    // would restore the whole record.
    for (std::size_t n = 1; n + 1 < one.size(); ++n) {
        SCOPED_TRACE(n);
        ParseNamed(one.substr(0, n) + "\n", &back);
        EXPECT_TRUE(back.named.empty());
    }
    // The second form: the anchor is a hash, the articles have no WHEN.
    ASSERT_TRUE(ParseBatch("peltrake-feed batch 2\n2 5 0 /spool\n1 9 7 00000000000000aa\n3 0000000000000001\nend\n",
                           &back));
    EXPECT_EQ(back.base_anchor.hash, 0xaau);
    EXPECT_EQ(back.base_anchor.message, 5u);
    // The article's line has no time of its own here, so it takes the 7 from the line before.
    EXPECT_EQ(back.articles[0].when, 7);
}

TEST(FeedState, HistoryLinesReadBackAndACutLineIsNone) {
    std::string text = HistoryHead(1798000000);
    Gated e{0x0123456789abcdefULL, 1798416000, 42, 0xfedcba9876543210ULL};
    std::string line = HistoryLine(e);
    long long horizon;
    std::size_t at;
    ASSERT_TRUE(ParseHistoryHead(text + line, &horizon, &at));
    EXPECT_EQ(horizon, 1798000000);
    Gated back;
    std::size_t p = 0;
    ASSERT_TRUE(ParseHistoryLine(line, &p, &back));
    EXPECT_EQ(back.hash, e.hash);
    EXPECT_EQ(back.key, e.key);
    // The position moves behind the line just read, so a reader calls this again and again with
    // the same p.
    EXPECT_EQ(p, line.size());
    for (std::size_t n = 1; n + 1 < line.size(); ++n) {
        SCOPED_TRACE(n);
        std::string cut = line.substr(0, n) + "\n";
        p = 0;
        // Unlike the state, which is refused as a whole, the history loses just the damaged line:
        // p still moves past it and the next can be read. The full line without its end is left
        // out of the loop, as the added "\n" would complete it.
        EXPECT_FALSE(ParseHistoryLine(cut, &p, &back));
        EXPECT_EQ(p, cut.size()) << "the next line is read after it";
    }
    EXPECT_FALSE(ParseHistoryHead("peltrake-feed history 1 \n", &horizon, &at));
    EXPECT_FALSE(ParseHistoryHead("gated 0123456789abcdef 5 1 0123456789abcdef\n", &horizon, &at));
}

TEST(FeedState, RefusesWhatIsNotWhole) {
    // This beginning is valid, so each case built on it is refused for the one thing it adds.
    // Texts must also end in a line end, which shows that the last line was not cut short.
    const char *head = "peltrake-feed state 4\narea 0\n";
    const struct {
        const char *name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"another head", "peltrake-feed state 5\narea 0\n"},
        {"no area line", "peltrake-feed state 4\ngroup 1 5 0 /spool\n"},
        {"a run in the second form", "peltrake-feed state 2\ngroup 1 5 0 /spool\nrun 5 0 done\n"},
        {"a run without its result", std::string(head) + "group 1 5 0 /spool\nrun 5 0 \n"},
        {"a run's result not a word", std::string(head) + "group 1 5 0 /spool\nrun 5 0 do ne\n"},
        {"a run without its group", std::string(head) + "run 5 0 done\n"},
        {"group cut short", std::string(head) + "group 1 5 0 /spool"},
        {"relative group", std::string(head) + "group 1 5 0 spool\n"},
        {"group twice", std::string(head) + "group 1 5 0 /spool\ngroup 2 6 0 /spool\n"},
        {"holes out of order", std::string(head) + "group 1 50 0 /spool\nhole 10 12 0\nhole 3 4 0\n"},
        {"holes overlapping", std::string(head) + "group 1 50 0 /spool\nhole 3 12 0\nhole 12 14 0\n"},
        {"hole backwards", std::string(head) + "group 1 50 0 /spool\nhole 12 10 0\n"},
        {"number above 32 bits", std::string(head) + "group 1 4294967296 0 /spool\n"},
        {"a floor cut short", std::string(head) + "group 1 5 0 /spool\nfloor 3"},
        {"history in the state", std::string(head) + "gated 0123456789abcdef 5 1 0123456789abcdef\n"},
        {"short hash", "peltrake-feed state 3\ngated 0123 5 1 0123456789abcdef\n"},
        {"history cut short", "peltrake-feed state 3\ngated 0123456789abcdef 5 1 0123456789abcdef"},
        {"garbage", std::string(head) + "garbage\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        FeedState s;
        EXPECT_FALSE(ParseState(c.text, &s));
    }
    // The valid start allows articles above 1 and up to 9. Refused are, in turn: no end line,
    // article 3 before 2, article 10, an article without its time, a last number above the upper
    // one, an anchor with too few fields, and one with a short hash.
    const char *bhead = "peltrake-feed batch 3\n2 1 0 /spool\n1 9 0 0 0 0\n";
    for (const std::string &text : {std::string(bhead) + "2 0000000000000001 0\n",
                                    std::string(bhead) + "3 0000000000000001 0\n2 0000000000000002 0\nend\n",
                                    std::string(bhead) + "10 0000000000000001 0\nend\n",
                                    std::string(bhead) + "2 0000000000000001\nend\n",
                                    std::string("peltrake-feed batch 3\n2 1 0 /spool\n9 1 0 0 0 0\nend\n"),
                                    std::string("peltrake-feed batch 3\n2 1 0 /spool\n1 9 0\nend\n"),
                                    std::string("peltrake-feed batch 3\n2 1 0 /spool\n1 9 0 5 00ff 00\nend\n")}) {
        SCOPED_TRACE(text);
        Batch b;
        EXPECT_FALSE(ParseBatch(text, &b));
    }
}

std::string Show(const std::vector<Hole> &holes) {
    std::string out;
    for (const Hole &h : holes) out += std::to_string(h.lo) + "-" + std::to_string(h.hi) + "@" + std::to_string(h.seen) + " ";
    return out;
}

// Every expected text can be followed by hand. 10-20 and 21-25 touch and have the same time, so
// they become one. 5-12 gives just 5-9, because 10 to 12 are there already and keep their earlier
// time.
TEST(Holes, KeepTheirNumbersApartAndInOrder) {
    std::vector<Hole> h;
    AddHole(&h, 10, 20, 1);
    AddHole(&h, 21, 25, 1);  // joins the stretch of the same time
    AddHole(&h, 5, 12, 2);   // only 5 to 9 are new
    AddHole(&h, 30, 30, 2);
    EXPECT_EQ(Show(h), "5-9@2 10-25@1 30-30@2 ");
    EXPECT_TRUE(InHoles(h, 25));
    EXPECT_FALSE(InHoles(h, 26));
    // The four calls are the four places a number can have: inside a hole, which splits 10-25 into
    // 10-14 and 16-25; at its edge, which leaves 6-9; a hole of one number, which goes; and
    // outside, which changes nothing.
    FillHole(&h, 15);
    FillHole(&h, 5);
    FillHole(&h, 30);
    FillHole(&h, 31);
    EXPECT_EQ(Show(h), "6-9@2 10-14@1 16-25@1 ");
    // The second argument is the earliest time kept, so both holes seen at 1 go; the limit of 10
    // holes is not reached. In the last call the time drops nothing, and the limit of 2 removes
    // 6-9, seen at 2.
    BoundHoles(&h, 2, 10);
    EXPECT_EQ(Show(h), "6-9@2 ");
    AddHole(&h, 40, 40, 3);
    AddHole(&h, 50, 50, 4);
    BoundHoles(&h, 0, 2);  // the oldest goes first
    EXPECT_EQ(Show(h), "40-40@3 50-50@4 ");
}

}  // namespace

namespace {

// The print of an article, made as the gateway made its message, is the
// print of that message, whatever a tosser later fills into the header's
// numbers; any other message's is another.
TEST(MessagePrint, FindsTheMessageTheGatewayMadeAndNoOther) {
    testutil::TempDir dir;
    testutil::MakeDir(dir / "news");
    testutil::MakeDir(dir / "area");
    testutil::WriteBytes(dir / "news/1", "From: a@example.org\nSubject: one\nNewsgroups: alt.test\n\nbody one\r\n");
    // No header lines of its own: it takes the first article's.
    testutil::WriteBytes(dir / "news/2", "X-None: x\n\nbody two\n\x01kludge\nSEEN-BY: 1/1\n");
    std::string big(200000, 'x');
    testutil::WriteBytes(dir / "news/3", "From: c@example.org\n\n" + big + "\n");
    // The leading "/" is taken off because the paths built below put "c:\" in its place.
    std::string news = dir.path().substr(1) + "/news", area = dir.path().substr(1) + "/area";
    static GateRecord run;
    ASSERT_EQ(GateRun(&run, news.c_str(), area.c_str(), false, nullptr), 0);
    FlushOutput();

    // The carried fields start at zero and pass from one article to the next, as in the gateway's
    // run. The prints must therefore be made in the order 1, 2, 3: article 2 has no header lines
    // of its own and is printed with those left by article 1.
    HeaderFields carried = {};
    static PrintBuffers buffers;
    MessagePrint want[3];
    for (int n = 1; n <= 3; ++n) {
        std::string path = "c:\\" + news + "\\" + std::to_string(n);
        ASSERT_TRUE(PrintOfArticle(path.c_str(), &carried, &buffers, &want[n - 1], nullptr));
    }
    for (int n = 1; n <= 3; ++n) {
        SCOPED_TRACE(n);
        std::string path = "c:\\" + area + "\\" + std::to_string(n) + ".MSG";
        MessagePrint have;
        ASSERT_TRUE(PrintOfMessage(path.c_str(), &buffers, &have, nullptr));
        EXPECT_EQ(have.size, want[n - 1].size);
        EXPECT_EQ(have.hash, want[n - 1].hash);
        // n % 3 picks the next article's print: want[1] for message 1, want[2] for message 2 and
        // want[0] for message 3.
        EXPECT_NE(have.hash, want[n % 3].hash);
    }
    // A tosser's scan marks the message sent and fills in addresses.
    std::string m = testutil::ReadBytes(dir / "area/1.MSG");
    // Both bytes lie in the 190-byte header, and 186 starts the attribute word. The hash must not
    // depend on them, or a message would no longer be found once a tosser had handled it.
    m[186] = 0x08;
    m[166] = 0x01;
    testutil::WriteBytes(dir / "area/1.MSG", m);
    MessagePrint have;
    ASSERT_TRUE(PrintOfMessage(("c:\\" + area + "\\1.MSG").c_str(), &buffers, &have, nullptr));
    EXPECT_EQ(have.hash, want[0].hash);
    // Another body of the same length is another message.
    m[m.size() - 3] = 'X';
    testutil::WriteBytes(dir / "area/1.MSG", m);
    ASSERT_TRUE(PrintOfMessage(("c:\\" + area + "\\1.MSG").c_str(), &buffers, &have, nullptr));
    EXPECT_NE(have.hash, want[0].hash);
}

}  // namespace
