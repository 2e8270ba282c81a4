// The text reader and the header reader on in-memory articles, in MB/s of
// article text.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "format/artheader.h"
#include "format/body.h"
#include "format/msgheader.h"
#include "spoolgen.h"
#include "format/textfile.h"

namespace {

// Both forms are built together on the first call and kept for the whole run. The benchmarks call
// this before their state loop, so making the 200 articles is not timed.
const std::vector<std::string> &Articles(bool crlf) {
    static std::vector<std::string> plain, dos;
    if (plain.empty()) {
        for (uint32_t n = 1; n <= 200; ++n) {
            plain.push_back(SpoolArticle(1, n));
            std::string d;
            for (char c : plain.back()) {
                if (c == '\n') d += '\r';
                d += c;
            }
            dos.push_back(d);
        }
    }
    return crlf ? dos : plain;
}

// Shared by the benchmarks below and reused from one article to the next, so each pass opens in
// again, and out where it writes, before using them.
TextIn in;
TextOut out;
char fstr[kPieceMax + 1];
HeaderFields header;

// To be called after the state loop, when iterations() is final: the total is iterations times the
// size of one pass over articles, so 10 iterations over 600,000 bytes report 6,000,000.
void Bytes(benchmark::State &state, const std::vector<std::string> &articles) {
    std::size_t bytes = 0;
    for (const auto &a : articles) bytes += a.size();
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// ReadPiece over whole articles.
void BM_ReadPieces(benchmark::State &state) {
    const auto &articles = Articles(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto &a : articles) {
            OpenTextInMemory(&in, a.data(), a.size());
            while (ReadPiece(&in, fstr) != 0) {
            }
            benchmark::DoNotOptimize(fstr[0]);
        }
    }
    Bytes(state, articles);
}
BENCHMARK(BM_ReadPieces)->Arg(0)->Arg(1)->ArgName("crlf");

// ReadArticleHeader alone.
void BM_ReadArticleHeader(benchmark::State &state) {
    const auto &articles = Articles(false);
    std::size_t bytes = 0;
    for (auto _ : state) {
        for (const auto &a : articles) {
            OpenTextInMemory(&in, a.data(), a.size());
            ReadArticleHeader(&in, fstr, &header);
            benchmark::DoNotOptimize(header.omsg.from[0]);
        }
    }
    // Only header bytes count here: find gives the offset of the LF that ends the last header
    // line, and the 2 takes in that LF and the empty line. With that LF at offset 900, 902 bytes
    // are counted.
    for (const auto &a : articles) bytes += a.find("\n\n") + 2;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_ReadArticleHeader);

// The body copy alone, from the first body line: plain lines whole, the
// rest in pieces. Some lines begin with byte 1 or "SEEN-BY:", as gated
// FidoNet traffic has them.
const std::vector<std::string> &Bodies(bool crlf) {
    static std::vector<std::string> plain, dos;
    std::vector<std::string> &bodies = crlf ? dos : plain;
    if (bodies.empty()) {
        for (const auto &a : Articles(crlf)) {
            std::string b = a.substr(a.find(crlf ? "\r\n\r\n" : "\n\n") + (crlf ? 4 : 2));
            // The escape \x01 ends at P, which is no hex digit; a word starting with A to F or a
            // digit would be read as part of it.
            b += crlf ? "\x01PATH: 1/2 3/4\r\nSEEN-BY: 1/2 3/4\r\n" : "\x01PATH: 1/2 3/4\nSEEN-BY: 1/2 3/4\n";
            bodies.push_back(b);
        }
    }
    return bodies;
}

void BM_CopyBody(benchmark::State &state) {
    const auto &bodies = Bodies(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto &b : bodies) {
            OpenTextInMemory(&in, b.data(), b.size());
            OpenTextOut(&out, -1);
            CopyBody(&in, &out, fstr);
            benchmark::DoNotOptimize(out.len);
        }
    }
    Bytes(state, bodies);
}
BENCHMARK(BM_CopyBody)->Arg(0)->Arg(1)->ArgName("crlf");

// A whole message in memory: header read, header written, body copied.
void BM_ArticleToMessage(benchmark::State &state) {
    const auto &articles = Articles(state.range(0) != 0);
    for (auto _ : state) {
        for (const auto &a : articles) {
            OpenTextInMemory(&in, a.data(), a.size());
            OpenTextOut(&out, -1);
            // These three calls depend on their order: ReadArticleHeader moves in on to the body
            // that CopyBody then reads, and the header must go into out before the body does.
            ReadArticleHeader(&in, fstr, &header);
            WriteMessageHeader(&out, &header);
            CopyBody(&in, &out, fstr);
            benchmark::DoNotOptimize(out.len);
        }
    }
    Bytes(state, articles);
}
BENCHMARK(BM_ArticleToMessage)->Arg(0)->Arg(1)->ArgName("crlf");

}  // namespace

BENCHMARK_MAIN();
