// A message's print: its size and a hash of its bytes but for the fields a
// run, a reader or a tosser fills in on its own (the date field and the
// numbers after it: times read, addresses, reply links, attributes),
// so that a feed can find the message the gateway made of an article in an
// area, wherever it is numbered now, and tell it from any other.
#ifndef PELTRAKE_MSGPRINT_H
#define PELTRAKE_MSGPRINT_H

#include <cstdint>

#include "format/msgheader.h"
#include "feed/articleid.h"
#include "format/textfile.h"

struct MessagePrint {
    long long size;
    uint64_t hash;
    char date[20];  // the date field (a fixed one in an article's print)
};

// What a print is made with: the article read as text, the message as it
// would be written, a piece of text, and a chunk of a stored message. One
// record the caller keeps, too big for a stack.
struct PrintBuffers {
    TextIn in;
    TextOut out;
    char piece[kPieceMax + 1];
    char chunk[kChunkBytes];
};

// The print of the message the gateway would make of the article at path (a
// DOS path, read as a batch's: body.h), from the header fields carried holds now, which it
// leaves as the gateway's header reader would. False when the article
// cannot be read whole (*f says why, where the host said).
bool PrintOfArticle(const char *path, HeaderFields *carried, PrintBuffers *b, MessagePrint *p, HostFailure *f);

// The print of the stored message at path (a DOS path). False when it cannot
// be read (*f says why).
bool PrintOfMessage(const char *path, PrintBuffers *b, MessagePrint *p, HostFailure *f);

#endif
