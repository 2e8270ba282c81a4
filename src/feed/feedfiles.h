// The files a feed keeps in AREA/.peltrake-feed/ (feedstate.h): their
// paths, reading them whole, replacing them whole, the batch directory;
// and how a run notes the failure it ends with. Where a call here that is
// not handed the run fails, *f says why; one handed the run keeps that as
// the run's failure.
#ifndef PELTRAKE_FEEDFILES_H
#define PELTRAKE_FEEDFILES_H

#include <string>
#include <vector>

#include "feed/runrecords.h"

// Notes how the run failed, with the DOS path whose host call failed, if
// one did (what it said is the run's failure, which the report gets at the
// run's end).
void Fail(Run *r, FeedFailure f, const char *dos_path);

// Likewise, with the host path whose call failed.
void FailHost(Run *r, FeedFailure f, const std::string &host_path);

// A file of the feed's directory ("" for the directory itself) could not
// be written.
void FileFailed(Run *r, const char *name);

// Makes the drives the run reads through (the group's directory as D:, the
// area's parent as C:) and the paths of *p; false when a path does not
// resolve or does not fit.
bool MakePaths(const FeedRequest &req, Paths *p, HostFailure *f);

// Reads the whole file path into text, a chunk at a time; false when it
// cannot.
bool ReadWhole(const char *path, std::string *text, HostFailure *f);

// Replaces path (in the feed's directory dir) whole by text, on stable
// storage; false when it cannot.
bool WriteWhole(const char *dir, const char *path, const std::string &text, HostFailure *f);

// Writes text into a working file of dir, flushed, and names it path
// (replacing a file there when replace), the name not flushed; false, with
// nothing left of it, when that fails.
bool WriteNamed(const char *dir, const char *path, const std::string &text, bool replace, HostFailure *f);

// Appends text to the file path, on stable storage; false when it cannot.
bool AppendWhole(const char *path, const std::string &text, HostFailure *f);

// Replaces the state whole by the run's, and its copy, on stable storage;
// false, with the failure noted, when it cannot.
bool WriteState(Run *r);

// Reads the state file path into *s; false when it cannot be read or is
// not a state.
bool ReadStateFile(const char *path, FeedState *s, HostFailure *f);

// The names of dir's entries that count for pattern; false when it cannot
// be listed.
bool ListCounted(const char *dir, const char *pattern, std::vector<std::string> *names, HostFailure *f);

// Removes every article from the batch directory; false when it cannot be
// listed or an article is left.
bool ClearBatch(const Paths &p, HostFailure *f);

// 1 when the area holds a message that is not empty (an empty 1.msg put
// there for tossers does not count), 0 when not, -1 when it cannot be read.
int HoldsMessages(const Paths &p, HostFailure *f);

// Makes the feed's directory whole or not at all: built under a working
// name (what a killed run left there cleared first), holding an empty
// state, history and batch, then renamed. A directory there
// without its state is then never the trace of a first feed. False, with
// the failure noted, when it cannot be made.
bool MakeFeedDirectory(Run *r);

// The same, built under the working name working (a name of the area's, its
// leftovers cleared first).
bool BuildFeedDirectory(Run *r, const char *working);

// Reads the state; *absent is set when the feed's directory is not there.
// A state of an older form gets its history file. False, with the failure
// noted, when it cannot be read, but for a reset or a rebuild, which go on
// from the state's copy (or from none).
bool ReadState(Run *r, bool *absent);

#endif
