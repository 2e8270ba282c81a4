// What a feed run started by the list of areas does besides a feed run of
// its own (peltrake-feed --from-list GROUPDIR AREADIR): it passes over an
// area in use and names its group and area on every line; and the list
// makes an area that is not there yet.
#ifndef PELTRAKE_LISTED_H
#define PELTRAKE_LISTED_H

#include <cstdint>

#include "command/feedlines.h"
#include "feed/feedrun.h"

// The exit status of a run from the list that passed its area over (the
// area was in use): no failure.
const int kPassedOver = 3;

// The file in an area's feed directory that counts the runs of the list
// that passed it over: one line each, the time in seconds since 1970.
const char kPassedOverFile[] = "passed-over";

// Makes the area host_area when it is not there and the directory it is in
// is, with an empty 1.msg in it when tosser_mark (a tosser keeps its
// high-water mark there). True when the area is there now (made
// by another run meanwhile too); false, with the error lines in *out, when
// it cannot be made. An area that was there is left as it is.
bool ReadyArea(const char *host_area, bool tosser_mark, Lines *out);

// Runs the feed as request says and, while another run holds the area,
// again every quarter of a second for up to wait_seconds.
void FeedWaiting(const FeedRequest &request, int wait_seconds, FeedReport *report);

// Counts a run passed over in the area's feed directory, when there is one
// yet, and says so in *out; false, with the error lines, when the count
// cannot be written.
bool PassOver(const char *host_group, const char *host_area, Lines *out);

// How many runs of the list passed host_area over, and when the last did
// (0 and 0 when none is counted).
void PassedOver(const char *host_area, uint64_t *count, long long *last);

// Puts "GROUP into AREA: " before every line of *lines that does not name
// both already, so that a list's lines in one log can be told apart.
void NameLines(const char *host_group, const char *host_area, Lines *lines);

// Whether lines are a run's "nothing new" line alone, which a list logs only
// with -v.
bool NothingNew(const Lines &lines);

#endif
