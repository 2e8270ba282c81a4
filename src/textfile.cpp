/*
 * Reads and writes DOS text through one buffer for each direction. Reading hands out pieces
 * without their CRs, up to a Ctrl-Z, and refills the buffer when it is used up; writing text puts
 * a CR before LF and drains the buffer when it is full. A failure is kept in the stream, not
 * returned by the call that met it, so a writer must end with FlushTextOut and a reader must look
 * at failed.
 */
#include "textfile.h"

#include <cstring>

#include "platform/platform.h"

namespace {

const unsigned char kCR = 13, kLF = 10, kCtrlZ = 26;

// Refills the buffer; false when no data is left.
bool Refill(TextIn *in) {
    // eof can be set while the buffer still holds bytes, as it means only that no read will
    // follow; ReadPiece uses up the buffer before it asks here.
    if (in->eof) return false;
    in->pos = in->len = 0;
    if (in->handle < 0) {
        in->eof = true;
        return false;
    }
    long got = ReadFile(in->handle, in->buf, sizeof in->buf);
    if (got <= 0) {
        in->eof = true;
        in->failed = got < 0;
        return false;
    }
    in->len = static_cast<std::size_t>(got);
    in->taken += got;
    // A short read that reaches the size the file had when it was opened is
    // its end: no second read just to hear that.
    if (in->len < sizeof in->buf && in->taken >= in->size) in->eof = true;
    return true;
}

}  // namespace

void OpenTextIn(TextIn *in, int handle, long long size) {
    in->handle = handle;
    in->size = size;
    in->taken = 0;
    in->pos = in->len = 0;
    in->eof = false;
    in->failed = false;
}

void OpenTextInMemory(TextIn *in, const void *data, std::size_t n) {
    // The handle of -1 makes the first refill end the text, so only the bytes copied below are
    // read.
    OpenTextIn(in, -1, static_cast<long long>(n));
    if (n > sizeof in->buf) n = sizeof in->buf;
    std::memcpy(in->buf, data, n);
    in->len = n;
}

std::size_t ReadPiece(TextIn *in, char *fstr) {
    std::size_t n = 0;
    for (;;) {
        if (in->pos == in->len && !Refill(in)) break;
        unsigned char c = in->buf[in->pos++];
        if (c == kCR) continue;
        if (c == kCtrlZ) {
            // Nothing after Ctrl-Z is ever delivered.
            in->eof = true;
            in->pos = in->len = 0;
            break;
        }
        fstr[n++] = static_cast<char>(c);
        if (c == kLF || n == kPieceMax) break;
    }
    // fstr needs kPieceMax + 1 bytes for this NUL. At the end of the text fstr is left as it was,
    // so callers must go by n, which also counts NULs inside the piece.
    if (n > 0) fstr[n] = '\0';
    return n;
}

void OpenTextOut(TextOut *out, int handle) {
    out->handle = handle;
    out->len = 0;
    out->failed = false;
}

namespace {

void Drain(TextOut *out) {
    if (out->handle < 0) {
        // In memory: nothing to drain to.
        out->failed = true;
        return;
    }
    if (!out->failed && !WriteFile(out->handle, out->buf, out->len)) out->failed = true;
    // Emptied after a failed write too: later bytes then find room and are dropped at the next
    // drain, as failed stops further writes.
    out->len = 0;
}

inline void Put(TextOut *out, char c) {
    if (out->len == sizeof out->buf) Drain(out);
    if (out->len < sizeof out->buf) out->buf[out->len++] = c;
}

}  // namespace

void WriteRaw(TextOut *out, const char *data, std::size_t n) {
    for (std::size_t k = 0; k < n; ++k) Put(out, data[k]);
}

void WriteText(TextOut *out, const char *text) {
    for (; *text != '\0'; ++text) {
        if (*text == '\n') Put(out, '\r');
        Put(out, *text);
    }
}

void WriteByte(TextOut *out, int value) {
    char c = static_cast<char>(value & 0xFF);
    if (c == '\n') Put(out, '\r');
    Put(out, c);
}

bool FlushTextOut(TextOut *out) {
    if (out->handle >= 0 && out->len > 0) Drain(out);
    return !out->failed;
}
