// An article's text as a message body: the article opened as text (as it
// is, or in a batch's wire form), and its body copied with the rule that no
// article forges a FidoNet control line.
#ifndef PELTRAKE_BODY_H
#define PELTRAKE_BODY_H

#include <cstddef>

#include "format/textfile.h"

// The one check for FidoNet control lines, made on the start of every line
// the body copy writes, so that no article can forge one: a line that begins
// with byte 1 begins with "@" instead, and one that begins "SEEN-BY:" begins
// "SEEN+BY:". text is the start of a line, n bytes of it (NULs included);
// writes the replacement to t and returns how many bytes of text it stands
// for, 0 when the line is not a control line.
std::size_t Defuse(TextOut *t, const char *text, std::size_t n);

// Copies the next piece of f to t, up to its first NUL and LF as CR LF,
// through Defuse when *line_start says it begins a line; sets *line_start
// for the piece after it. fstr is the piece buffer (kPieceMax + 1 bytes).
// Returns false, writing nothing, at the end of the data.
bool CopyPiece(TextIn *f, TextOut *t, char *fstr, bool *line_start);

// Copies the rest of f to t as its pieces would be written, each up to its
// first NUL and LF as CR LF, every line's start through Defuse. fstr is the
// piece buffer (kPieceMax + 1 bytes).
void CopyBody(TextIn *f, TextOut *t, char *fstr);

// Starts reading the open article in (of size bytes) into f; batch: one
// wholly in wire format (it ends CR LF "." CR LF and every LF follows a
// CR) as its native form, any other as it is. A failed read, checking or
// reading, sets f->failed as ReadPiece does.
void OpenArticleText(TextIn *f, int in, long long size, bool batch);

#endif
