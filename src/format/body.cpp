#include "format/body.h"

#include <cstring>

#include "format/wireformat.h"
#include "platform/platform.h"

std::size_t Defuse(TextOut *t, const char *text, std::size_t n) {
    if (n >= 1 && text[0] == '\1') {
        WriteRaw(t, "@", 1);
        return 1;
    }
    if (n >= 8 && std::memcmp(text, "SEEN-BY:", 8) == 0) {
        WriteRaw(t, "SEEN+BY:", 8);
        return 8;
    }
    return 0;
}

bool CopyPiece(TextIn *f, TextOut *t, char *fstr, bool *line_start) {
    std::size_t n = ReadPiece(f, fstr);
    if (n == 0) return false;
    std::size_t k = *line_start ? Defuse(t, fstr, n) : 0;
    WriteText(t, fstr + k);
    *line_start = fstr[n - 1] == '\n';
    return true;
}

void CopyBody(TextIn *f, TextOut *t, char *fstr) {
    // Plain lines whole, from the read buffer; pieces for the rest. Both
    // give the same bytes, and both pass every line's start by Defuse.
    bool line_start = true;
    do {
        const char *text;
        std::size_t n;
        while (line_start && TakePlainLine(f, &text, &n)) {
            std::size_t k = Defuse(t, text, n);
            WriteLine(t, text + k, n - k);
        }
    } while (CopyPiece(f, t, fstr, &line_start));
}

namespace {

// Whether the open file of size bytes is wholly in wire format, read by
// offsets in f's buffer: it ends with CR LF "." CR LF and every LF follows
// a CR. The last bytes are looked at first, so that an article in native
// form costs one small read.
bool InWireFormat(TextIn *f, int in, long long size, bool *failed) {
    *failed = false;
    if (size < static_cast<long long>(kWireEndSize)) return false;
    long got = ReadAt(in, size - static_cast<long long>(kWireEndSize), f->buf, kWireEndSize, &f->failure);
    if (got != static_cast<long>(kWireEndSize)) {
        *failed = got < 0;
        return false;
    }
    if (std::memcmp(f->buf, kWireEnd, kWireEndSize) != 0) return false;
    WireState s;
    StartWire(&s);
    for (long long at = 0; at < size;) {
        long n = ReadAt(in, at, f->buf, sizeof f->buf, &f->failure);
        if (n <= 0) {
            *failed = true;
            return false;
        }
        if (!AllCrLf(&s, reinterpret_cast<const char *>(f->buf), static_cast<std::size_t>(n))) return false;
        at += n;
    }
    return true;
}

}  // namespace

void OpenArticleText(TextIn *f, int in, long long size, bool batch) {
    if (!batch) {
        OpenTextIn(f, in, size);
        return;
    }
    bool failed;
    bool wire = InWireFormat(f, in, size, &failed);
    OpenTextInAt(f, in, size, wire);
    if (failed) {
        f->eof = true;
        f->failed = true;
    }
}
