// The body copy over real files, by both of its paths: CopyBody (plain lines
// taken whole from the read buffer, the rest in pieces) and the pieces alone.
// Each is held to the independent oracle, for the fuzzer's seed corpus and
// for rows that put the read buffer's edge where the block path must hand
// over to the pieces.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "format/artheader.h"
#include "format/body.h"
#include "host/files.h"
#include "platform/platform.h"
#include "testutil.h"
#include "format/textfile.h"
#include "textrules.h"

namespace {

const std::size_t B = kInBuffer;

struct BodyCase {
    std::string name;
    std::string article;
};

// An article with an empty header and plain filler lines, so that tail
// begins at byte at of the file.
std::string At(std::size_t at, const std::string &tail) {
    std::string a = "\n";
    while (a.size() < at) {
        std::size_t n = std::min<std::size_t>(at - a.size(), 61);
        a += std::string(n - 1, 'f') + "\n";
    }
    return a + tail;
}

class BodyPaths : public ::testing::Test {
protected:
    // The message body that article, read from a file, gives by CopyBody or
    // by the pieces alone.
    std::string Copied(const std::string &article, bool pieces_only) {
        static TextIn in;
        static TextOut out;
        char fstr[kPieceMax + 1];
        testutil::WriteBytes(dir / "1", article);
        long long size = 0;
        int h = OpenRead(("c:\\" + dir.path() + "/1").c_str(), &size, nullptr);
        int o = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        EXPECT_GE(h, 0);
        EXPECT_GE(o, 0);
        OpenTextIn(&in, h, size);
        OpenTextOut(&out, o);
        HeaderFields fields = {};
        ReadArticleHeader(&in, fstr, &fields);
        if (pieces_only) {
            bool line_start = true;
            while (CopyPiece(&in, &out, fstr, &line_start)) {
            }
        } else {
            CopyBody(&in, &out, fstr);
        }
        EXPECT_TRUE(FlushTextOut(&out));
        EXPECT_FALSE(in.failed);
        CloseFile(h, nullptr);
        close(o);
        return testutil::ReadBytes(dir / "out");
    }
    void Check(const std::vector<BodyCase> &cases) {
        for (const auto &c : cases) {
            SCOPED_TRACE(c.name);
            const std::string want = textrules::ExpectedBody(c.article);
            for (bool pieces_only : {false, true}) {
                SCOPED_TRACE(pieces_only ? "pieces alone" : "CopyBody");
                std::string got = Copied(c.article, pieces_only);
                if (got != want) {
                    std::size_t k = 0;
                    while (k < got.size() && k < want.size() && got[k] == want[k]) ++k;
                    ADD_FAILURE() << "bodies differ from byte " << k << " of " << want.size() << ": got "
                                  << testutil::ToHex(got.substr(k, 16)) << ", want "
                                  << testutil::ToHex(want.substr(k, 16));
                }
            }
        }
    }
    testutil::TempDir dir;
};

TEST_F(BodyPaths, BothMatchTheOracleAtTheReadBuffersEdge) {
    std::vector<BodyCase> cases = {
        {"CR last in a buffer, its LF first in the next", At(B - 5, "abcd\r\nnext\n")},
        {"CR LF first in the next buffer", At(B - 4, "abcd\r\nnext\n")},
        {"Ctrl-Z first in the second buffer", At(B, "\x1a" "never\n")},
        {"Ctrl-Z first in the second buffer, inside a line", At(B - 2, "ab\x1a" "never\n")},
        {"a plain line ending exactly at the buffer's end", At(B - 10, "123456789\nnext\n")},
        {"a plain CR LF line ending exactly at the buffer's end", At(B - 11, "123456789\r\nnext\n")},
        {"the file ending exactly at the buffer's end", At(B - 5, "last\n")},
        {"the file ending one byte into the next buffer", At(B - 4, "last\n")},
        {"SEEN-BY: at a buffer's start", At(B, "SEEN-BY: 1/2\nx\n")},
        {"byte 1 at a buffer's start", At(B, "\x01PATH: 1/2\nx\n")},
        {"SEEN-BY: across the buffer's edge", At(B - 4, "SEEN-BY: 1/2\nx\n")},
        {"byte 1 last in a buffer", At(B - 1, "\x01PATH: 1/2\nx\n")},
        {"NUL at a buffer's start", At(B, std::string("\0tail\nx\n", 8))},
        {"a last line without LF across the edge", At(B - 3, "no end")},
        {"a line longer than the buffer", "\n" + std::string(B + 500, 'w') + "\n\x01" "end\n"},
    };
    for (std::size_t len : {98, 99, 100}) {
        for (std::size_t before : {std::size_t{1}, len / 2, len - 1, len}) {
            std::string name = "a line of " + std::to_string(len) + ", " + std::to_string(before) +
                               " characters before the edge";
            std::string line(len, 'L');
            cases.push_back({name, At(B - before, line + "\n\x01" "after\n")});
            cases.push_back({name + ", CR LF", At(B - before, line + "\r\n\x01" "after\r\n")});
        }
    }
    Check(cases);
}

TEST_F(BodyPaths, BothMatchTheOracleOnTheSeedCorpus) {
    std::vector<BodyCase> cases;
    for (const auto &name : testutil::List(PELTRAKE_CORPUS)) {
        std::string article = testutil::ReadBytes(std::string(PELTRAKE_CORPUS) + "/" + name);
        ASSERT_FALSE(article.empty()) << name;
        cases.push_back({name, article});
        // Its every line again as body, with the buffer's edge at many
        // places in it.
        for (std::size_t before = 1; before < article.size(); before += 37) {
            cases.push_back({name + " as body, " + std::to_string(before) + " bytes before the edge",
                             At(B - before, article)});
        }
    }
    ASSERT_GE(cases.size(), 6u);
    Check(cases);
}

}  // namespace
