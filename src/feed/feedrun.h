// One run of peltrake-feed: the articles of a news group's spool directory
// that the area has not had yet gated into it with the gateway's own code,
// each exactly once. The files it keeps are in feedstate.h.
//
// What it keeps, per area: for each group, LAST (every number above it is
// new), the numbers at or below LAST it has not gated yet (holes: numbers it
// saw missing, articles still being written, articles it could not take),
// STAMP (when it last listed the group); and the area's history, the
// identity (articleid.h) of every article gated into it.
//
// Exactly once, and only whole articles, rest on these rules:
//   1. A candidate is an article of the group numbered above LAST, in a
//      hole, or whose data changed since STAMP (a number used again).
//      Whatever number a listing missed, or an article it met half written,
//      stays a hole, so a later run gates it.
//   2. An article is taken only when its data is quiet: not written for a
//      quiet period (1 s; 3 s where the file system keeps whole seconds,
//      whose times may be 2 s behind), the run waiting that long at most and
//      looking again; one still changing waits for the next run.
//   3. An article whose identity is in the history is never gated again
//      (crossposts fed from two groups, a spool under a new path, a restore
//      with new times); one whose Date: is older than the history's horizon
//      (since when it holds everything gated) is not gated unless told
//      (gate_all). Entries are kept by the later of when they were gated and
//      the article's own times, and forgotten only kKeepDays days before the
//      earliest of the clock, the spool's newest article and the time the
//      last run went by: no one wrong clock makes the history forget.
//   4. What counts as gated is what was named, and it is recorded: each time
//      the gateway's names are on stable storage, which article became which
//      message is appended to the batch's record and flushed. After a kill
//      the next run settles from the record; only the articles after the
//      last one recorded are looked for in the area, by their print
//      (msgprint.h), above the last message recorded, in number order: a
//      message stands for at most one article, and no message older than
//      the batch's ever does. A message or article that cannot be read then
//      settles nothing.
//   5. The area's lock is held from before the batch is recorded until it is
//      settled, so no other feed numbers messages meanwhile. The batch is on
//      stable storage (batch.pending, written, flushed, renamed, flushed)
//      before the gateway starts; the history is appended to and the state
//      replaced whole only after the area and the record are on stable
//      storage, and the state names the batch's serial so that it is never
//      applied twice.
//   6. A first feed into an area that holds messages but no feed state
//      (moved, restored, an echo area of its own, one gated into by hand)
//      gates nothing unless told (gate_all, reset, or rebuild, which learns
//      by content what the area holds).
#ifndef PELTRAKE_FEEDRUN_H
#define PELTRAKE_FEEDRUN_H

#include <cstddef>

#include "feed/feedreport.h"
#include "feed/feedstate.h"

// Runs one feed as request says; the report says what became of it. Every
// failure ends the run with what was gated settled and recorded.
void FeedRun(const FeedRequest &request, FeedReport *report);

// What an area's feed state holds, read without a lock (the state and the
// batch are replaced whole).
struct FeedStatusReport {
    FeedFailure failure = kFeedDone;  // kPathsUnusable, kStateUnreadable, kHistoryUnreadable, kBatchUnreadable
    bool absent = false;              // no feed state in the area
    FeedState state;
    std::size_t history = 0;          // articles the history holds
    bool pending = false;             // a killed run's batch waits to be settled
    Batch batch;
};

// Makes the feed's directory of the area host_area when it has none and
// holds no message yet, so that the area is the feed's before any of its
// groups has an article: what a tosser writes into it meanwhile is then
// never taken for an area the feed must not gate into. Takes no lock (a
// process keeps one until it ends); false when it is not made (the area's
// groups' runs tell why).
bool FeedClaimArea(const char *host_area);

// Reads the feed state of the area host_area; the report says what is there.
void FeedStatus(const char *host_area, FeedStatusReport *report);

// The word a run's result is recorded by in the state ("done", "stopped", ...).
const char *ResultWord(FeedFailure f);

#endif
