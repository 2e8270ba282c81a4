/*
 * Runs the article header reader over texts held in memory, compares the sender, subject and group
 * it leaves, then reads on to see where the header ended. The fields start out filled as if by an
 * earlier article, so a case that wants an old value shows that the reader keeps what the header
 * does not set. A second test checks Right, which gives the tail of a string.
 */
#include "format/artheader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "format/msgheader.h"

namespace {

// The three fields as one value, so that a single EXPECT_EQ compares them together and a failure
// prints them all through operator<<.
struct Fields {
    std::string from, subj, group;
    bool operator==(const Fields &o) const {
        return from == o.from && subj == o.subj && group == o.group;
    }
};

std::ostream &operator<<(std::ostream &os, const Fields &f) {
    return os << "{from \"" << f.from << "\", subj \"" << f.subj << "\", group \"" << f.group << "\"}";
}

struct ReaderCase {
    const char *name;
    // A std::string because one case has a NUL in its subject and is built with its length, 16; a
    // plain C string would end at the NUL.
    std::string article;
    Fields want;
    std::string rest;  // what is left for the body copy
};

// Each case starts from what a previous article left.
const Fields kBefore = {"prev@old", "old subject", "old.group"};

TEST(ReadArticleHeader, TakesSenderSubjectAndGroup) {
    // The first parts of both lines are 99 characters long (8 + 91 and 12 + 87). In pad99 the LF
    // that follows must not pass for an empty line; in long_ref "From:" starts right after the
    // 99th character, where a reader that works by pieces must not take it for a new line.
    const std::string pad99 = "X-Long: " + std::string(91, 'p');
    const std::string long_ref = "References: " + std::string(87, 'r') + "From: evil@forged\n";
    const ReaderCase cases[] = {
        {"all three", "From: joe@x.com (Joe Bloggs)\nSubject: Re: test\nNewsgroups: comp.lang.c\n\nbody\n",
         {"joe@x.com", "Re: test", "comp.lang.c"}, "body\n"},
        {"CR LF header", "From: a@b\r\nSubject: s\r\n\r\nbody\r\n", {"a@b", "s", "old.group"}, "body\n"},
        {"nothing set keeps the previous", "Path: a!b\nX-Other: y\n\nb\n", kBefore, "b\n"},
        {"empty subject", "Subject: \n\n", {"prev@old", "", "old.group"}, ""},
        {"Subject: without space", "Subject:x\n\n", kBefore, ""},
        {"lower-case name", "subject: lower\nfrom: a@b\n\n", kBefore, ""},
        {"group list without spaces", "Newsgroups: comp.lang.c,alt.test\n\n",
         {"prev@old", "old subject", "comp.lang.c,alt.test"}, ""},
        {"group list with a space", "Newsgroups: a.b, c.d\n\n", {"prev@old", "old subject", "a.b,"}, ""},
        {"no group word", "Newsgroups: \n\n", {"prev@old", "old subject", "Newsgroups:"}, ""},
        {"From without word", "From: \t \n\n", kBefore, ""},
        {"From tab is no From", "From:\tjoe@x\n\n", kBefore, ""},
        {"first line empty", "\nFrom: late@x\n", kBefore, "From: late@x\n"},
        {"spaces only do not end it", "   \nFrom: a@b\n\nbody", {"a@b", "old subject", "old.group"}, "body"},
        {"From value read as the line", "From: Subject: trick\n\n", {"Subject:", "trick", "old.group"}, ""},
        {"high bytes in the word", "From: j\xe9r\xf4me@x.fr\n\n", {"j\xe9r\xf4me@x.fr", "old subject", "old.group"}, ""},
        {"sender cut to 35", "From: " + std::string(40, 'a') + "\n\n",
         {std::string(35, 'a'), "old subject", "old.group"}, ""},
        {"subject cut to 71", "Subject: " + std::string(80, 's') + "\n\n",
         {"prev@old", std::string(71, 's'), "old.group"}, ""},
        {"group cut to 27", "Newsgroups: " + std::string(30, 'g') + "\n\n",
         {"prev@old", "old subject", std::string(27, 'g')}, ""},
        {"a 99-character line does not end it", pad99 + "\nFrom: late@x\n\nbody\n",
         {"late@x", "old subject", "old.group"}, "body\n"},
        {"later pieces of a long line are no lines", long_ref + "\nbody\n", kBefore, "body\n"},
        {"ends inside the header", "From: a@b\nSubject: cut", {"a@b", "cut", "old.group"}, ""},
        {"Ctrl-Z in the header", "From: a@b\n\x1aSubject: x\n\nbody", {"a@b", "old subject", "old.group"}, ""},
        {"NUL inside the subject", std::string("Subject: ab\0cd\n\n", 16), {"prev@old", "ab", "old.group"}, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HeaderFields h = {};
        std::strcpy(h.omsg.from, kBefore.from.c_str());
        std::strcpy(h.omsg.subj, kBefore.subj.c_str());
        std::strcpy(h.Newsgroups, kBefore.group.c_str());
        // Static, so the same reader serves case after case, and OpenTextInMemory has to clear
        // what the last one left in it.
        static TextIn f;
        OpenTextInMemory(&f, c.article.data(), c.article.size());
        char fstr[kPieceMax + 1];
        ReadArticleHeader(&f, fstr, &h);
        EXPECT_EQ((Fields{h.omsg.from, h.omsg.subj, h.Newsgroups}), c.want);
        // ReadPiece drops CRs, so a body of "body\r\n" is wanted here as "body\n".
        std::string rest;
        while (std::size_t n = ReadPiece(&f, fstr)) rest.append(fstr, n);
        EXPECT_EQ(rest, c.rest);
    }
}

TEST(Right, IsTheTailFromAPosition) {
    char out[kPieceMax + 1];
    // Positions count from 0: 6 skips "From: ", and a position at or past the end, such as 10 or
    // 12 in ten characters, gives an empty string.
    EXPECT_STREQ(Right("From: joe\n", 6, out), "joe\n");
    EXPECT_STREQ(Right("0123456789", 10, out), "");
    EXPECT_STREQ(Right("0123456789", 12, out), "");
    EXPECT_STREQ(Right("0123456789", 0, out), "0123456789");
}

}  // namespace
