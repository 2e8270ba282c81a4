// The records one feed run's steps pass each other: where the feed works,
// the run's buffers, the run itself, the area's messages, the group's
// articles as listed and what a run chooses of them. What the run keeps
// exact: feedrun.h.
#ifndef PELTRAKE_RUNRECORDS_H
#define PELTRAKE_RUNRECORDS_H

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "feed/articleid.h"
#include "feed/feedreport.h"
#include "feed/feedstate.h"
#include "feed/history.h"
#include "feed/msgprint.h"
#include "format/dospath.h"

// The group's directory, as the drive its articles are read through.
const char kGroupDir[] = "D:";
// kKeepDays, in seconds.
const long long kKeepSeconds = kKeepDays * 86400;

// Where one feed works. DOS paths are below the drive that the area's
// parent directory became.
struct Paths {
    std::string group;        // the group's resolved host path
    char area_dir[kDirMax];   // the area's DOS directory, as the gateway takes it
    char batch_dir[kDirMax];  // the batch's, likewise
    char area[kPathMax], feed[kPathMax], state[kPathMax], pending[kPathMax], batch[kPathMax];
    char state_copy[kPathMax], history[kPathMax], named[kPathMax];
};

// The buffers of a run: one record, FeedRun's, of static storage, as they
// are too big for a stack.
struct Buffers {
    char chunk[kChunkBytes];  // an article being collected
    PrintBuffers print;       // the prints of a killed run's batch and of the area's messages
};

// One run: what it was asked, where it tells what became of it, and what
// it works with.
struct Run {
    const FeedRequest *req;
    FeedReport *rep;
    Buffers *buf;
    Paths paths;
    FeedState state;
    long long now;  // seconds since 1970, when the run started
    // The newest data time of the group's articles as listed (nanoseconds
    // since 1970; 0: none listed): the news server's clock, which the run's
    // own is held against.
    long long newest_ns = 0;
    long long trusted_before = 0;  // the time the last run went by, as the state said
    HistoryRead history;         // the history, once read
    bool history_read = false;
    std::unordered_map<uint64_t, Known> gated_now;  // what the run put into its batches, by identity
    bool dry;       // a dry run: nothing is written
    bool has_state = false;  // the feed's directory is there (read or made)
    bool recorded = false;   // the run's result is in the state to be written
    GroupState group_before; // the group's entry before the run's choice
    // What the run's last host call that failed said: the reason a failure
    // noted (Fail) tells. Mutable, as the steps that only look at the run
    // (const Run *) keep it too.
    mutable HostFailure failure = {};
};

// A message of the area: its number and its file's name.
struct AreaMessage {
    uint32_t number;
    std::string name;
};

// An article of the group as listed: its number, data time and size.
struct Seen {
    uint32_t number;
    long long mtime_ns, size;
};

// What a run takes from its group, and what it leaves.
struct Choice {
    std::vector<Seen> take;   // whole, ascending
    uint32_t upto = 0;        // LAST once the run is settled
    long long stamp_ns = 0;   // when it was listed
    std::vector<Hole> holes;  // the group's holes, were nothing taken gated
};

#endif
