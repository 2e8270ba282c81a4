// The files peltrake-feed keeps in AREA/.peltrake-feed/ between runs, and
// their text. Why they make every article gated once: feedrun.h.
//
// state, replaced whole on every change:
//     peltrake-feed state 3
//     group SERIAL LAST STAMP GROUP    one line per news group fed into the
//                                      area (GROUP: its resolved host path)
//     run WHEN GATED RESULT            after its group, when a run is known:
//                                      the group's last run (WHEN: seconds
//                                      since 1970; RESULT: how it ended, one
//                                      word)
//     hole LO HI SEEN                  after its group: numbers at or below
//     ...                              LAST not gated yet (SEEN: when first
//                                      seen missing, seconds since 1970)
//     gated HASH WHEN NUMBER KEY       the area's history: every article
//     ...                              gated into it (HASH: its identity,
//                                      16 hex digits; WHEN: seconds since
//                                      1970; NUMBER and KEY, the hash of
//                                      its group's path: where it was)
// STAMP is when the group's last run listed it (nanoseconds since 1970).
// A state of the first form, "peltrake-feed state 1" with lines
// "SERIAL LAST STAMP GROUP", is read as groups without holes or history; one
// of the second ("peltrake-feed state 2") as groups without runs.
//
// batch.pending, the batch of one run, written whole before the gateway
// starts:
//     peltrake-feed batch 2
//     SERIAL BASE STAMP GROUP          BASE: the area's highest message
//     LAST UPTO BEGIN PRINT            before the run; BEGIN: when it
//     hole LO HI SEEN                  started, seconds since 1970; PRINT:
//     ...                              the hash of message BASE's print
//     ...                              (msgprint.h), 16 hex digits; UPTO:
//     ...                              the group's LAST once settled; the
//     N HASH                           holes it has then if none of the
//     ...                              batch is gated; then the batch's
//     end                              articles in order, with identities
// batch/: the articles of that batch, named by number.
#ifndef PELTRAKE_FEEDSTATE_H
#define PELTRAKE_FEEDSTATE_H

#include <cstdint>
#include <string>
#include <vector>

// Numbers lo .. hi of a group not gated yet, first seen missing at seen.
struct Hole {
    uint32_t lo, hi;
    long long seen;
};

struct GroupState {
    uint64_t serial;     // the last batch settled for the group
    uint32_t last;       // every number above it is new
    long long stamp_ns;  // when the last run listed the group
    std::string group;   // its resolved host path
    std::vector<Hole> holes;  // ascending, apart
    // The last run that read the state: when (seconds since 1970), how it
    // ended (a word; empty when no run is recorded) and how many it gated.
    long long ran = 0;
    std::string result;
    uint64_t ran_gated = 0;
};

// How far before a group's STAMP a run looks for numbers used again: as far
// as a data time may read behind the last write (file systems that keep
// whole or even seconds).
const long long kLookBackNs = 3000000000LL;

// One article of the area's history.
struct Gated {
    uint64_t hash;    // its identity (articleid.h)
    long long when;   // when it was gated, seconds since 1970
    uint32_t number;  // its number in the group it was gated from
    uint64_t key;     // GroupKey of that group
};

struct FeedState {
    std::vector<GroupState> groups;
    std::vector<Gated> history;
};

struct BatchArticle {
    uint32_t number;
    uint64_t hash;
};

struct Batch {
    uint64_t serial;
    uint32_t base;       // the area's highest message before the run
    long long begin;     // when the run started, seconds since 1970
    uint64_t base_print; // the hash of message BASE's print (0: none)
    uint32_t last;       // the group's LAST before the batch
    uint32_t upto;       // its LAST once the batch is settled
    long long stamp_ns;  // its STAMP then
    std::string group;
    std::vector<Hole> holes;  // its holes then, were none of the batch gated
    std::vector<BatchArticle> articles;
};

// The key a group's history entries carry: a hash of its path.
uint64_t GroupKey(const std::string &group);

// The text of a state file.
std::string FormatState(const FeedState &s);

// Parses a state file's text; false when it is not one (empty included).
bool ParseState(const std::string &text, FeedState *s);

// The text of a batch.pending file.
std::string FormatBatch(const Batch &b);

// Parses a batch.pending file's text; false when it is not a whole one.
bool ParseBatch(const std::string &text, Batch *b);

// The entry for group, or null.
GroupState *FindGroup(std::vector<GroupState> *groups, const std::string &group);

// Whether n lies in one of holes (ascending, apart).
bool InHoles(const std::vector<Hole> &holes, uint32_t n);

// Takes n out of holes, splitting the stretch it lies in.
void FillHole(std::vector<Hole> *holes, uint32_t n);

// Adds lo .. hi, first seen missing at seen, to holes (numbers already in
// them keep their time).
void AddHole(std::vector<Hole> *holes, uint32_t lo, uint32_t hi, long long seen);

// Drops the holes first seen before oldest, then the oldest beyond max.
void BoundHoles(std::vector<Hole> *holes, long long oldest, std::size_t max);

#endif
