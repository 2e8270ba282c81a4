// What a feed run is asked and what it reports: the request, the failure a
// run ends with and the report of what became of it. The run's steps
// (runrecords.h) and the run itself (feedrun.h) both work with these.
#ifndef PELTRAKE_FEEDREPORT_H
#define PELTRAKE_FEEDREPORT_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/platform.h"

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
    HostFailure reason = {};  // what the run's last failed host call said, and why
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

#endif
