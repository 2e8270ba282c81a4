// The files peltrake-feed keeps in AREA/.peltrake-feed/ between runs, and
// their text. Why they make every article gated once: feedrun.h.
//
// state, replaced whole on every run (state.copy beside it, the same text,
// a copy to fall back on should state itself be damaged):
//     peltrake-feed state 4
//     area TRUSTED                     TRUSTED: the time the last run went
//                                      by (seconds since 1970; 0: none)
//     group SERIAL LAST STAMP GROUP    one per news group fed into the area
//                                      (GROUP: its resolved host path)
//     floor N                          after its group, after a reset: no
//                                      article numbered N or below is gated
//     run WHEN GATED RESULT            after its group, when a run is known:
//                                      the group's last run (WHEN: seconds
//                                      since 1970; RESULT: how it ended, one
//                                      word)
//     hole LO HI SEEN                  after its group: numbers at or below
//     ...                              LAST not gated yet (SEEN: when first
//                                      seen missing, seconds since 1970)
// STAMP is when the group's last run listed it (nanoseconds since 1970).
// A state of the first form, "peltrake-feed state 1" with lines
// "SERIAL LAST STAMP GROUP", is read as groups without holes or history; one
// of the second ("peltrake-feed state 2") as groups without runs; one of the
// third ("peltrake-feed state 3") keeps its history in lines "gated HASH WHEN
// NUMBER KEY" after the groups, which move to the history file.
//
// history, the identities of the articles gated into the area, appended to
// as batches are settled, rewritten only when it forgets:
//     peltrake-feed history 1 HORIZON  HORIZON: every article gated since
//                                      (seconds since 1970) is in it
//     gated HASH WHEN NUMBER KEY       HASH: its identity, 16 hex digits;
//     ...                              WHEN: when it was gated or its Date:,
//                                      the later; NUMBER and KEY, the hash
//                                      of its group's path: where it was
// A line cut short by a power loss is no line (the last field has a fixed
// width) and is passed over.
//
// batch.pending, the batch of one run, written whole before the gateway
// starts; beside it batch.named, its record, appended to as the gateway
// names its messages:
//     peltrake-feed batch 3
//     SERIAL BASE STAMP GROUP          BASE: the area's highest message
//     LAST UPTO BEGIN ANCHOR           before the run; BEGIN: when it
//     hole LO HI SEEN                  started, seconds since 1970; ANCHOR:
//     ...                              message BASE's print (below); UPTO:
//     ...                              the group's LAST once settled; the
//     N HASH WHEN                      holes it has then if none of the
//     ...                              batch is gated; then the batch's
//     end                              articles in order, with identities
//                                      and their history entries' WHEN
// batch.named (each record with the batch's ID last: 16 hex digits, a
// hash of its group, serial and start):
//     named N M ID .                   article N is message M, its name on
//     ...                              stable storage
//     anchor M PRINT ID .              message M, the last named so far, by
//                                      its print: found again after a pack
//     found N ID .                     article N's message was found in the
//                                      area after the run was killed
//     complete ID .                    nothing more of the batch is named
// A print is "SIZE HASH DATE": the message's size, the hash of its print
// (msgprint.h), 16 hex digits, and its date field, 40 hex digits; "0 0 0"
// where there is none. Each record ends in " ." and each append begins
// with a line feed, so that a record cut short is never read as another;
// what is not a record of the batch is passed over, bytes a power loss left
// among them too. A record that cannot be read at all only costs the next
// run a search of the area: batch.pending, written once, is what settles.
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
    uint32_t floor = 0;  // no number at or below it is gated (a reset's N)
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
    long long trusted = 0;  // the time the last run went by (0: none)
    // The history a state of the third form held; it moves to the history
    // file.
    std::vector<Gated> legacy;
};

// A message as a killed run's batch is found by: its number then, and its
// print (msgprint.h): size, hash and date field.
struct Anchor {
    uint32_t message = 0;  // 0: none
    long long size = 0;
    uint64_t hash = 0;
    char date[20] = {};
};

// A batch article whose message was named (message 0: found in the area
// after a kill, its number not known).
struct NamedArticle {
    uint32_t article;
    uint32_t message;
};

struct BatchArticle {
    uint32_t number;
    uint64_t hash;
    long long when;  // its history entry's WHEN, once gated
};

struct Batch {
    uint64_t serial;
    uint32_t base;       // the area's highest message before the run
    long long begin;     // when the run started, seconds since 1970
    Anchor base_anchor;  // message BASE (message 0: none)
    uint32_t last;       // the group's LAST before the batch
    uint32_t upto;       // its LAST once the batch is settled
    long long stamp_ns;  // its STAMP then
    std::string group;
    std::vector<Hole> holes;  // its holes then, were none of the batch gated
    std::vector<BatchArticle> articles;
    // The record appended as the batch is gated: what was named, in order,
    // the last message named at each flush, and whether it is all there.
    std::vector<NamedArticle> named;
    std::vector<Anchor> anchors;
    bool complete = false;
};

// The key a group's history entries carry: a hash of its path.
uint64_t GroupKey(const std::string &group);

// The text of a state file.
std::string FormatState(const FeedState &s);

// Parses a state file's text; false when it is not one (empty included).
bool ParseState(const std::string &text, FeedState *s);

// The text of a batch.pending file.
std::string FormatBatch(const Batch &b);

// Parses a batch.pending file's text; false when it is not a whole batch.
bool ParseBatch(const std::string &text, Batch *b);

// Reads into b its records in text (a batch.named file's); what is no
// record of b's is passed over.
void ParseNamed(const std::string &text, Batch *b);

// The id a batch's records carry: a hash of its group, serial and start,
// so that a record file a power loss brought back from another batch (of
// another group, of the same serial) is never read as this one's.
uint64_t RecordId(const Batch &b);

// The records of a batch's record file, of the batch of RecordId id: what
// was named, an anchor, a search's find, the end. Each begins with a line
// feed.
std::string NamedRecord(uint64_t id, uint32_t article, uint32_t message);
std::string AnchorRecord(uint64_t id, const Anchor &a);
std::string FoundRecord(uint64_t id, uint32_t article);
std::string CompleteRecord(uint64_t id);

// The history file: its head, of the given horizon; an entry's line.
std::string HistoryHead(long long horizon);
std::string HistoryLine(const Gated &e);

// Reads the head of a history file's text (its first line) into *horizon
// and where its lines begin into *at; false when it is none.
bool ParseHistoryHead(const std::string &text, long long *horizon, std::size_t *at);

// Reads the history line p (n bytes, its line feed included) into *e;
// false when it is not one.
bool ParseHistoryEntry(const char *p, std::size_t n, Gated *e);

// Reads one history line of text at *at (moving *at past it); false, with
// *at past the line, when it is not one.
bool ParseHistoryLine(const std::string &text, std::size_t *at, Gated *e);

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
