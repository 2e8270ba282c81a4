// What peltrake-feed keeps in AREA/.peltrake-feed/ between runs.
//
// state: for each news group fed into the area, the last article number
// gated from it, the newest data time seen in it, and the serial number of
// the last batch settled:
//     peltrake-feed state 1
//     SERIAL LAST STAMP GROUP          (STAMP: nanoseconds since 1970;
//     ...                               GROUP: resolved host path)
// batch.pending: the batch of one run, written before the gateway starts:
//     peltrake-feed batch 1
//     SERIAL BASE STAMP GROUP          (BASE: the area's highest message
//     LAST                              before the run; LAST: the group's
//     N                                 before the batch)
//     ...                              (the batch's article numbers, in
//     end                               order)
// batch/: the articles of that batch, named by number.
//
// Exactly once. The gateway numbers its messages on from the area's highest
// one and gates the batch in article order, so the messages above BASE,
// counted when the gateway is no longer running, are the batch's first
// articles, one each, whatever the run printed. The area's lock is held from
// before BASE is counted until the batch is settled, so nothing else numbers
// messages there meanwhile. A run therefore
//   1. settles any batch.pending a killed run left (below), then empties
//      batch/: without a batch.pending nothing in it was gated;
//   2. collects into batch/ the group's articles above LAST;
//   3. writes batch.pending whole (working file, flushed, renamed, flushed);
//   4. runs the gateway on batch/;
//   5. settles: puts the area on stable storage, counts the M messages above
//      BASE, writes state with LAST = the M-th batch article (unchanged when
//      M is 0) and SERIAL = the batch's, whole as in 3; then removes
//      batch.pending and empties batch/.
// A kill before 3 leaves no batch.pending: nothing was gated and the next
// run collects the same articles again. A kill from 3 until batch.pending
// is removed leaves it for the next run to settle exactly as 5 would; a
// state whose SERIAL already is the batch's says that 5 wrote it, and it is
// not applied twice. Articles of the batch beyond the M-th stay above LAST
// and are collected again. A kill while batch/ is emptied leaves articles
// that state already counts. The state file is only ever replaced whole.
#ifndef PELTRAKE_FEEDSTATE_H
#define PELTRAKE_FEEDSTATE_H

#include <cstdint>
#include <string>
#include <vector>

struct GroupState {
    uint64_t serial;     // the last batch settled for the group
    uint32_t last;       // the last article number gated
    long long stamp_ns;  // the newest data time of its articles seen so far
    std::string group;   // its resolved host path
};

struct Batch {
    uint64_t serial;
    uint32_t base;       // the area's highest message before the run
    uint32_t last;       // the group's LAST before the batch
    long long stamp_ns;  // the group's STAMP once the batch is settled
    std::string group;
    std::vector<uint32_t> articles;
};

// The text of a state file.
std::string FormatState(const std::vector<GroupState> &groups);

// Parses a state file's text; false when it is not one (empty included).
bool ParseState(const std::string &text, std::vector<GroupState> *groups);

// The text of a batch.pending file.
std::string FormatBatch(const Batch &b);

// Parses a batch.pending file's text; false when it is not a whole one.
bool ParseBatch(const std::string &text, Batch *b);

// The entry for group, or null.
GroupState *FindGroup(std::vector<GroupState> *groups, const std::string &group);

#endif
