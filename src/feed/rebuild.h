// A rebuild: what the area already holds of a group, learnt by content, so
// that the feed gates only the rest. For a damaged or lost state, and for an
// area a sysop gated into by hand before feeding it.
#ifndef PELTRAKE_REBUILD_H
#define PELTRAKE_REBUILD_H

#include "feed/runrecords.h"

// Rebuilds the group's entry: every article of the group whose message is
// in the area (by its print, each message standing for one article) or whose
// identity is in the history counts as gated and joins the history; every
// other number up to the highest listed stays a hole, for the next run. The
// other groups' entries stay. False, with the failure noted, when the area,
// the group, an article or a message cannot be read, or the state cannot be
// written.
bool Rebuild(Run *r);

#endif
