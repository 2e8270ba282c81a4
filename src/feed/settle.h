// Settling a batch: applying it to the state and the history, then
// removing its files; finding which of a killed run's batch articles reached
// the area; and the state's other changes (what it forgets, a run's end, a
// reset).
#ifndef PELTRAKE_SETTLE_H
#define PELTRAKE_SETTLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "feed/feedstate.h"
#include "feed/msgprint.h"
#include "feed/runrecords.h"

// The time before which the run may forget (holes, the history): kKeepDays
// before the earliest of the clock, the group's newest article and the time
// the last run went by, so that no one clock, a wrong one, makes it forget
// what it still must keep. 0 when it has nothing to go by.
long long ForgetBefore(const Run *r);

// The time the run records as the one it went by (FeedState::trusted).
long long TrustedNow(const Run *r);

// The time a run stamps what it must keep for a while (a hole's SEEN): the
// later of the clock and the group's newest article.
long long KeepFrom(const Run *r);

// Drops the holes first seen before ForgetBefore, and records the time the
// run went by.
void Forget(Run *r);

// The group's entry, made empty (LAST as last) when there is none.
GroupState *Entry(FeedState *s, const std::string &group, uint32_t last);

// Settles batch b, whose record is complete: batch/ emptied, the articles
// gated[k] appended to the history, the state replaced whole, then
// batch.pending removed. The batch's serial in the state keeps a settle
// whose last steps were lost from being applied twice. False, with the
// failure noted, when a step fails: the next run settles it again.
bool Settle(Run *r, const Batch &b, const std::vector<bool> &gated);

// The print of the stored message at path (a DOS path) as an anchor of
// number m; false when it cannot be read.
bool AnchorOf(const Run *r, const char *path, uint32_t m, Anchor *a);

// A batch a killed feed left behind is settled first: what its record says
// was named, and of the rest what is found in the area; then the state and
// the batch files brought up to it (a dry run: the state in memory only).
// False, with the failure noted, when it cannot, a message or article that
// cannot be read among them: nothing is settled then.
bool SettleLeftover(Run *r);

// Notes in the group's entry how this run ended, for the next write.
void Record(Run *r, GroupState *g, const char *result, std::size_t gated);

// A reset: the group's LAST and floor become reset_to, with no holes at or
// below it, and the state is written; false, with the failure noted, when it
// cannot.
bool Reset(Run *r);

#endif
