// The transfer of articles into new stored messages.
#ifndef PELTRAKE_TRANSFER_H
#define PELTRAKE_TRANSFER_H

#include <cstddef>
#include <cstdint>

#include "format/textfile.h"

// A directory argument holds at most kDirMax - 1 characters; a path is
// "c:\" + directory + "\" + a file name.
const std::size_t kDirMax = 1024;
const std::size_t kPathMax = kDirMax + 32;

// Message numbers are 16 bits in the stored-message format.
const uint32_t kLastMessage = 65535;

// "%u.MSG" of FromCounter, in a buffer of ToString's own.
const char *ToString(uint64_t FromCounter);

// "%u" of FromCounter, in a buffer of ToNString's own.
const char *ToNString(uint64_t FromCounter);

// Builds "c:\" + dir + "\" + name (name may be null) into out (kPathMax
// bytes).
void DosPath(char *out, const char *dir, const char *name);

// From now on the lines of a run name the paths below the DOS directory
// FromDirectory (and ToDirectory) as below from_shown (to_shown) instead, a
// host path a user gave, joined by the host's separator; a null shown form
// keeps the DOS form. Both null (peltrake's run): every path as it is.
void ShowDirectoriesAs(const char *FromDirectory, const char *from_shown, const char *ToDirectory,
                       const char *to_shown);

// The form of the DOS path path that the lines of a run print, in a buffer
// of Shown's own (the last four results stay valid).
const char *Shown(const char *path);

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

// Whether the transfer reads articles as a feed's batch holds them (linked
// from a spool as they are, wire format included) or, as peltrake does, as
// they are. Off until set.
void ReadBatchArticles(bool on);

// Starts reading the open article in (of size bytes) into f; batch: one
// wholly in wire format (it ends CR LF "." CR LF and every LF follows a
// CR) as its native form, any other as it is. A failed read, checking or
// reading, sets f->failed as ReadPiece does.
void OpenArticleText(TextIn *f, int in, long long size, bool batch);

// What became of one article number: copied, not there (nor any number up
// to last, below), there but not readable, or the end of the run.
enum Transfer { kCopied, kMissing, kSkipped, kFatal };

// The name message j is printed under (DOS form, "N.MSG") into ToFile and
// the one it is written under, whose extension takes the letter case ext
// gives ("MSG" or "msg"), into HostName (kPathMax bytes each).
void MessageNames(const char *ToDirectory, uint64_t j, const char *ext, char *ToFile, char *HostName);

struct MessageBatch;

// Turns article i of FromDirectory into message *j of ToDirectory (whose
// DOS path is ToArea), printing the progress line and any warning or error;
// advances *j when a whole message was written and added to batch, which is
// named when full. last is the end of the run of numbers from i on that the
// census found no article in (i when there is none): when article i cannot
// be opened the warning names that whole run, kMissing is returned and the
// caller goes on after last. kFatal means the run must end with status 1:
// the whole messages before the failed one are named first, then the error
// line is printed. A message number whose name something the census did not
// count holds (NumberTaken) ends the run so, before its article is read.
Transfer TransferArticle(const char *FromDirectory, const char *ToDirectory, const char *ToArea, uint32_t i,
                         uint32_t last, uint64_t *j, MessageBatch *batch);

#endif
