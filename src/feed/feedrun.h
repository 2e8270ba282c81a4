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
//      with new times); one whose Date: is older than the history keeps is
//      never gated. The history keeps kKeepDays days.
//   4. What counts as gated is what was named: in a run the gateway says
//      which message it named for which batch article; after a kill the
//      next run finds the batch's messages in the area by their print
//      (msgprint.h): those found whole, wherever a tosser's pack moved them,
//      are gated, and no other message ever stands for an article.
//   5. The area's lock is held from before the batch is recorded until it is
//      settled, so no other feed numbers messages meanwhile. The batch is on
//      stable storage (batch.pending, written, flushed, renamed, flushed)
//      before the gateway starts; the state, with the history, is replaced
//      whole the same way, only after the area is on stable storage, and
//      names the batch's serial so that it is never applied twice.
//   6. A first feed into an area that holds messages but no feed state
//      (moved, restored, an echo area of its own) gates nothing unless told
//      (gate_all, or reset).
#ifndef PELTRAKE_FEEDRUN_H
#define PELTRAKE_FEEDRUN_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "feed/feedstate.h"

// How long the history keeps an article, and the holes a number.
const long long kKeepDays = 30;
// The most stretches of holes a group keeps; the oldest go first.
const std::size_t kMaxHoles = 10000;

struct FeedRequest {
    const char *group;  // the group's directory, as the user wrote it
    const char *area;   // the area's, likewise
    bool verbose;       // the gateway's report goes to standard output as it comes
    bool gate_all;      // a first feed into an area that holds messages gates all
    bool reset;         // record reset_to as LAST and gate nothing
    uint32_t reset_to;
    int quiet_ms;       // the quiet period; 0 or more, or -1 for the file system's
    bool local;         // the messages carry the Local attribute, for a tosser's scan
    bool dry_run;       // only tell what the run would gate: nothing is written
    bool rebuild = false;  // learn what the area holds of the group, by content, and gate nothing
    long long copy_bound = 0;  // the most bytes a batch holds copied (0: kCopyBound)
};

enum FeedFailure {
    kFeedDone,
    kGroupUnreadable,    // the group's directory cannot be listed
    kAreaUnreadable,     // the area cannot be read or locked
    kPathsUnusable,      // the paths do not fit or do not resolve
    kAreaInUse,          // another run holds the area
    kStateUnreadable,    // state is there but not a state
    kBatchUnreadable,    // batch.pending is there but not a batch
    kFeedFileUnwritable, // a file of the feed's directory (file) cannot be written
    kAreaUnflushable,    // the area cannot be put on stable storage
    kGroupArticleUnreadable,  // article (of the group) cannot be read
    kBatchArticleUnwritable,  // article cannot be put into the batch
    kAreaNotEmpty,       // a first feed into an area that holds messages
    kGatewayFailed,      // the gateway ended its run with status 1
    kStopped,            // a stop signal came
    kHistoryUnreadable,  // the history is not there or not a history
    kSettleUnreadable,   // a killed run's batch cannot be settled: reason_path cannot be read
    kAreaFull,           // the area has no message number left
    kAreaOfAnother,      // the area (or its feed's directory) belongs to another user: owner, me, owned_path
};

struct FeedReport {
    FeedFailure failure = kFeedDone;
    std::string file;      // kFeedFileUnwritable: "state", "batch.pending", "batch", or "" for the directory
    uint32_t article = 0;  // kGroupArticleUnreadable, kBatchArticleUnwritable
    // The path whose failed host call the reason line on standard error
    // tells of (a DOS path, or a host path when reason_host), or empty.
    std::string reason_path;
    bool reason_host = false;
    bool first_feed = false;  // no entry for the group before this run
    bool state_replaced = false;  // reset or rebuild over a state that could not be read
    bool state_from_copy = false; // it went on from the state's copy
    bool gateway_ran = false;
    bool gateway_failed = false;  // its lines are in gateway_out and gateway_err
    std::string gateway_out, gateway_err;
    std::size_t batch = 0;      // articles put into the batch
    std::size_t gated = 0;      // of them, gated
    uint64_t first_message = 0; // the first message made
    uint64_t last_message = 0;  // the last (a tosser's may lie between)
    std::size_t missing = 0;    // numbers above LAST without an article
    std::size_t known = 0;      // articles in the history already
    std::size_t too_old = 0;    // articles older than the history keeps
    std::size_t batches = 0;    // batches gated (a run gates a backlog copied across file systems a batch at a time)
    // A rebuild: articles of the group listed, of them found in the area
    // (or in the history), and the area's messages.
    std::size_t rebuilt_listed = 0, rebuilt_found = 0, rebuilt_messages = 0;
    std::size_t unquiet = 0;    // articles still being written
    bool settled = false;       // a killed run's batch was settled (dry run: would be)
    std::size_t settled_gated = 0, settled_of = 0;
    std::string settled_group;  // the resolved path of the group it was of
    bool settled_here = false;  // that group is the one fed
    // kFeedFileUnwritable, kBatchArticleUnwritable: when the feed's directory
    // (or, without one, the area) belongs to another user, the owner's name
    // and the running user's; else empty.
    std::string owner, me;
    std::string owned_path;     // the host path that belongs to owner
    // The area's highest messages are named N.MSG, which tossers on a host
    // whose names differ by case do not see (told on a group's first feed).
    bool upper_case = false;
};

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
