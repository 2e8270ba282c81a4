// The transfer of articles into new stored messages.
#ifndef PELTRAKE_TRANSFER_H
#define PELTRAKE_TRANSFER_H

#include <cstdint>

#include "format/dospath.h"
#include "format/msgheader.h"
#include "format/textfile.h"
#include "transfer/msgbatch.h"

// What became of one article number: copied, not there (nor any number up
// to last, below), there but not readable, or the end of the run.
enum Transfer { kCopied, kMissing, kSkipped, kFatal };

// What the transfer keeps through a run: the article and the message open
// (one of each at a time; their buffers), the header fields carried from
// article to article, how articles are read, and how the lines name paths.
struct TransferRun {
    TextIn f;
    TextOut t;
    char fstr[kPieceMax + 1];
    HeaderFields header;
    // Articles read as a feed's batch holds them (linked from a spool as
    // they are, wire format included: OpenArticleText), or, as peltrake
    // reads them, as they are.
    bool batch_articles;
    const ShownPaths *shown;  // null: paths as they are
};

// Starts run for a run's transfer: its header fields zero but for the
// attribute word attr, articles read as batch_articles says, paths named as
// shown says (it must outlive the run).
void StartTransfer(TransferRun *run, bool batch_articles, uint16_t attr, const ShownPaths *shown);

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
Transfer TransferArticle(TransferRun *run, const char *FromDirectory, const char *ToDirectory, const char *ToArea,
                         uint32_t i, uint32_t last, uint64_t *j, MessageBatch *batch);

#endif
