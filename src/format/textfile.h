// DOS text streams as the message formats use them. Reading drops every CR,
// ends the data at the first Ctrl-Z and cuts it into pieces of at most 99
// characters; writing puts CR before every LF.
#ifndef PELTRAKE_TEXTFILE_H
#define PELTRAKE_TEXTFILE_H

#include <cstddef>
#include <cstring>

#include "format/wireformat.h"
#include "platform/platform.h"

// A piece: what one read returns. It ends after a line feed, after 99
// characters or at the end of the data.
const std::size_t kPieceMax = 99;
const std::size_t kInBuffer = 64 * 1024;
const std::size_t kOutBuffer = 64 * 1024;

struct TextIn {
    int handle;
    long long size;    // as the host reported it when the file was opened
    long long taken;   // bytes read from the file so far
    std::size_t pos, len;
    // Where the first CR, Ctrl-Z and NUL at or after pos stand in buf (len:
    // none there). Between calls none of them is ever behind pos: whatever
    // moves pos past one of them finds the next before it returns.
    std::size_t next_cr, next_z, next_nul;
    bool eof;          // no more data: end of file or Ctrl-Z reached
    bool failed;       // a read reported an error
    HostFailure failure;  // why, when the host said (else kNoFailure)
    // Read by offset (the handle's position left alone); wire: the file is
    // in wire format, read as its native form up to end (its final "."
    // line left out).
    bool at_offsets, wire;
    long long end;
    WireState ws;
    unsigned char buf[kInBuffer];
};

struct TextOut {
    int handle;
    // Instead of a file, what is written is handed to sink in pieces (null:
    // a file, or memory).
    void (*sink)(void *context, const char *data, std::size_t n);
    void *context;
    std::size_t len;
    bool failed;       // a write reported an error
    HostFailure failure;  // why, when the host said (else kNoFailure)
    char buf[kOutBuffer];
};

// Starts reading the open file handle of the given size.
void OpenTextIn(TextIn *in, int handle, long long size);

// Starts reading the open file handle of the given size by offsets, from
// its start wherever its position is; wire: as its native form (wire
// format's CR LF as LF, a line's leading "." dropped, the final "." line
// left out), which the file must be wholly in.
void OpenTextInAt(TextIn *in, int handle, long long size, bool wire);

// Starts reading bytes held in memory (handle -1).
void OpenTextInMemory(TextIn *in, const void *data, std::size_t n);

// Reads the next piece into fstr (kPieceMax + 1 bytes) and ends it with NUL.
// Returns the piece's length (NUL bytes in it included), or 0 at the end of
// the data, leaving fstr as it was; a failed read also ends the data and sets
// in->failed.
std::size_t ReadPiece(TextIn *in, char *fstr);

// Brings next_cr and next_nul up to pos again after pos moved past them.
void Rescan(TextIn *in);

// At the start of a line, takes the line when it is plain: complete in the
// buffer, with no NUL, no Ctrl-Z before its end and no CR but one just
// before its LF. Its pieces would join up again unchanged, so it can be
// handed on whole: *text and *n give it without its line end (in in's
// buffer, valid until the next read). Returns false, taking nothing, when
// the line is not plain; ReadPiece then reads it. Inline: it is taken once
// a line, for nearly every line of a body.
inline bool TakePlainLine(TextIn *in, const char **text, std::size_t *n) {
    // next_z is len when the buffer holds no Ctrl-Z, so the line must end
    // before both.
    const unsigned char *from = in->buf + in->pos;
    const void *at = std::memchr(from, '\n', in->next_z - in->pos);
    if (at == nullptr) return false;  // incomplete here: left to the pieces
    std::size_t lf = static_cast<std::size_t>(static_cast<const unsigned char *>(at) - in->buf);
    if (in->next_nul < lf) return false;
    std::size_t end = lf;  // the text ends before its LF, or its CR LF
    if (in->next_cr < lf) {
        if (in->next_cr != lf - 1) return false;
        end = lf - 1;
    }
    *text = reinterpret_cast<const char *>(from);
    *n = end - in->pos;
    in->pos = lf + 1;
    if (in->next_cr < in->pos || in->next_nul < in->pos) Rescan(in);
    return true;
}

// Starts writing to the open file handle (-1: keep everything in memory; the
// buffer then holds at most kOutBuffer bytes and the rest sets failed).
void OpenTextOut(TextOut *out, int handle);

// Starts writing to sink, which is handed every byte written, in order, as
// the buffer fills and at FlushTextOut.
void OpenTextOutSink(TextOut *out, void (*sink)(void *context, const char *data, std::size_t n), void *context);

// Writes n bytes as they are.
void WriteRaw(TextOut *out, const char *data, std::size_t n);


// Writes n bytes as they are, then CR LF. Inline, as TakePlainLine.
inline void WriteLine(TextOut *out, const char *text, std::size_t n) {
    if (n + 2 <= sizeof out->buf - out->len) {
        char *to = out->buf + out->len;
        std::memcpy(to, text, n);
        to[n] = '\r';
        to[n + 1] = '\n';
        out->len += n + 2;
        return;
    }
    WriteRaw(out, text, n);
    WriteRaw(out, "\r\n", 2);
}

// Writes text up to its first NUL, each LF as CR LF.
void WriteText(TextOut *out, const char *text);

// The low 8 bits of value as a text stream writes them into out (2 bytes
// of room): one byte, or CR LF for 10. Returns how many.
std::size_t TextByte(int value, char *out);

// Writes the low 8 bits of value as one byte, 10 as CR LF.
void WriteByte(TextOut *out, int value);

// Hands what is buffered to the file. Returns false when any write failed.
bool FlushTextOut(TextOut *out);

#endif
