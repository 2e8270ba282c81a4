// Articles stored in wire format (CR LF line ends, lines beginning with "."
// doubled, a final "." line), as news servers may keep them, and their
// native form (LF line ends, dots as written, no final line).
#ifndef PELTRAKE_WIREFORMAT_H
#define PELTRAKE_WIREFORMAT_H

#include <cstddef>

// The last bytes of every article in wire format.
const char kWireEnd[] = "\r\n.\r\n";
const std::size_t kWireEndSize = 5;
// The final "." line: the bytes after the CR LF that ends the last line.
const std::size_t kFinalLineSize = 3;

// Where a scan or a conversion stands between pieces of one article.
struct WireState {
    bool line_start;  // the next byte begins a line
    bool cr;          // the last byte taken was a CR not yet written
};

// A state for the start of an article.
void StartWire(WireState *s);

// Whether every LF of data (n bytes, the article's next piece) follows a CR,
// the last byte of the previous piece counted. Updates s.
bool AllCrLf(WireState *s, const char *data, std::size_t n);

// Converts the next n bytes of an article's wire text (the final "." line
// left out) into out, which holds n + 1 bytes: CR LF becomes LF and a "."
// that begins a line is dropped. Returns the count written.
std::size_t FromWire(WireState *s, const char *data, std::size_t n, char *out);

#endif
