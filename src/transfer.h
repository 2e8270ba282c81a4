// The transfer of articles into new stored messages.
#ifndef PELTRAKE_TRANSFER_H
#define PELTRAKE_TRANSFER_H

#include <cstddef>
#include <cstdint>

#include "textfile.h"

// A directory argument holds at most kDirMax - 1 characters; a path is
// "c:\" + directory + "\" + a file name.
const std::size_t kDirMax = 1024;
const std::size_t kPathMax = kDirMax + 32;

// Message numbers are 16 bits in the stored-message format.
const uint32_t kLastMessage = 65535;

// "%u.MSG" of FromCounter, in a buffer of ToString's own.
const char *ToString(uint32_t FromCounter);

// "%u" of FromCounter, in a buffer of ToNString's own.
const char *ToNString(uint32_t FromCounter);

// Builds "c:\" + dir + "\" + name (name may be null) into out (kPathMax
// bytes).
void DosPath(char *out, const char *dir, const char *name);

// Copies the rest of f to t, a piece at a time: each piece up to its first
// NUL, LF as CR LF. A line that begins with byte 1 begins with "@" instead,
// and one that begins "SEEN-BY:" begins "SEEN+BY:", so that no article can
// forge FidoNet control lines.
void CopyBody(TextIn *f, TextOut *t, char *fstr);

// What became of one article number.
enum Transfer { kCopied, kSkipped, kFatal };

// Turns article i of FromDirectory into message *j of ToDirectory, printing
// the progress line and any warning or error; advances *j when a message was
// written. ext is the letter case of new message names' extension ("MSG" or
// "msg"). kFatal means the run must end with status 1.
Transfer TransferArticle(const char *FromDirectory, const char *ToDirectory, const char *ext,
                         uint32_t i, uint32_t *j);

#endif
