// What the gateway needs of its host: directory search, files, the clock.
// Every path handed in is a DOS path beginning "c:\"; the host file decides
// where drive C lives. Handles are small non-negative integers; -1 is none.
#ifndef PELTRAKE_PLATFORM_H
#define PELTRAKE_PLATFORM_H

#include <cstddef>

// The DOS directory-search record. ff_reserved keeps the host's search state
// between FindFirst and FindNext; only ff_name is read by the program. The
// name field holds a whole host name, not only an 8.3 one.
struct ffblk {
    char ff_reserved[21];
    char ff_attrib;
    unsigned short ff_ftime;
    unsigned short ff_fdate;
    long ff_fsize;
    char ff_name[256];
};

enum { kFound = 0, kNoMore = -1, kSearchFailed = -2 };

// Starts a search of directory dir for ordinary, not hidden files matching
// pattern ("*.MSG": extension MSG in any case; "*.": no extension). Returns
// kFound and fills ff_name, kNoMore leaving ff_name as it was, or
// kSearchFailed when dir cannot be read.
int FindFirst(const char *dir, const char *pattern, struct ffblk *blk);

// Continues the search FindFirst started; results as FindFirst. The search
// is closed once it returns anything but kFound.
int FindNext(struct ffblk *blk);

// Takes an exclusive lock on directory dir, held until the process ends.
// Returns 0 when held, 1 when another process holds it, -1 when dir cannot be
// opened as a directory.
int LockDirectory(const char *dir);

// Opens path for reading when it is a regular file (a link counts as what it
// points to), without blocking. Returns a handle and its size in *size, or -1.
int OpenRead(const char *path, long long *size);

// Reads up to n bytes. Returns the count, 0 at end of file, -1 on error.
long ReadFile(int handle, void *buf, std::size_t n);

// Creates a new, empty working file for directory dir: unnamed where the
// host can, otherwise under a hidden name that no search counts. Returns a
// handle, or -1.
int CreateTemp(const char *dir);

// Writes all n bytes. Returns false when any could not be written.
bool WriteFile(int handle, const void *buf, std::size_t n);

// Closes a handle. Returns false when the close reports an error.
bool CloseFile(int handle);

// Gives the working file handle of dir the name path (in dir) and closes
// it. When replace is false an existing file at path is never overwritten (a
// symbolic link there is replaced, not followed). Returns false, with the
// working file removed and nothing at path changed, when it cannot.
bool PublishTemp(int handle, const char *dir, const char *path, bool replace);

// Closes the working file handle of dir and removes it.
void DiscardTemp(int handle, const char *dir);

// Writes everything created in dir's file system so far to stable storage.
// Returns false when that fails.
bool SyncDirectory(const char *dir);

// Local calendar time: year (e.g. 2026), month 1-12, day 1-31, hour 0-23.
struct DosTime {
    int year, month, day, hour, minute, second;
};

// Reads the time zone from TZ again (the host's zone when TZ is unset).
void SetTimeZone();

// The current time in seconds since 1970.
long long ClockSeconds();

// Converts seconds since 1970 to local calendar time in the zone last set.
void LocalTime(long long seconds, DosTime *t);

#endif
