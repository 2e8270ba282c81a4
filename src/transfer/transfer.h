// The transfer of articles into new stored messages.
#ifndef PELTRAKE_TRANSFER_H
#define PELTRAKE_TRANSFER_H

#include <cstdint>

#include "transfer/msgbatch.h"

// Whether the transfer reads articles as a feed's batch holds them (linked
// from a spool as they are, wire format included) or, as peltrake does, as
// they are. Off until set.
void ReadBatchArticles(bool on);

// What became of one article number: copied, not there (nor any number up
// to last, below), there but not readable, or the end of the run.
enum Transfer { kCopied, kMissing, kSkipped, kFatal };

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
