#include "format/artheader.h"

#include <cstring>

#include "format/msgheader.h"

namespace {

// White space as the "%s" conversion knows it in the C locale; bytes of 128
// and above are never white space.
bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Scans the first white-space-delimited word of text into out, cut to max
// characters. Returns false, leaving out as it was, when text holds none;
// *rest is set to the text after the word.
bool ScanWord(const char *text, char *out, std::size_t max, const char **rest) {
    while (IsSpace(*text)) ++text;
    if (*text == '\0') return false;
    std::size_t n = 0;
    for (; *text != '\0' && !IsSpace(*text); ++text) {
        if (n < max) out[n++] = *text;
    }
    out[n] = '\0';
    *rest = text;
    return true;
}

bool Begins(const char *text, const char *prefix, std::size_t n) {
    return std::strncmp(text, prefix, n) == 0;
}

}  // namespace

const char *Right(const char *input, std::size_t Val, char *output) {
    std::size_t len = std::strlen(input);
    if (len > kPieceMax) len = kPieceMax;
    std::size_t n = 0;
    for (std::size_t k = Val; k < len; ++k) output[n++] = input[k];
    output[n] = '\0';
    return output;
}

void ReadArticleHeader(TextIn *f, char *fstr, HeaderFields *h) {
    // Only a piece that starts a line is a header line; the further pieces of
    // a line longer than a piece are read and dropped.
    bool line_start = true;
    for (;;) {
        std::size_t n = ReadPiece(f, fstr);
        if (n == 0) return;  // the article ended inside its header
        bool starts = line_start;
        line_start = fstr[n - 1] == '\n';
        if (!starts) continue;
        if (fstr[0] == '\n') return;  // the empty line

        if (Begins(fstr, "From: ", 6)) {
            char tail[kPieceMax + 1];
            std::strcpy(fstr, Right(fstr, 6, tail));
            const char *rest;
            ScanWord(fstr, h->omsg.from, kFromMax, &rest);
        }
        if (Begins(fstr, "Subject: ", 9)) {
            char text[kPieceMax + 1];
            const char *tail = Right(fstr, 9, text);
            std::size_t len = std::strlen(tail);
            // Drop the line feed that ends the line; a subject cut by the end
            // of the data or by a NUL keeps all its characters.
            if (len > 0 && tail[len - 1] == '\n') --len;
            if (len > kSubjMax) len = kSubjMax;
            std::memcpy(h->omsg.subj, tail, len);
            h->omsg.subj[len] = '\0';
        }
        if (Begins(fstr, "Newsgroups: ", 12)) {
            // "%s%s" into Newsgroups twice: "Newsgroups:" first, then the
            // word after it over it, when there is one.
            const char *rest;
            if (ScanWord(fstr, h->Newsgroups, kGroupMax, &rest)) {
                ScanWord(rest, h->Newsgroups, kGroupMax, &rest);
            }
        }
    }
}
