// The list of areas that "peltrake-feed --areas FILE" gates: one area a
// line, each one or more groups (news group names, looked up below the
// spool, or directories), then the area's directory, then its options.
//
//   spool /var/spool/news/articles         # names below here, dots as separators
//   alt.bbs.misc  /srv/fido/altbbs  local
//   alt.test.one alt.test.two  /srv/fido/tests  tosser-mark
//
// "#" begins a comment (at a word's start); blank lines are allowed. A word
// with a path separator in it is a directory, any other a group name or an
// option; the last directory of a line is its area, the words after it its
// options. A spool line holds for the lines after it, up to the next.
#ifndef PELTRAKE_AREAS_H
#define PELTRAKE_AREAS_H

#include <string>
#include <vector>

// One group of a line.
struct AreaGroup {
    std::string written;  // as the line has it: a name, or a directory
    std::string dir;      // its directory: the spool's below it for a name
    std::string parent;   // the directory it appears in when the news server makes it
};

// One line of areas.
struct AreaEntry {
    int line;                      // its number in the file, from 1
    std::vector<AreaGroup> groups;  // gated one after another, in this order
    std::string area;              // the area's directory, as written
    bool local = false;            // the messages carry the Local attribute
    bool tosser_mark = false;      // a new area gets an empty 1.msg, the tosser's mark
};

// A bad line: its number, and why.
struct AreaError {
    int line = 0;
    std::string why;
};

// How two paths are told apart: the resolved absolute form of a path (one
// that does not exist yet too), by which two names of one directory compare
// equal.
typedef std::string (*AreaResolver)(const std::string &path);

// Reads the list text into *areas, with separator as the host's path
// separator (a name's dots become it) and resolve to compare paths; false,
// with the first bad line in *error, when a line cannot be taken: a word
// that is neither a name nor an option, no area, no group, an unknown
// option, a name before any spool line, a group twice in one line, or an
// area already on an earlier line, under any name.
bool ParseAreas(const std::string &text, char separator, AreaResolver resolve, std::vector<AreaEntry> *areas,
                AreaError *error);

#endif
