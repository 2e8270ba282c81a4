// Settling a batch: applying it to the state, then removing its files;
// finding which of a killed run's batch articles reached the area; and the
// state's other changes (what it forgets, a run's end, a reset).
#ifndef PELTRAKE_SETTLE_H
#define PELTRAKE_SETTLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "feed/feedstate.h"
#include "feed/runrecords.h"

// Drops what the history and the holes keep no longer.
void Forget(FeedState *s, long long now);

// The group's entry, made empty (LAST as last) when there is none.
GroupState *Entry(FeedState *s, const std::string &group, uint32_t last);

// Settles batch b: the state replaced whole when it does not hold b yet,
// then batch.pending removed and batch/ emptied. Should the removal be
// lost, the batch's serial in the state keeps it from being applied again.
// False, with the failure noted, when the state cannot be written or the
// batch's files removed.
bool Settle(Run *r, const Batch &b, const std::vector<bool> &gated);

// The hash of the print of message number m of the area, from names (0 when
// there is none or it cannot be read).
uint64_t PrintAt(const Run *r, const std::vector<AreaMessage> &names, uint32_t m);

// The area's messages of names (its *.MSG files), numbered as named.
std::vector<AreaMessage> AreaMessages(const std::vector<std::string> &names);

// A batch a killed feed left behind is settled first: its messages found
// in the area, then the state and the batch files brought up to it (a dry
// run: the state in memory only). False, with the failure noted, when it
// cannot.
bool SettleLeftover(Run *r);

// Notes in the group's entry how this run ended, for the next write.
void Record(Run *r, GroupState *g, const char *result, std::size_t gated);

// A reset: the group's LAST becomes reset_to, with no holes, and the state
// is written; false, with the failure noted, when it cannot.
bool Reset(Run *r);

#endif
