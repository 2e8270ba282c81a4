/*
 * Turns the text of an area list into entries, each an area directory with the groups gated into
 * it, and stops at the first bad line with its number and a reason. A spool line sets the
 * directory for the group names on later lines; any other line is cut at its last path into
 * groups, area and options. One Reading carries the spool and the areas met so far from line to
 * line, so the order of lines matters. Directories are compared in the form the caller's resolver
 * gives.
 */
#include "command/areas.h"

#include <cstddef>

namespace {

// The carriage return counts as a blank, so a list with CR LF line ends reads the same.
const char kBlanks[] = " \t\r";

// The words of a line, up to a comment.
std::vector<std::string> Words(const std::string &line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    for (;;) {
        at = line.find_first_not_of(kBlanks, at);
        // "#" opens a comment only where a word would begin: "a#b" stays one word.
        if (at == std::string::npos || line[at] == '#') break;
        std::size_t end = line.find_first_of(kBlanks, at);
        if (end == std::string::npos) end = line.size();
        words.push_back(line.substr(at, end - at));
        at = end;
    }
    return words;
}

bool IsSeparator(char c, char separator) { return c == '/' || c == separator; }

// The separator alone decides, without a look at the disk: "./msgs" is a path, a bare "msgs" is
// not.
bool IsPath(const std::string &word, char separator) {
    for (char c : word) {
        if (IsSeparator(c, separator)) return true;
    }
    return false;
}

// A news group's name: words of letters, digits, "+", "-" and "_",
// joined by single dots.
bool IsGroupName(const std::string &word) {
    // True at the start and just after a dot, so a leading, doubled or trailing dot and an empty
    // word are all refused.
    bool empty_part = true;
    for (char c : word) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                     c == '-' || c == '_';
        if (c == '.' && empty_part) return false;
        if (c != '.' && !plain) return false;
        empty_part = c == '.';
    }
    return !empty_part;
}

// path without the separators it ends in (a root keeps its own).
std::string Trimmed(const std::string &path, char separator) {
    // Stops at one character, which keeps "/", and before a separator that follows a colon: "C:/"
    // cut to "C:" would mean the drive's current directory.
    std::size_t n = path.size();
    while (n > 1 && IsSeparator(path[n - 1], separator) && path[n - 2] != ':') --n;
    return path.substr(0, n);
}

// The directory path is in, as written: "." for a bare name.
std::string ParentOf(const std::string &path, char separator) {
    // "/news/comp/" becomes "/news/comp", is cut after its last separator to "/news/", and gives
    // "/news"; "/news" gives "/".
    std::string p = Trimmed(path, separator);
    std::size_t at = p.size();
    while (at > 0 && !IsSeparator(p[at - 1], separator)) --at;
    if (at == 0) return ".";
    std::string parent = p.substr(0, at);
    return Trimmed(parent, separator);
}

// The directory of group name below spool: its dots as separators.
std::string NamedDir(const std::string &spool, const std::string &name, char separator) {
    // spool must not be empty, since back() is taken of it; TakeGroups checks that first. "/news"
    // and "comp.lang.c" give "/news/comp/lang/c".
    std::string dir = Trimmed(spool, separator);
    if (!IsSeparator(dir.back(), separator)) dir += separator;
    for (char c : name) dir += c == '.' ? separator : c;
    return dir;
}

// What reading the list keeps from line to line.
struct Reading {
    char separator;
    AreaResolver resolve;
    std::string spool;        // empty before any spool line
    // Runs parallel to the list of entries: TakeArea appends to both together, and only once the
    // whole line is accepted.
    std::vector<std::string> resolved_areas;  // of the entries so far, in order
};

bool Refuse(int line, const std::string &why, AreaError *error) {
    error->line = line;
    error->why = why;
    return false;
}

// Takes the words after the area as its options.
bool TakeOptions(const std::vector<std::string> &words, std::size_t from, AreaEntry *e, AreaError *error) {
    for (std::size_t k = from; k < words.size(); ++k) {
        if (words[k] == "local") {
            e->local = true;
        } else if (words[k] == "tosser-mark") {
            e->tosser_mark = true;
        } else {
            return Refuse(e->line, "unknown option " + words[k] + " (local, tosser-mark)", error);
        }
    }
    return true;
}

// Takes the words before the area as its groups, each once.
bool TakeGroups(const std::vector<std::string> &words, std::size_t area_at, const Reading &r, AreaEntry *e,
                AreaError *error) {
    // Same index as e->groups, which starts empty, so a match at j finds the earlier group as it
    // was written.
    std::vector<std::string> resolved;
    std::string area = r.resolve(e->area);
    for (std::size_t k = 0; k < area_at; ++k) {
        const std::string &w = words[k];
        AreaGroup g{w, w, ""};
        if (IsPath(w, r.separator)) {
            g.parent = ParentOf(w, r.separator);
        } else if (!IsGroupName(w)) {
            return Refuse(e->line, w + " is neither a news group's name nor a directory", error);
        } else if (r.spool.empty()) {
            return Refuse(e->line, "the group name " + w + " needs a spool line before it", error);
        } else {
            g.dir = NamedDir(r.spool, w, r.separator);
            // The parent is the spool, not the directory just above: for comp.lang.c, comp/lang
            // may itself not exist before the first article.
            g.parent = Trimmed(r.spool, r.separator);
        }
        std::string full = r.resolve(g.dir);
        if (full == area) return Refuse(e->line, "the group " + w + " is the area itself", error);
        for (std::size_t j = 0; j < resolved.size(); ++j) {
            if (resolved[j] != full) continue;
            const std::string &before = e->groups[j].written;
            return Refuse(e->line,
                          before == w ? "the group " + w + " is twice in this line"
                                      : "the groups " + before + " and " + w + " are one directory",
                          error);
        }
        resolved.push_back(full);
        e->groups.push_back(g);
    }
    return true;
}

// Reads one line of areas (words, at least one) into *areas.
bool TakeArea(const std::vector<std::string> &words, int line, Reading *r, std::vector<AreaEntry> *areas,
              AreaError *error) {
    std::size_t area_at = words.size();
    // Searched from the end, because groups may be paths too: in "comp.lang.c /news/x /msgs/c
    // local" the area is word 2, words 0 and 1 are groups and word 3 is an option.
    for (std::size_t k = words.size(); k-- > 0;) {
        if (IsPath(words[k], r->separator)) {
            area_at = k;
            break;
        }
    }
    if (area_at == words.size()) {
        return Refuse(line, "no area: a line is one or more groups, then the area's directory, then its options",
                      error);
    }
    if (area_at == 0) return Refuse(line, "no group before the area " + words[0], error);
    AreaEntry e;
    e.line = line;
    e.area = words[area_at];
    std::string full = r->resolve(e.area);
    for (std::size_t k = 0; k < areas->size(); ++k) {
        // Compared resolved, so two spellings of one directory are caught; the message then shows
        // both spellings.
        if (r->resolved_areas[k] != full) continue;
        const AreaEntry &before = (*areas)[k];
        std::string where = "line " + std::to_string(before.line);
        return Refuse(line,
                      before.area == e.area ? "the area " + e.area + " is on " + where + " already"
                                            : "the area " + e.area + " is " + before.area + ", on " + where,
                      error);
    }
    if (!TakeOptions(words, area_at + 1, &e, error) || !TakeGroups(words, area_at, *r, &e, error)) return false;
    areas->push_back(e);
    r->resolved_areas.push_back(full);
    return true;
}

}  // namespace

bool ParseAreas(const std::string &text, char separator, AreaResolver resolve, std::vector<AreaEntry> *areas,
                AreaError *error) {
    Reading r{separator, resolve, "", {}};
    areas->clear();
    int line = 0;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::vector<std::string> words = Words(text.substr(at, end - at));
        at = end + 1;
        // Counted before blank and comment lines are skipped, so the number in an error is the
        // line's place in the file, from 1.
        ++line;
        if (words.empty()) continue;
        // Only as the first word is "spool" special. A later spool line replaces the earlier one
        // for the lines below it; entries already read keep their directories.
        if (words[0] == "spool") {
            if (words.size() != 2) return Refuse(line, "a spool line names one directory", error);
            r.spool = words[1];
            continue;
        }
        if (!TakeArea(words, line, &r, areas, error)) return false;
    }
    return true;
}
