#include "format/textfile.h"

#include <cstring>

#include "platform/platform.h"

namespace {

const unsigned char kCR = 13, kLF = 10, kCtrlZ = 26;

std::size_t Find(const TextIn *in, std::size_t from, unsigned char c) {
    const void *at = std::memchr(in->buf + from, c, in->len - from);
    return at == nullptr ? in->len : static_cast<std::size_t>(static_cast<const unsigned char *>(at) - in->buf);
}

// Notes where the buffer's first CR, Ctrl-Z and NUL stand, so that the
// bytes between can be taken by the block.
void Scan(TextIn *in) {
    in->next_cr = Find(in, 0, kCR);
    in->next_z = Find(in, 0, kCtrlZ);
    in->next_nul = Find(in, 0, 0);
}


}  // namespace

void Rescan(TextIn *in) {
    // Ctrl-Z ends the data, so pos never passes next_z.
    if (in->next_cr < in->pos) in->next_cr = Find(in, in->pos, kCR);
    if (in->next_nul < in->pos) in->next_nul = Find(in, in->pos, 0);
}

namespace {

void Empty(TextIn *in) { in->pos = in->len = in->next_cr = in->next_z = in->next_nul = 0; }

// Reads the next wire bytes one byte into the buffer and converts them to
// its start: the conversion writes at most one byte more than it has read
// (a CR held back from the read before), so it never overtakes what it
// reads. Returns the native bytes, 0 at the end, -1 when the read failed.
long ReadWire(TextIn *in) {
    for (;;) {
        long long left = in->end - in->taken;
        if (left <= 0) return 0;
        std::size_t want = sizeof in->buf - 1;
        if (left < static_cast<long long>(want)) want = static_cast<std::size_t>(left);
        long got = ReadAt(in->handle, in->taken, in->buf + 1, want, &in->failure);
        if (got <= 0) return got;
        in->taken += got;
        const char *from = reinterpret_cast<const char *>(in->buf + 1);
        std::size_t n = FromWire(&in->ws, from, static_cast<std::size_t>(got), reinterpret_cast<char *>(in->buf));
        // Bytes that were all dropped (a lone CR held back, a line's dot).
        if (n > 0) return static_cast<long>(n);
    }
}

long ReadNext(TextIn *in) {
    if (in->wire) return ReadWire(in);
    if (in->at_offsets) {
        long got = ReadAt(in->handle, in->taken, in->buf, sizeof in->buf, &in->failure);
        if (got > 0) in->taken += got;
        return got;
    }
    long got = ReadFile(in->handle, in->buf, sizeof in->buf, &in->failure);
    if (got > 0) in->taken += got;
    return got;
}

// Refills the buffer; false when no data is left.
bool Refill(TextIn *in) {
    Empty(in);
    if (in->eof || in->handle < 0) {
        in->eof = true;
        return false;
    }
    long got = ReadNext(in);
    if (got <= 0) {
        in->eof = true;
        in->failed = got < 0;
        return false;
    }
    in->len = static_cast<std::size_t>(got);
    // A short read that reaches the size the file had when it was opened is
    // its end: no second read just to hear that.
    if (in->wire ? in->taken >= in->end : (in->len < sizeof in->buf && in->taken >= in->size)) in->eof = true;
    Scan(in);
    return true;
}

}  // namespace

void OpenTextIn(TextIn *in, int handle, long long size) {
    in->handle = handle;
    in->size = size;
    in->taken = 0;
    Empty(in);
    in->eof = false;
    in->failed = false;
    in->failure.kind = kNoFailure;
    in->at_offsets = false;
    in->wire = false;
    in->end = size;
    StartWire(&in->ws);
}

void OpenTextInAt(TextIn *in, int handle, long long size, bool wire) {
    OpenTextIn(in, handle, size);
    in->at_offsets = true;
    in->wire = wire;
    // The final "." line is left out; the CR LF before it ends the last line.
    if (wire) in->end = size - static_cast<long long>(kFinalLineSize);
}

void OpenTextInMemory(TextIn *in, const void *data, std::size_t n) {
    OpenTextIn(in, -1, static_cast<long long>(n));
    if (n > sizeof in->buf) n = sizeof in->buf;
    std::memcpy(in->buf, data, n);
    in->len = n;
    Scan(in);
}

std::size_t ReadPiece(TextIn *in, char *fstr) {
    std::size_t n = 0;
    while (n < kPieceMax) {
        if (in->pos == in->len && !Refill(in)) break;
        // Plain bytes up to the next CR or Ctrl-Z, the end of the buffer or
        // the end of the piece, whichever is first; a LF among them ends it.
        std::size_t stop = in->pos + (kPieceMax - n);
        if (stop > in->len) stop = in->len;
        if (stop > in->next_cr) stop = in->next_cr;
        if (stop > in->next_z) stop = in->next_z;
        const unsigned char *from = in->buf + in->pos;
        std::size_t span = stop - in->pos;
        const void *lf = std::memchr(from, kLF, span);
        if (lf != nullptr) span = static_cast<std::size_t>(static_cast<const unsigned char *>(lf) - from) + 1;
        std::memcpy(fstr + n, from, span);
        n += span;
        in->pos += span;
        if (lf != nullptr) break;
        if (in->pos == in->len || n == kPieceMax) continue;
        if (in->pos == in->next_z) {
            // Nothing after Ctrl-Z is ever delivered.
            in->eof = true;
            Empty(in);
            break;
        }
        ++in->pos;  // the CR, dropped
        in->next_cr = Find(in, in->pos, kCR);
    }
    // The piece stopped at or before next_cr and next_z; only a NUL can be
    // behind pos now.
    if (in->next_nul < in->pos) in->next_nul = Find(in, in->pos, 0);
    if (n > 0) fstr[n] = '\0';
    return n;
}

void OpenTextOut(TextOut *out, int handle) {
    out->handle = handle;
    out->sink = nullptr;
    out->context = nullptr;
    out->len = 0;
    out->failed = false;
    out->failure.kind = kNoFailure;
}

void OpenTextOutSink(TextOut *out, void (*sink)(void *context, const char *data, std::size_t n), void *context) {
    OpenTextOut(out, -1);
    out->sink = sink;
    out->context = context;
}

namespace {

void Drain(TextOut *out) {
    if (out->sink != nullptr) {
        out->sink(out->context, out->buf, out->len);
        out->len = 0;
        return;
    }
    if (out->handle < 0) {
        // In memory: nothing to drain to.
        out->failed = true;
        return;
    }
    if (!out->failed && !WriteFile(out->handle, out->buf, out->len, &out->failure)) out->failed = true;
    out->len = 0;
}

void Put(TextOut *out, const char *data, std::size_t n) {
    while (n > 0) {
        if (out->len == sizeof out->buf) {
            Drain(out);
            if (out->len == sizeof out->buf) return;
        }
        std::size_t room = sizeof out->buf - out->len;
        std::size_t k = n < room ? n : room;
        std::memcpy(out->buf + out->len, data, k);
        out->len += k;
        data += k;
        n -= k;
    }
}

}  // namespace

void WriteRaw(TextOut *out, const char *data, std::size_t n) { Put(out, data, n); }

void WriteText(TextOut *out, const char *text) {
    std::size_t n = std::strlen(text);
    while (n > 0) {
        const char *lf = static_cast<const char *>(std::memchr(text, '\n', n));
        std::size_t k = lf == nullptr ? n : static_cast<std::size_t>(lf - text);
        Put(out, text, k);
        if (lf == nullptr) return;
        Put(out, "\r\n", 2);
        text += k + 1;
        n -= k + 1;
    }
}

std::size_t TextByte(int value, char *out) {
    char c = static_cast<char>(value & 0xFF);
    if (c != '\n') {
        out[0] = c;
        return 1;
    }
    out[0] = '\r';
    out[1] = '\n';
    return 2;
}

void WriteByte(TextOut *out, int value) {
    char bytes[2];
    Put(out, bytes, TextByte(value, bytes));
}

bool FlushTextOut(TextOut *out) {
    if ((out->handle >= 0 || out->sink != nullptr) && out->len > 0) Drain(out);
    return !out->failed;
}
