// Choosing what a run takes from its group: listing it, the quiet rule,
// and the holes a run leaves (rules 1 and 2 of feedrun.h).
#ifndef PELTRAKE_CHOOSE_H
#define PELTRAKE_CHOOSE_H

#include <vector>

#include "feed/feedstate.h"
#include "feed/runrecords.h"

// Lists the regular files of directory dir named by numbers, ascending,
// with their data times and sizes; false, *f saying why, when it cannot be
// listed.
bool ListGroup(const char *dir, std::vector<Seen> *out, HostFailure *f);

// Lists the group and chooses what to take (rules 1 and 2 of feedrun.h);
// false, with the failure noted, when the group cannot be listed.
bool Choose(Run *r, const GroupState *g, Choice *c);

#endif
