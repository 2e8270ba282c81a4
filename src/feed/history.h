// The area's history file (feedstate.h): every article gated into the area,
// by identity. Read as a stream, appended to as batches are settled, and
// rewritten only when it forgets, so that a run costs what it gates, not
// what the history holds. Where a call here fails, *f says why.
#ifndef PELTRAKE_HISTORY_H
#define PELTRAKE_HISTORY_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "feed/feedstate.h"
#include "platform/platform.h"

// An entry as a run looks it up: by identity, where it was gated from
// (the low half of its group's key: enough to tell groups apart in the
// lines, in 16 bytes an entry).
struct Known {
    uint64_t hash;
    uint32_t number;
    uint32_t key;
};

// What a read of the history found.
struct HistoryRead {
    long long horizon = 0;     // every article gated since is in it
    std::size_t entries = 0;   // lines that are entries
    long long oldest = 0;      // the earliest WHEN of them (0: none)
    std::vector<Known> known;  // when asked for: every entry, by hash
};

// Reads the history file path a chunk at a time (chunk: kChunkBytes
// bytes): its horizon, its size, and with want_known its entries into
// h->known, sorted by hash: every one, or with only (not null) those of the
// identities only holds. False when it cannot be read or has no head.
bool ReadHistory(const char *path, char *chunk, bool want_known, HistoryRead *h,
                 const std::unordered_set<uint64_t> *only, HostFailure *f);

// Whether hash is in known (sorted by hash); the entry into *k when it is.
bool FindKnown(const std::vector<Known> &known, uint64_t hash, Known *k);

// Appends entries to the history file path, on stable storage; false when
// that fails.
bool AppendHistory(const char *path, const std::vector<Gated> &entries, HostFailure *f);

// Writes the history file path of the feed's directory feed whole: the
// horizon and entries. False when it cannot.
bool WriteHistory(const char *feed, const char *path, long long horizon, const std::vector<Gated> &entries,
                  HostFailure *f);

// Rewrites the history file path of feed without the entries gated before
// cut, which becomes its horizon (chunk: kChunkBytes bytes). False, the file
// as it was, when it cannot.
bool ForgetHistory(const char *feed, const char *path, long long cut, char *chunk, HostFailure *f);

#endif
