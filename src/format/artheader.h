// Reading the header lines of a news article: the sender, the subject and
// the newsgroup go into the run's header fields; all other lines are
// dropped.
#ifndef PELTRAKE_ARTHEADER_H
#define PELTRAKE_ARTHEADER_H

#include <cstddef>

#include "format/msgheader.h"
#include "format/textfile.h"

// Writes the text of input from position Val (0-based) to its end, line
// feed included, into output (kPieceMax + 1 bytes; input is at most 99
// characters); empty when Val is not below its length. Returns output.
const char *Right(const char *input, std::size_t Val, char *output);

// Reads header lines from f up to and including the empty line that ends
// them, updating h's omsg.from, omsg.subj and Newsgroups; stops at the end
// of the data when no empty line comes. fstr is the piece buffer (100
// bytes).
void ReadArticleHeader(TextIn *f, char *fstr, HeaderFields *h);

#endif
