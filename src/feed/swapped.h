// Whether a feed's operands look swapped: a group's directory that looks
// like a message area, or an area that looks like a news group's directory.
#ifndef PELTRAKE_SWAPPED_H
#define PELTRAKE_SWAPPED_H

enum Swapped {
    kNotSwapped,
    kGroupHoldsFeedState,  // the group's directory holds .peltrake-feed, as an area does
    kGroupHoldsMessages,   // it holds stored messages (N.MSG)
    kAreaHoldsNumbers,     // the area holds files, every one named by a number only
};

// Looks at the host directories host_group and host_area, in that order,
// before the feed makes anything; one that cannot be listed looks like
// neither.
Swapped LooksSwapped(const char *host_group, const char *host_area);

#endif
