// Collecting a news group's articles into a feed's batch directory.
#ifndef PELTRAKE_COLLECT_H
#define PELTRAKE_COLLECT_H

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "feed/articleid.h"
#include "feed/feedstate.h"
#include "feed/runrecords.h"

// The article number a name stands for: a name of decimal digits only, as
// the gateway writes numbers (no leading zero), from 1 up; 0 for any other.
uint32_t ArticleNumber(const char *name);

enum Collected { kCollectedArticle, kArticleGone, kArticleUnreadable, kBatchUnwritable };

// Opens the file from (a DOS path) for collecting: its handle into *in, its
// size into *size and its identity into *id, read by chunk (kChunkBytes
// bytes). kArticleGone when it is no longer there, kArticleUnreadable when
// it cannot be read (nothing is left open after either), *f saying why.
Collected OpenArticle(const char *from, char *chunk, int *in, long long *size, ArticleId *id, HostFailure *f);

// Puts the article from, open as in (of size bytes), into the batch
// directory batch (a DOS path) as batch\name, as it is (wire format too):
// hard-linked where the file systems allow it, copied otherwise by chunk
// (kChunkBytes bytes); closes in. kArticleGone when from is no longer
// there; kArticleUnreadable when it cannot be read, kBatchUnwritable when
// batch\name cannot be made (nothing is left at batch\name after either).
// *copied: it was copied, not linked. *f says why a host call failed.
Collected CollectArticle(int in, long long size, const char *from, const char *batch, const char *name,
                         char *chunk, bool *copied, HostFailure *f);

// The most bytes of articles a batch holds copied (across file systems);
// a run gates more than that a batch at a time.
const long long kCopyBound = 32LL << 20;

// Reads the area's history for the run, once: every entry, or with only
// those of the identities only holds; false, with the failure noted, when
// it cannot be read.
bool LoadHistory(Run *r, const std::unordered_set<uint64_t> *only);

// Collects what c takes into the batch, in order from c->take[*at], up to
// the first that fails (its failure in the report) or until kCopyBound bytes
// were copied; *at is then where the next batch begins. Articles in the
// history, gated by the run, or too old are left out, and leave the holes.
void Collect(Run *r, Choice *c, std::size_t *at, std::vector<BatchArticle> *batch);

#endif
