#include "format/textfile.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include "format/body.h"
#include "host/files.h"
#include "platform/platform.h"
#include "testutil.h"
#include "textrules.h"

namespace {

std::vector<std::string> Pieces(const std::string &data) {
    static TextIn in;
    OpenTextInMemory(&in, data.data(), data.size());
    std::vector<std::string> pieces;
    char fstr[kPieceMax + 1];
    while (std::size_t n = ReadPiece(&in, fstr)) pieces.emplace_back(fstr, n);
    return pieces;
}

struct PieceCase {
    const char *name;
    std::string data;
    std::vector<std::string> pieces;
};

TEST(ReadPiece, CutsDataByTheTextRules) {
    const std::string x99(99, 'x'), x51(51, 'x');
    const PieceCase cases[] = {
        {"bare LF", "a\nb\n", {"a\n", "b\n"}},
        {"CR LF reads as LF", "a\r\nb\r\n", {"a\n", "b\n"}},
        {"CR dropped anywhere", "a\rb\r\rc\n", {"abc\n"}},
        {"last line without LF", "a\nlast", {"a\n", "last"}},
        {"150 characters", x99 + x51 + "\n", {x99, x51 + "\n"}},
        {"exactly 99 then LF", x99 + "\n", {x99, "\n"}},
        {"Ctrl-Z ends the data", "ab\x1a" "cd\nef\n", {"ab"}},
        {"Ctrl-Z first", "\x1a" "abc\n", {}},
        {"Ctrl-Z after a line", "a\n\x1a\n", {"a\n"}},
        {"NUL delivered", std::string("a\0b\n", 4), {std::string("a\0b\n", 4)}},
        {"empty lines", "\n\n", {"\n", "\n"}},
        {"empty data", "", {}},
        {"only CRs", "\r\r\r", {}},
        {"high bytes", "\xe9\xff\x80\n", {"\xe9\xff\x80\n"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Pieces(c.data), c.pieces);
    }
}

TEST(ReadPiece, EndOfDataLeavesTheBufferAsItWas) {
    static TextIn in;
    OpenTextInMemory(&in, "a\n", 2);
    char fstr[kPieceMax + 1];
    ASSERT_EQ(ReadPiece(&in, fstr), 2u);
    EXPECT_EQ(ReadPiece(&in, fstr), 0u);
    EXPECT_STREQ(fstr, "a\n");
    EXPECT_TRUE(in.eof);
    EXPECT_FALSE(in.failed);
}

// Lines that cross the read buffer's edge come out whole, and nothing after
// a Ctrl-Z past the first block is read.
TEST(ReadPiece, ReadsAFileLargerThanItsBuffer) {
    testutil::TempDir dir;
    std::string data, expected;
    for (int k = 0; data.size() < 3 * kInBuffer; ++k) {
        std::string line = "line " + std::to_string(k) + std::string(k % 130, 'y');
        data += line + "\r\n";
        expected += line + "\n";
    }
    data += "tail\x1a" "never\n";
    expected += "tail";
    testutil::WriteBytes(dir / "42", data);
    long long size = 0;
    int h = OpenRead(("c:\\" + dir.path() + "/42").c_str(), &size, nullptr);
    ASSERT_GE(h, 0);
    static TextIn in;
    OpenTextIn(&in, h, size);
    std::string got;
    char fstr[kPieceMax + 1];
    while (std::size_t n = ReadPiece(&in, fstr)) {
        ASSERT_LE(n, kPieceMax);
        got.append(fstr, n);
    }
    CloseFile(h, nullptr);
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(in.failed);
}

// A read that fails part-way through a file ends the data and says so. The
// process's own memory read through /proc/self/mem fails with EIO at the
// first unmapped page: a page of text followed by a hole is a file whose
// read breaks off after the text.
TEST(ReadPiece, AReadFailingPartWayIsReported) {
    const long page = sysconf(_SC_PAGESIZE);
    char *p = static_cast<char *>(mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(p, MAP_FAILED);
    ASSERT_EQ(munmap(p + page, page), 0);
    for (long k = 0; k < page; ++k) p[k] = k % 8 == 7 ? '\n' : 'a';
    int h = open("/proc/self/mem", O_RDONLY);
    ASSERT_GE(h, 0);
    ASSERT_EQ(lseek(h, reinterpret_cast<off_t>(p), SEEK_SET), reinterpret_cast<off_t>(p));
    static TextIn in;
    OpenTextIn(&in, h, 1LL << 40);
    std::size_t total = 0;
    char fstr[kPieceMax + 1];
    while (std::size_t n = ReadPiece(&in, fstr)) total += n;
    close(h);
    munmap(p, page);
    EXPECT_EQ(total, static_cast<std::size_t>(page));
    EXPECT_TRUE(in.failed);
}

// Each scan position is the first of its byte at or after pos (len: none),
// whichever of the two readers moved pos last.
TEST(TextIn, ScanPositionsNeverFallBehindTheReadPosition) {
    std::string data;
    for (int k = 0; k < 300; ++k) {
        data += "plain " + std::to_string(k) + "\n";
        if (k % 3 == 0) data += "crlf\r\n";
        if (k % 5 == 0) data += std::string("nul\0here\n", 9);
        if (k % 7 == 0) data += "cr\rinside\n";
        if (k % 11 == 0) data += std::string(150, 'x') + "\n";
    }
    data += "end\x1a" "after\n";
    static TextIn in;
    OpenTextInMemory(&in, data.data(), data.size());
    char fstr[kPieceMax + 1];
    for (int step = 0;; ++step) {
        SCOPED_TRACE(step);
        const char *text;
        std::size_t n;
        bool took = step % 2 == 0 && TakePlainLine(&in, &text, &n);
        if (!took && ReadPiece(&in, fstr) == 0) break;
        const struct {
            std::size_t at;
            unsigned char byte;
        } marks[] = {{in.next_cr, 13}, {in.next_nul, 0}, {in.next_z, 26}};
        for (const auto &m : marks) {
            ASSERT_LE(in.pos, m.at);
            ASSERT_LE(m.at, in.len);
            for (std::size_t k = in.pos; k < m.at; ++k) ASSERT_NE(in.buf[k], m.byte) << "at " << k;
            if (m.at < in.len) {
                ASSERT_EQ(in.buf[m.at], m.byte);
            }
        }
    }
}

std::string Written(void (*write)(TextOut *)) {
    static TextOut out;
    OpenTextOut(&out, -1);
    write(&out);
    return std::string(out.buf, out.len);
}

// The pieces of file path as the transfer reads an article, as a batch's
// (batch) or as peltrake's own run does. A batch article is read by
// offsets: the handle's position is moved to the end first.
std::vector<std::string> ArticlePieces(const std::string &path, bool batch) {
    long long size = 0;
    int h = OpenRead(("c:\\" + path).c_str(), &size, nullptr);
    EXPECT_GE(h, 0);
    if (h < 0) return {};
    static char skip[kInBuffer];
    while (batch && ReadFile(h, skip, sizeof skip, nullptr) > 0) {
    }
    static TextIn in;
    OpenArticleText(&in, h, size, batch);
    std::vector<std::string> pieces;
    char fstr[kPieceMax + 1];
    while (std::size_t n = ReadPiece(&in, fstr)) pieces.emplace_back(fstr, n);
    EXPECT_FALSE(in.failed);
    CloseFile(h, nullptr);
    return pieces;
}

// A batch article wholly in wire format reads piece for piece as its native
// form would, wherever the read buffer's edges fall (in a CR LF, before a
// doubled dot); every other article reads as it is, and peltrake's own run
// reads wire format as it is.
TEST(BatchArticle, WireFormatReadsAsItsNativeForm) {
    struct Case {
        std::string name, stored, native;  // native: how it must read
    };
    std::vector<Case> cases = {
        {"dots doubled", textrules::Wire("From: w\n\n..x\n.\n...\nplain\n"), "From: w\n\n..x\n.\n...\nplain\n"},
        {"empty body", textrules::Wire("From: w\n\n"), "From: w\n\n"},
        {"lone CR kept for the reader to drop", textrules::Wire("a\rb\n"), "a\rb\n"},
        {"CR before CR LF", textrules::Wire("a\r\n"), "a\r\n"},
        {"Ctrl-Z and NUL", textrules::Wire(std::string("a\0b\n\x1a.c\n", 8)), std::string("a\0b\n\x1a.c\n", 8)},
        {"only the final line", ".\r\n", ".\r\n"},
        {"a bare LF: not wire format", "a\r\nb\n.\r\n", "a\r\nb\n.\r\n"},
        {"no final line: not wire format", "a\r\n..b\r\n", "a\r\n..b\r\n"},
        {"LF ends and a final dot line", "a\n..b\n.\n", "a\n..b\n.\n"},
    };
    // Lines of 5 wire bytes, after a filler line that puts each of their
    // bytes on the edges of the reads in turn, over several reads.
    for (std::size_t shift = 0; shift < 5; ++shift) {
        std::string native = std::string(100 + shift, 'f') + "\n";
        while (native.size() < 3 * kInBuffer) native += ".ab\n..\n";
        cases.push_back({"read edges, shift " + std::to_string(shift), textrules::Wire(native), native});
    }
    testutil::TempDir dir;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        testutil::WriteBytes(dir / "1", c.stored);
        testutil::WriteBytes(dir / "2", c.native);
        EXPECT_EQ(ArticlePieces(dir / "1", true), ArticlePieces(dir / "2", false));
        if (c.stored != c.native && c.stored.find('\x1a') == std::string::npos) {
            std::vector<std::string> as_is = ArticlePieces(dir / "1", false);
            ASSERT_FALSE(as_is.empty());
            EXPECT_EQ(as_is.back(), ".\n") << "peltrake's own run reads the final line as it is";
        }
    }
}

TEST(TextOut, PutsCRBeforeEveryLF) {
    EXPECT_EQ(Written([](TextOut *t) { WriteText(t, "a\nb\n\n"); }), "a\r\nb\r\n\r\n");
    EXPECT_EQ(Written([](TextOut *t) { WriteText(t, "no end"); }), "no end");
    EXPECT_EQ(Written([](TextOut *t) { WriteByte(t, 10); }), "\r\n");
    EXPECT_EQ(Written([](TextOut *t) { WriteByte(t, 0); }), std::string(1, '\0'));
    EXPECT_EQ(Written([](TextOut *t) { WriteByte(t, 0x1A0); }), "\xA0");
    EXPECT_EQ(Written([](TextOut *t) { WriteRaw(t, "\n\0", 2); }), std::string("\n\0", 2));
}

}  // namespace
