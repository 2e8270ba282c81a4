// peltrake-feed --areas FILE: every line of the list of areas (areas.h)
// gated, a few areas at a time, each by a run of this program of its own
// (peltrake-feed --from-list GROUPDIR AREADIR, listed.h), the groups of one
// area one after another; and --status --areas FILE, where they all stand,
// as one table.
#ifndef PELTRAKE_AREALIST_H
#define PELTRAKE_AREALIST_H

#include "command/feedlines.h"

// How many areas run at once, by default and at most.
const int kDefaultJobs = 4;
const int kMaxJobs = 16;

struct ListRequest {
    const char *file;   // the list, as the user wrote it
    const char *log;    // the log each run appends to, or null
    bool verbose;       // -v: every run's lines, "nothing new" ones too, shown and logged
    bool local;         // every area's messages Local
    bool tosser_mark;   // every new area gets an empty 1.msg
    int wait_seconds;   // how long each run waits for an area in use
    int jobs;           // areas at once, 1 to kMaxJobs
};

// Gates every line of the list. The lines of a run that failed, and with -v
// or a terminal every run's, go to *shown; the list's own lines go to the
// log as they come (the runs log their own). Returns the exit status: 0; 1
// when any run failed or the log could not be written; 2, the line in
// *shown and nothing run, for a bad line.
int RunList(const ListRequest &request, Lines *shown);

// The table of where every group of the list stands into its area, in
// *out; 0, 1 when an area's state cannot be read, 2 for a bad line.
int StatusList(const char *file, Lines *out);

#endif
