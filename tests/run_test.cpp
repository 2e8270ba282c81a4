// The program run end to end on a temporary drive C.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <regex>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "testutil.h"

using testutil::Copying;
using testutil::Exists;
using testutil::Hex;
using testutil::List;
using testutil::Missing;
using testutil::Padded;
using testutil::ReadBytes;
using testutil::Report;
using testutil::Result;
using testutil::WriteBytes;

namespace {

// The 190 header bytes for the given texts, with the date field of have
// (checked separately).
std::string HeaderLike(const std::string &have, const std::string &from, const std::string &group,
                       const std::string &subj) {
    // The three texts fill 36 + 36 + 72 = 144 bytes, so the date starts at offset 144; its 19
    // bytes and the 27 NULs bring the total to 190. Taking the date from have makes that field
    // compare equal whatever it holds. have must reach offset 144 or substr throws, so callers
    // check its size first.
    return Padded(from, 36) + Padded("USENET: " + group, 36) + Padded(subj, 72) +
           have.substr(144, 19) + std::string(27, '\0');
}

// Gives each test its own temporary drive with an empty NEWS and MAIL. The helpers news and mail
// build host paths for setting up and checking, while the program gets the bare directory names
// and prints them as c:\NEWS and c:\MAIL. An expected text must therefore use the right form for
// its stream.
class RunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Skipping here returns from SetUp and also keeps the test body from running, so no test
        // goes on without its two directories.
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
    }
    Result Gate(const std::vector<std::string> &extra = {}) {
        return testutil::Run(drive.path(), {"NEWS", "MAIL"}, extra);
    }
    // The text is written as given, so each test picks its own line ends and may leave out the
    // header or the last line end.
    void Article(unsigned n, const std::string &text) { WriteBytes(news(std::to_string(n)), text); }
    std::string news(const std::string &name) { return drive / ("NEWS/" + name); }
    std::string mail(const std::string &name) { return drive / ("MAIL/" + name); }
    // The body starts right after the 190-byte header. On a shorter file substr throws, which
    // fails the test rather than passing for an empty body.
    std::string Body(const std::string &msg) { return ReadBytes(mail(msg)).substr(190); }
    // The reason beside the warning for a missing article.
    std::string NoSuch(unsigned n) { return "peltrake: " + news(std::to_string(n)) + ": No such file or directory\n"; }
    testutil::TempDir drive;
};

TEST_F(RunTest, UsageErrorsTouchNothing) {
    // The program takes exactly two arguments, so the rows give it none, one too few and one too
    // many.
    const std::vector<std::vector<std::string>> cases = {{}, {"NEWS"}, {"NEWS", "MAIL", "x"}};
    for (const auto &args : cases) {
        SCOPED_TRACE(args.size());
        Result r = testutil::Run(drive.path(), args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, "\nUsage: " + testutil::AsRun(testutil::Program()) + " FromDirectory ToDirectory\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(List(drive / "MAIL").empty());
    }
}

// On Windows a directory argument with drive C's letter, in either slash,
// is the directory below the drive; on Linux "C:" is a name like any other,
// so the same arguments name directories that are not there.
TEST_F(RunTest, DriveCLettersOnWindowsOnly) {
    Article(1, "From: joe@x.com\n\nHello\n");
    const std::vector<std::vector<std::string>> cases = {{"C:\\NEWS", "C:\\MAIL"}, {"c:/NEWS", "c:/MAIL"},
                                                         {"C:\\NEWS", "MAIL"}};
    // The rows share one area without a reset, so where the drive letter works each run copies
    // article 1 again under the next number.
    for (const auto &args : cases) {
        SCOPED_TRACE(args[0] + " " + args[1]);
        Result r = testutil::Run(drive.path(), args);
        if (!testutil::Emulated()) {
            EXPECT_EQ(r.status, 1) << r.out;
            // In the last row MAIL does exist, but the missing news directory alone must keep the
            // run from writing to it.
            EXPECT_TRUE(List(drive / "MAIL").empty());
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        // The area holds the messages plus the mark file, so the size less one is the newest
        // number: after the second run it lists 1.MSG, 2.MSG and hi_water.mrk, and 3 - 1 gives
        // 2.MSG.
        std::string last = std::to_string(List(drive / "MAIL").size() - 1) + ".MSG";
        EXPECT_EQ(Body(last), "Hello\r\n");
        EXPECT_EQ(r.out.find("C:"), std::string::npos) << "lines name c:\\NEWS: " << r.out;
    }
}

// Existing messages and articles give the status, the output, the area's
// files, the mark file's bytes and the new messages' bodies.
TEST_F(RunTest, Numbering) {
    // The arguments of Report are the lowest, highest and count of the messages, then the same
    // three for the articles. A Copying line appears before the article is opened, so a missing
    // article shows one too but uses up no number: with 10.MSG present, article 3 becomes 11, the
    // missing 4 is announced as 12, and article 5 then takes 12.
    const struct {
        const char *name;
        int runs_before;                      // earlier runs on the same directories
        std::vector<std::string> messages;    // in the area before, each holding "old"
        // Article number and raw text. The numbers need not be consecutive; the run still tries
        // each one between the lowest and the highest. They go up to 4294967295, where stepping a
        // 32-bit counter once more would wrap to 0 and never end the loop.
        std::vector<std::pair<unsigned, std::string>> articles;
        int status;
        std::string out;
        // Compared in full, so a mark file that is missing or should not be there shows here. The
        // row that runs out of message numbers expects none, since that run stops after 65535.MSG
        // without writing it.
        std::vector<std::string> files;       // the area's after the run
        std::string mark;                     // hi_water.mrk, when files lists it
        std::vector<std::pair<std::string, std::string>> bodies;
        std::string err = "";                 // the reasons on standard error
    } cases[] = {
        {"articles 3 and 5, 4 missing, message area Hi 10", 0, {"10.MSG"},
         {{3, "From: joe@x.com\n\nHello\nworld\n"}, {5, "From: amy@y.org\r\n\r\nline one\r\n\r\nlast without end"}},
         0, Report(10, 10, 1, 3, 5, 2) + Copying(3, 11) + Copying(4, 12) + Missing(4) + Copying(5, 12),
         {"10.MSG", "11.MSG", "12.MSG", "hi_water.mrk"}, Hex("0D D0"),
         {{"11.MSG", "Hello\r\nworld\r\n"}, {"12.MSG", "line one\r\n\r\nlast without end"}}, NoSuch(4)},
        {"empty directories make one pass and the mark file", 0, {}, {}, 0,
         Report(0, 0, 0, 0, 0, 0) + Copying(0, 1) + Missing(0), {"hi_water.mrk"}, Hex("01 10"), {}, NoSuch(0)},
        {"empty news takes the last message name", 0, {"9.MSG"}, {}, 0,
         Report(9, 9, 1, 9, 9, 0) + Copying(9, 10) + Missing(9), {"9.MSG", "hi_water.mrk"}, Hex("0D 0A A0"), {},
         NoSuch(9)},
        {"article numbers past 16 bits", 0, {}, {{70000, "\na\n"}, {70002, "\nb\n"}}, 0,
         Report(0, 0, 0, 70000, 70002, 2) + Copying(70000, 1) + Copying(70001, 2) + Missing(70001) +
             Copying(70002, 2),
         {"1.MSG", "2.MSG", "hi_water.mrk"}, Hex("03 30"), {{"1.MSG", "a\r\n"}, {"2.MSG", "b\r\n"}},
         NoSuch(70001)},
        {"the highest article number ends the loop", 0, {}, {{4294967295u, "\nlast\n"}}, 0,
         Report(0, 0, 0, 4294967295u, 4294967295u, 1) + Copying(4294967295u, 1), {"1.MSG", "hi_water.mrk"},
         Hex("02 20"), {{"1.MSG", "last\r\n"}}},
        {"message numbers never wrap", 0, {"65534.MSG"}, {{1, "\none\n"}, {2, "\ntwo\n"}}, 1,
         Report(65534, 65534, 1, 1, 2, 2) + Copying(1, 65535) + Copying(2, 65536) +
             "\nError: no message numbers left in c:\\MAIL\n",
         {"65534.MSG", "65535.MSG"}, "", {{"65535.MSG", "one\r\n"}}},
        {"an area full up still ends when nothing is left to copy", 0, {"65535.MSG"}, {}, 0,
         Report(65535, 65535, 1, 65535, 65535, 0) + Copying(65535, 65536) + Missing(65535),
         {"65535.MSG", "hi_water.mrk"}, Hex("00 00"), {}, NoSuch(65535)},
        {"a second run numbers on", 1, {}, {{1, "\none\n"}}, 0, Report(1, 1, 1, 1, 1, 1) + Copying(1, 2),
         {"1.MSG", "2.MSG", "hi_water.mrk"}, Hex("03 30"), {{"1.MSG", "one\r\n"}, {"2.MSG", "one\r\n"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Both directories are made afresh for each row, because left-over messages or a mark file
        // would shift the numbers and the listing.
        for (const char *dir : {"NEWS", "MAIL"}) {
            testutil::RemoveTree(drive / dir);
            testutil::MakeDir(drive / dir);
        }
        for (const auto &m : c.messages) WriteBytes(mail(m), "old");
        for (const auto &a : c.articles) Article(a.first, a.second);
        // Earlier runs must succeed, or the row would test something other than a repeat. Their
        // articles stay in place, so the second run copies article 1 again, as 2.MSG.
        for (int k = 0; k < c.runs_before; ++k) ASSERT_EQ(Gate().status, 0);
        Result r = Gate();
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(List(drive / "MAIL"), c.files);
        // New messages must not overwrite or alter those already in the area.
        for (const auto &m : c.messages) EXPECT_EQ(ReadBytes(mail(m)), "old");
        // The bytes are compared only when the file exists; whether it should exist was settled by
        // the listing above.
        if (Exists(mail("hi_water.mrk"))) {
            EXPECT_EQ(ReadBytes(mail("hi_water.mrk")), c.mark);
        }
        for (const auto &b : c.bodies) {
            SCOPED_TRACE(b.first);
            EXPECT_EQ(Body(b.first), b.second);
        }
    }
}

// Each message's header from its article, the missing lines carried over
// from the article before; the date is the time of the run.
TEST_F(RunTest, HeadersComeFromTheirArticles) {
    // The sender's text ends at the first space, so the name in brackets must not reach the
    // header. The Path line must leave no trace in it.
    Article(3, "Path: news.example!not-for-mail\nFrom: joe@x.com (Joe Bloggs)\nNewsgroups: comp.lang.c\n"
               "Subject: Re: test\n\nHello\nworld\n");
    // No Newsgroups line, to show the carry-over, and CR LF ends, to show that no CR gets into the
    // header fields.
    Article(5, "From: amy@y.org\r\nSubject: five\r\n\r\nline one\r\n\r\nlast without end");
    // The clock is read on both sides of the run, so the date in a message must lie between the
    // two readings and no exact second has to be guessed.
    std::time_t before = std::time(nullptr);
    Result r = Gate();
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(r.status, 0);
    std::string m1 = ReadBytes(mail("1.MSG")), m2 = ReadBytes(mail("2.MSG"));
    ASSERT_GE(m1.size(), 190u);
    ASSERT_GE(m2.size(), 190u);
    EXPECT_EQ(m1.substr(0, 190), HeaderLike(m1, "joe@x.com", "comp.lang.c", "Re: test"));
    // The group carries over from article 3.
    EXPECT_EQ(m2.substr(0, 190), HeaderLike(m2, "amy@y.org", "comp.lang.c", "five"));
    for (const std::string *m : {&m1, &m2}) {
        // The 19 characters of the date fill offsets 144 to 162, so the byte at 163 must be the
        // NUL that ends them.
        EXPECT_EQ((*m)[163], '\0');
        EXPECT_TRUE(testutil::IsUtcDateBetween(m->substr(144, 19), before, after)) << m->substr(144, 19);
    }
    // Articles are copied, not moved: the news directory must list the same files after the run.
    EXPECT_EQ(List(drive / "NEWS"), (std::vector<std::string>{"3", "5"}));
}

TEST_F(RunTest, BodiesFollowTheTextRules) {
    // Long lines are handled in pieces of at most 99 characters. A text of exactly that length
    // puts whatever follows it at the start of a second piece, where a control character must stay
    // as it is because it does not begin the line.
    const std::string x99(99, 'x');
    // Most articles start with an empty line, which ends the header at once and leaves the rest as
    // body. Where a literal is split after \x1a or \x01, the next letters could otherwise be read
    // as more hex digits. The text with a NUL gives its length, 12, since a plain literal would
    // stop at the NUL. The 99-character header line is "X-Long: " (8) plus 91 letters; its line
    // end must not pass for the empty line that ends the header, or X-After would show up in the
    // body.
    const struct {
        const char *name;
        std::string article, body;
    } cases[] = {
        {"no body", "From: a@b\nSubject: s\n\n", ""},
        {"no empty line at all", "From: a@b\nSubject: s", ""},
        {"empty article", "", ""},
        {"Ctrl-Z ends the copy", "\nbefore\x1a" "after\n", "before"},
        {"NUL drops the rest of the piece", std::string("\nab\0cd\nnext\n", 12), "abnext\r\n"},
        {"CR-only line ends vanish", "\na\rb\rc\r", "abc"},
        {"long body line in pieces", "\n" + x99 + "yy\n", x99 + "yy\r\n"},
        {"control lines defused", "\n\x01MSGID: 1:2/3 abc\nSEEN-BY: 1/2\n  \x01" "inner\nSEEN-BY:x SEEN-BY:\n",
         "@MSGID: 1:2/3 abc\r\nSEEN+BY: 1/2\r\n  \x01inner\r\nSEEN+BY:x SEEN-BY:\r\n"},
        {"only the first piece of a line", "\n" + x99 + "\x01" "not\n", x99 + "\x01not\r\n"},
        {"control lines with CR LF ends", "\r\n\x01PATH: 1/2\r\nSEEN-BY: 3/4\r\n\r\x01" "after CR\r\n",
         "@PATH: 1/2\r\nSEEN+BY: 3/4\r\n@after CR\r\n"},
        {"a line across the read buffer", "\n" + std::string(70000, 'w') + "\n\x01" "end\n",
         std::string(70000, 'w') + "\r\n@end\r\n"},
        {"header of a 99-character line", "X-Long: " + std::string(91, 'p') + "\nX-After: y\n\nbody\n",
         "body\r\n"},
    };
    int n = 1;
    // All rows go through one run. The area is empty and the article numbers have no gap, so row n
    // is article n and becomes n.MSG; a row that produced no message would shift every later one.
    for (const auto &c : cases) Article(static_cast<unsigned>(n++), c.article);
    Result r = Gate();
    ASSERT_EQ(r.status, 0) << r.out;
    n = 1;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::string msg = ReadBytes(mail(std::to_string(n++) + ".MSG"));
        // Even an empty article must give a whole header, so this holds for each row and keeps the
        // substr below from throwing.
        ASSERT_GE(msg.size(), 190u);
        EXPECT_EQ(msg.substr(190), c.body);
    }
}

TEST_F(RunTest, MissingDirectoriesStopTheRunBeforeAnyWrite) {
    const struct {
        const char *name;
        std::vector<std::string> args;
        std::string out;
    } cases[] = {
        {"no message area", {"NEWS", "NOMAIL"}, "\nError reading directory c:\\NOMAIL\n"},
        {"no news directory", {"NONEWS", "MAIL"}, "\nError reading directory c:\\NONEWS\n"},
        {"neither: the message area first", {"NONEWS", "NOMAIL"}, "\nError reading directory c:\\NOMAIL\n"},
        {"message area is a file", {"NEWS", "MAIL/1.MSG"}, "\nError reading directory c:\\MAIL/1.MSG\n"},
        {"too long to be a directory", {std::string(1100, 'n'), "MAIL"},
         "\nError reading directory c:\\" + std::string(1100, 'n') + "\n"},
    };
    // An old message and an article are present, so a run that went ahead in spite of the error
    // would have something to copy and would change the listing.
    WriteBytes(mail("1.MSG"), "old");
    Article(1, "\nbody\n");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Result r = testutil::Run(drive.path(), c.args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.out, c.out);
        // The listing also proves that no mark file or working file was left behind, and it lets
        // the next row start from the same area without a reset.
        EXPECT_EQ(List(drive / "MAIL"), std::vector<std::string>{"1.MSG"});
    }
}

TEST_F(RunTest, LongDirectoryArgumentsReachTheLoop) {
    std::string deep = "var/spool/news/articles/comp/lang/c/moderated/and/more";
    std::string path = drive.path();
    // Makes each level in turn: var, then var/spool, and so on. At the last part find returns
    // npos, substr then takes the whole text, and at becomes npos to end the loop. path is left
    // naming the deepest directory, where the article goes.
    for (std::size_t at = 0; at != std::string::npos;) {
        std::size_t slash = deep.find('/', at);
        path = drive / deep.substr(0, slash);
        testutil::MakeDir(path);
        at = slash == std::string::npos ? slash : slash + 1;
    }
    WriteBytes(path + "/1", "\nbody\n");
    Result r = testutil::Run(drive.path(), {deep, "MAIL"});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Body("1.MSG"), "body\r\n");
}

TEST_F(RunTest, NewMessagesFollowTheLetterCaseOfTheHighest) {
    const struct {
        const char *name;
        // In the mixed row 17.msg outranks 3.MSG, so the new message takes the lower-case ending
        // although an upper-case name is there too.
        std::vector<std::string> existing;
        std::string made;
    } cases[] = {
        {"upper", {"17.MSG"}, "18.MSG"},
        {"lower", {"17.msg"}, "18.msg"},
        {"the highest decides", {"17.msg", "3.MSG"}, "18.msg"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the area is reset; the single article is the same in each row and is simply written
        // again.
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "MAIL");
        for (const auto &e : c.existing) WriteBytes(mail(e), "old");
        Article(1, "\nbody\n");
        Result r = Gate();
        EXPECT_EQ(r.status, 0);
        // The output line carries the bare number, so it cannot tell the cases apart. Reading the
        // body under the exact file name does that.
        EXPECT_NE(r.out.find("Copying 1 into 18\n"), std::string::npos) << r.out;
        EXPECT_EQ(Body(c.made), "body\r\n");
    }
}

TEST_F(RunTest, ALinkPlantedAtTheNextNumberIsReplaced) {
    // Neither target exists, so opening a link for writing would create the victim file. Finding
    // none afterwards shows that the names were replaced and not written through.
    ASSERT_EQ(symlink((drive / "victim").c_str(), mail("1.MSG").c_str()), 0);
    ASSERT_EQ(symlink((drive / "victim2").c_str(), mail("hi_water.mrk").c_str()), 0);
    Article(1, "\nbody\n");
    Result r = Gate();
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(Exists(drive / "victim"));
    EXPECT_FALSE(Exists(drive / "victim2"));
    struct stat st;
    // lstat looks at the name itself, while stat would follow a link that was still there and
    // report on its target.
    ASSERT_EQ(lstat(mail("1.MSG").c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(Body("1.MSG"), "body\r\n");
}

// A message number whose name something the census does not count already
// holds ends the run before its article is read, with the lines of a run
// that makes one message at a time: the area holds 40, 42 and 45, so
// article 70003 would be 47. What holds the name differs by host: Windows
// takes names without letter case, and hides what is marked hidden (wine
// keeps that mark in an extended attribute); Linux makes 47.MSG beside a
// 47.msg, and counts a file marked so as any other.
TEST_F(RunTest, ATakenNumberEndsTheRunBeforeItsArticleIsRead) {
    // kTaken: number 47 cannot be used and the run fails there. kBeside: the entry and a new
    // 47.MSG live side by side. kCounted: the census sees the entry as message 47, so new numbers
    // start at 48.
    enum Outcome { kTaken, kBeside, kCounted };
    const bool windows = testutil::Emulated();
    const struct {
        const char *name;
        const char *entry;
        // The ASSERT macros inside these functions return only from the function itself. A failed
        // setup is recorded, but the row still goes on to run the program.
        void (*make)(const std::string &path);
        Outcome outcome;
    } cases[] = {
        {"a directory", "47.MSG", [](const std::string &p) { testutil::MakeDir(p); }, kTaken},
        {"a FIFO", "47.MSG", [](const std::string &p) { ASSERT_EQ(mkfifo(p.c_str(), 0644), 0); }, kTaken},
        {"a case twin", "47.msg", [](const std::string &p) { testutil::MakeDir(p); }, windows ? kTaken : kBeside},
        {"a hidden file", "47.MSG",
         [](const std::string &p) {
             WriteBytes(p, "theirs");
             // The size 3 covers the characters of 0x2 without the closing NUL.
             ASSERT_EQ(setxattr(p.c_str(), "user.DOSATTRIB", "0x2", 3, 0), 0) << strerror(errno);
         },
         windows ? kTaken : kCounted},
    };
    std::string dropped;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A row left out adds to dropped, and the skip is raised only after the loop, so the
        // remaining rows still run.
        if (testutil::DropRow(c.name, &dropped)) continue;
        testutil::RemoveTree(drive / "NEWS");
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
        for (const char *m : {"40.MSG", "42.MSG", "45.MSG"}) WriteBytes(mail(m), "old");
        c.make(mail(c.entry));
        // The gaps in the articles show that missing ones use no message number. The first article
        // is copied before 47 comes up, so a run that ends there must still keep 46.MSG.
        for (unsigned a : {70001u, 70003u, 70004u, 70007u}) Article(a, "\n" + std::to_string(a) + "\n");
        Result r = Gate();
        std::vector<std::string> area{"40.MSG", "42.MSG", "45.MSG"};
        if (c.outcome == kTaken) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.out, Report(40, 45, 3, 70001, 70007, 4) + Copying(70001, 46) + Copying(70002, 47) +
                                 Missing(70002) + Copying(70003, 47) + "\nError writing to c:\\MAIL\\47.MSG\n");
            EXPECT_EQ(r.err, NoSuch(70002) + "peltrake: " + mail("47.MSG") + ": File exists\n");
            area.push_back("46.MSG");
            area.push_back(c.entry);
        } else {
            // j is the first new number. When the entry is counted, hi is 47 and the four articles
            // become 48 to 51; otherwise hi is 45 and they become 46 to 49. The missing 70002 is
            // announced as j + 1, which 70003 then takes, and 70005 and 70006 are both announced
            // as j + 3, which goes to 70007.
            unsigned hi = c.outcome == kCounted ? 47 : 45, j = hi + 1;
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, Report(40, hi, c.outcome == kCounted ? 4 : 3, 70001, 70007, 4) + Copying(70001, j) +
                                 Copying(70002, j + 1) + Missing(70002) + Copying(70003, j + 1) +
                                 Copying(70004, j + 2) + Copying(70005, j + 3) + Missing(70005) +
                                 Copying(70006, j + 3) + Missing(70006) + Copying(70007, j + 3));
            EXPECT_EQ(r.err, NoSuch(70002) + NoSuch(70005) + NoSuch(70006));
            if (c.outcome == kBeside) area.push_back(c.entry);
            for (unsigned k = j; k <= j + 3; ++k) area.push_back(std::to_string(k) + ".MSG");
            area.push_back("hi_water.mrk");
            if (c.outcome == kCounted) area.push_back(c.entry);
        }
        // The names were added case by case, so they are put in order before being compared with
        // the listing.
        std::sort(area.begin(), area.end());
        EXPECT_EQ(List(drive / "MAIL"), area);
        // With the entry counted, numbering starts at 48 and there is no 46.MSG to read.
        if (c.outcome != kCounted) {
            EXPECT_EQ(Body("46.MSG"), "70001\r\n");
        }
    }
    if (!dropped.empty()) GTEST_SKIP() << dropped;
}

// A symbolic link in the news directory is followed only to a file owned by
// the owner of the directory that holds it, so that whoever may write the
// news directory cannot have a file of someone else's (root's, when root
// runs the program) copied into a message: any other link is an article that
// does not exist. The news directory belongs to another user than root here.
TEST_F(RunTest, ALinkIsFollowedOnlyToAFileOfTheDirectorysOwner) {
    TESTUTIL_REQUIRE(geteuid() == 0, "needs root, to give files to other users");
    // Two different users, neither of them root, so that a refusal can be shown to depend on the
    // directory's owner and not just on the file being root's.
    const uid_t news_user = 65534, third = 12345;
    const struct {
        const char *name;
        const char *target;  // below drive C
        // Null means a link to the target's full path. The relative form is resolved from the NEWS
        // directory, where the link lies, so ../OTHER/7 names a file beside NEWS.
        const char *link;    // what NEWS/2 holds
        uid_t owner;         // the target's
        bool followed;
    } cases[] = {
        {"a link to a root-owned file", "secret", nullptr, 0, false},
        {"a link to a file of the directory's owner", "theirs", nullptr, news_user, true},
        {"a crosspost link as INN makes it", "OTHER/7", "../OTHER/7", news_user, true},
        {"a link to a file of a third user", "third", nullptr, third, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::RemoveTree(drive / "NEWS");
        testutil::RemoveTree(drive / "MAIL");
        testutil::RemoveTree(drive / "OTHER");
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
        testutil::MakeDir(drive / "OTHER");
        std::string target = drive / c.target;
        WriteBytes(target, "\nnot for everyone\n");
        // Mode 0600 means only the owner, or root, can read the target.
        ASSERT_EQ(chmod(target.c_str(), 0600), 0);
        ASSERT_EQ(chown(target.c_str(), c.owner, 0), 0);
        Article(1, "\none\n");
        Article(3, "\nthree\n");
        // This comes before the link is made, since chown follows links and would change the
        // target's owner. The link itself stays root's, so the followed rows show that the
        // target's owner decides.
        for (const char *name : {"NEWS", "NEWS/1", "NEWS/3", "OTHER"}) {
            ASSERT_EQ(chown((drive / name).c_str(), news_user, 0), 0) << name;
        }
        ASSERT_EQ(symlink(c.link != nullptr ? c.link : target.c_str(), news("2").c_str()), 0);
        Result r = Gate();
        EXPECT_EQ(r.status, 0);
        if (c.followed) {
            EXPECT_EQ(r.out, Report(0, 0, 0, 1, 3, 3) + Copying(1, 1) + Copying(2, 2) + Copying(3, 3));
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(Body("2.MSG"), "not for everyone\r\n");
            EXPECT_EQ(Body("3.MSG"), "three\r\n");
        } else {
            // The link still counts in the census as an article, but it gives no message, so
            // article 3 takes number 2 and there is no 3.MSG.
            EXPECT_EQ(r.out, Report(0, 0, 0, 1, 3, 3) + Copying(1, 1) + Copying(2, 2) + Missing(2) + Copying(3, 2));
            EXPECT_EQ(r.err, "peltrake: " + news("2") + ": Symbolic link to a file of another owner than its directory's\n");
            EXPECT_EQ(Body("2.MSG"), "three\r\n");
            EXPECT_FALSE(Exists(mail("3.MSG")));
        }
    }
}

// A directory at the working file's name, which no one can write through:
// where messages are written to unnamed files only the mark file, staged
// under that name, fails; where they take that name, the first message
// fails. Either way the run says so and leaves nothing partial.
TEST_F(RunTest, AWorkingNameThatCannotBeUsedFailsTheRun) {
    Article(1, "\none\n");
    testutil::MakeDir(mail(".peltrake.tmp"));
    Result r = Gate();
    EXPECT_EQ(r.status, 1);
    // The mark file is written after the messages, so neither way of failing may leave one.
    EXPECT_FALSE(Exists(mail("hi_water.mrk")));
    if (testutil::NamedWorkingFiles()) {
        EXPECT_EQ(r.out, Report(0, 0, 0, 1, 1, 1) + Copying(1, 1) + "\nError writing to c:\\MAIL\\1.MSG\n");
        EXPECT_FALSE(Exists(mail("1.MSG")));
    } else {
        EXPECT_EQ(r.out, Report(0, 0, 0, 1, 1, 1) + Copying(1, 1) + "\nError writing to hi_water.mrk\n");
        EXPECT_EQ(Body("1.MSG"), "one\r\n");
    }
}

TEST_F(RunTest, ASecondRunOnALockedAreaWritesNothing) {
    Article(1, "\none\n");
    // An flock lock belongs to the open directory, so it holds against the program when that opens
    // the directory for itself. The lock is kept until Gate returns; a program that waited for it
    // would hang here, so the test also shows that it gives up at once.
    int fd = open((drive / "MAIL").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX), 0);
    Result r = Gate();
    close(fd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "\nError: c:\\MAIL is in use\n");
    EXPECT_TRUE(List(drive / "MAIL").empty());
}

}  // namespace
