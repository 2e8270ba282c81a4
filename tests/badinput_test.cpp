// Hostile and broken input, run end to end: each case gives the documented
// output, and nothing is written outside the message area.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "testutil.h"
#include "textrules.h"

using testutil::List;
using testutil::Padded;
using testutil::ReadBytes;
using testutil::Result;
using testutil::WriteBytes;

namespace {

// The fixed nonzero seed makes every call with the same n give the same bytes. The binary garbage
// case relies on that: it calls this once for the article and once for the expected body.
std::string Garbage(std::size_t n) {
    std::string s;
    uint32_t x = 2463534242u;
    for (std::size_t k = 0; k < n; ++k) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += static_cast<char>(x & 0xFF);
    }
    return s;
}

// Every byte from 128 to 255.
std::string HighBytes(std::size_t from, std::size_t n) {
    std::string s;
    // The runs of 35, 71 and 27 taken at 0, 35 and 106 follow one another and so cover all 128
    // values. The last one wraps after 255 and ends on 132.
    for (std::size_t k = 0; k < n; ++k) s += static_cast<char>(128 + (from + k) % 128);
    return s;
}

std::string Line(std::size_t n, char c) { return std::string(n, c); }

struct ContentCase {
    std::string name;
    std::string article;
    std::string from, group, subj, body;
};

class BadInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and gtest then leaves out the test body.
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        testutil::MakeDir(drive / "NEWS");
        testutil::MakeDir(drive / "MAIL");
    }
    Result Gate() { return testutil::Run(drive.path(), {"NEWS", "MAIL"}); }
    testutil::TempDir drive;
};

TEST_F(BadInputTest, ArticleContents) {
    const std::string big(10 * 1024 * 1024, 'x');
    // Each value is one byte short of its space in the message: 35 of 36, 71 of 72, and 27 after
    // the 8 characters of "USENET: " in 36.
    const std::string high_from = HighBytes(0, 35), high_subj = HighBytes(35, 71), high_group = HighBytes(106, 27);
    // The NUL case states its length, 37, because a string built from the bare literal would stop
    // at the first NUL. In the body a NUL drops the rest of its line, the line end included, so
    // "ab" runs straight on into "next".
    std::vector<ContentCase> cases = {
        {"empty article", "", "", "", "", ""},
        {"header only", "From: a@b\nSubject: s\nNewsgroups: g\n", "a@b", "g", "s", ""},
        {"no empty line at all", "just a line\nand another", "", "", "", ""},
        {"Ctrl-Z first", "\x1a" "From: a@b\n\nbody\n", "", "", "", ""},
        {"CR-only line ends", "From: a@b\rSubject: s\r\rbody\r", "a@bSubject:", "", "", ""},
        {"NUL in header and body", std::string("From: a\0b@c\nSubject: s\0t\n\nab\0cd\nnext\n", 37), "a", "",
         "s", "abnext\r\n"},
        {"10 MB body line", "\n" + big + "\n", "", "", "", big + "\r\n"},
        {"10 MB header line", "X-Big: " + big + "\nFrom: late@x\n\nbody\n", "late@x", "", "", "body\r\n"},
        {"high bytes in every field",
         "From: " + high_from + "\nNewsgroups: " + high_group + "\nSubject: " + high_subj + "\n\n" +
             HighBytes(0, 128) + "\n",
         high_from, high_group, high_subj, HighBytes(0, 128) + "\r\n"},
        {"binary garbage", "\n" + Garbage(4096), "", "", "", textrules::ExpectedBody("\n" + Garbage(4096))},
    };
    // "X-Long: " takes 8 characters, so len - 8 makes the whole line len long. The From: line
    // after it must still be recognised.
    for (std::size_t len : {98, 99, 100, 198, 199}) {
        std::string n = std::to_string(len);
        cases.push_back({"header line of " + n,
                         "X-Long: " + Line(len - 8, 'h') + "\nFrom: late@x\n\nb\n", "late@x", "", "", "b\r\n"});
        cases.push_back({"body line of " + n, "\n" + Line(len, 'b') + "\n", "", "", "",
                         Line(len, 'b') + "\r\n"});
    }
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new MAIL makes each case number from 1 and keeps earlier files out of the listing
        // below. NEWS/1 is simply overwritten.
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "MAIL");
        WriteBytes(drive / "NEWS/1", c.article);
        Result r = Gate();
        ASSERT_EQ(r.status, 0) << r.out.substr(0, 400);
        // Everything from the first "Copying" to the end is compared, so a warning after it fails
        // the case.
        EXPECT_EQ(r.out.substr(r.out.find("Copying")), "Copying 1 into 1\n");
        EXPECT_EQ(List(drive / "MAIL"), (std::vector<std::string>{"1.MSG", "hi_water.mrk"}));
        std::string msg = ReadBytes(drive / "MAIL/1.MSG");
        // The body starts at byte 190, and substr throws when asked to start past the end.
        ASSERT_GE(msg.size(), 190u);
        EXPECT_EQ(msg.substr(0, 36), Padded(c.from, 36));
        EXPECT_EQ(msg.substr(36, 36), Padded("USENET: " + c.group, 36));
        EXPECT_EQ(msg.substr(72, 72), Padded(c.subj, 72));
        EXPECT_EQ(msg.substr(163, 27), std::string(27, '\0'));
        std::string body = msg.substr(190);
        // EXPECT_EQ would print both strings on a mismatch, and one of these bodies is 10 MB.
        EXPECT_TRUE(body == c.body) << body.size() << " bytes, want " << c.body.size();
        EXPECT_EQ(List(drive.path()), (std::vector<std::string>{"MAIL", "NEWS"}));
    }
}

// Six names count: 3, 007, 12abc, -5, 99999999999 and 11. The negative and the oversized one read
// as 0 and 12abc as 12, which gives the range 0 to 12.
TEST_F(BadInputTest, NamesAndThingsInTheNewsDirectory) {
    WriteBytes(drive / "NEWS/3", "\nthree\n");
    WriteBytes(drive / "NEWS/007", "\nseven\n");
    WriteBytes(drive / "NEWS/12abc", "\ntwelve\n");
    WriteBytes(drive / "NEWS/-5", "\nminus\n");
    WriteBytes(drive / "NEWS/99999999999", "\nbig\n");
    WriteBytes(drive / "NEWS/.4", "\nhidden\n");
    testutil::MakeDir(drive / "NEWS/5");
    ASSERT_EQ(mkfifo((drive / "NEWS/6").c_str(), 0644), 0);
    ASSERT_EQ(symlink((drive / "nowhere").c_str(), (drive / "NEWS/8").c_str()), 0);
    ASSERT_EQ(symlink((drive / "NEWS/9").c_str(), (drive / "NEWS/9").c_str()), 0);
    WriteBytes(drive / "NEWS/10.txt", "\nnot news\n");
    WriteBytes(drive / "NEWS/11", "\neleven\n");
    Result r = Gate();
    EXPECT_EQ(r.status, 0);
    std::string want = testutil::Report(0, 0, 0, 0, 12, 6);
    // Articles are looked for under the plain number, so 007 and 12abc are not found as 7 and 12.
    // Only a copy moves j on: 0 to 3 show 1, 4 to 11 show 2, and 12 shows 3.
    for (unsigned i = 0, j = 1; i <= 12; ++i) {
        want += testutil::Copying(i, j);
        if (i == 3 || i == 11) {
            ++j;
        } else {
            want += testutil::Missing(i);
        }
    }
    EXPECT_EQ(r.out, want);
    EXPECT_EQ(ReadBytes(drive / "MAIL/1.MSG").substr(190), "three\r\n");
    // The things that are not articles take no number.
    EXPECT_EQ(ReadBytes(drive / "MAIL/2.MSG").substr(190), "eleven\r\n");
    EXPECT_EQ(List(drive / "MAIL"), (std::vector<std::string>{"1.MSG", "2.MSG", "hi_water.mrk"}));
}

// A million missing numbers are passed over whole: one warning line for
// them all.
TEST_F(BadInputTest, AGapOfAMillionNumbers) {
    WriteBytes(drive / "NEWS/1", "\nfirst\n");
    WriteBytes(drive / "NEWS/1000001", "\nlast\n");
    Result r = Gate();
    EXPECT_EQ(r.status, 0) << r.err;
    std::size_t warnings = 0;
    for (std::size_t at = r.out.find("**WARNING**"); at != std::string::npos; at = r.out.find("**WARNING**", at + 1)) {
        ++warnings;
    }
    EXPECT_EQ(warnings, 1u);
    EXPECT_EQ(ReadBytes(drive / "MAIL/2.MSG").substr(190), "last\r\n");
    // The gap uses up no message number: 1000001 goes into 2, the number already shown for the
    // missing article 2.
    EXPECT_NE(r.out.find("Copying 2 into 2\n**WARNING**  News does not exist (c:\\NEWS\\2 to c:\\NEWS\\1000000) - "
                         "SKIPPING\nCopying 1000001 into 2\n"),
              std::string::npos);
}

}  // namespace
