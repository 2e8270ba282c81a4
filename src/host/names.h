// Which entries of a listing count as files: the one rule every listing of
// the program follows (the census's, the feed's).
#ifndef PELTRAKE_NAMES_H
#define PELTRAKE_NAMES_H

struct ffblk;

// Whether a listed entry is a file that counts: an ordinary file
// (ff_attrib kOrdinaryFile) whose name does not begin with ".", as the
// feed's directory and the working files do, which are never counted.
bool ListedFile(const struct ffblk &entry);

#endif
