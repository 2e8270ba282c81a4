// DOS paths below drive C, the names of stored messages, and the form in
// which the lines of a run print a path.
#ifndef PELTRAKE_DOSPATH_H
#define PELTRAKE_DOSPATH_H

#include <cstddef>
#include <cstdint>

// A directory argument holds at most kDirMax - 1 characters; a path is
// "c:\" + directory + "\" + a file name.
const std::size_t kDirMax = 1024;
const std::size_t kPathMax = kDirMax + 32;

// Writes the decimal digits of n at out (at most 20 bytes, no NUL); returns
// the end. The loop builds several numbers an article, and a format call
// for each shows in its cost.
char *Decimal(char *out, uint64_t n);

// The room a number's name takes: "%u.MSG" of a 64-bit number and its NUL.
const std::size_t kNumberName = 25;

// Writes "%u.MSG" of FromCounter into out (kNumberName bytes); returns out.
const char *ToString(uint64_t FromCounter, char *out);

// Writes "%u" of FromCounter into out (kNumberName bytes); returns out.
const char *ToNString(uint64_t FromCounter, char *out);

// Builds "c:\" + dir + "\" + name (name may be null) into out (kPathMax
// bytes).
void DosPath(char *out, const char *dir, const char *name);

// The name message j is printed under (DOS form, "N.MSG") into ToFile and
// the one it is written under, whose extension takes the letter case ext
// gives ("MSG" or "msg"), into HostName (kPathMax bytes each).
void MessageNames(const char *ToDirectory, uint64_t j, const char *ext, char *ToFile, char *HostName);

// How the lines of a run name the paths below two DOS directories: the DOS
// form of each, and the host path a user gave for it (null: as it is).
struct ShownDirectory {
    char dos[kPathMax];
    const char *shown;
};
struct ShownPaths {
    ShownDirectory dirs[2];
};

// Sets s so that the lines name the paths below the DOS directory
// FromDirectory (and ToDirectory) as below from_shown (to_shown) instead, a
// host path a user gave, joined by the host's separator; a null shown form
// keeps the DOS form. Both null (peltrake's run): every path as it is. The
// shown forms must outlive s.
void ShowDirectoriesAs(ShownPaths *s, const char *FromDirectory, const char *from_shown,
                       const char *ToDirectory, const char *to_shown);

// The room the shown form of a path takes.
const std::size_t kShownMax = kPathMax + 4096;

// The form of the DOS path path that the lines of a run print as s says (s
// may be null: as it is): path itself, or its shown form written into out
// (kShownMax bytes).
const char *Shown(const ShownPaths *s, const char *path, char *out);

#endif
