// What the gateway needs of its host: directory search, files, the clock.
// Every path handed in is a DOS path beginning "c:\"; the host file decides
// where drive C lives. Handles are small non-negative integers; -1 is none.
// One host file implements this for each kind of host, and the build picks
// it: linux.cpp for Linux.
#ifndef PELTRAKE_PLATFORM_H
#define PELTRAKE_PLATFORM_H

#include <cstddef>

// The DOS directory-search record. ff_reserved keeps the host's search state
// between FindFirst and FindNext; the program reads ff_name and ff_attrib.
// The name field holds a whole host name, not only an 8.3 one.
// Start condition: a record is all zero before its first FindFirst (a
// global one is); after that FindFirst may be called on it again at any
// time, and closes whatever search the record still holds.
struct ffblk {
    char ff_reserved[21];
    char ff_attrib;
    unsigned short ff_ftime;
    unsigned short ff_fdate;
    long ff_fsize;
    char ff_name[256];
};

enum { kFound = 0, kNoMore = -1, kSearchFailed = -2 };

// ff_attrib of an entry: DOS's attribute 0, a regular file (a link counts as
// what it points to), or anything else (directory, device, FIFO, a dangling
// link, an entry the host marks hidden or system).
enum { kOrdinaryFile = 0, kOtherEntry = 1 };

// Starts a listing of directory dir: every entry the host lists, in its
// order, unfiltered by name; which ones count is for the caller to decide.
// Returns kFound and fills ff_name and ff_attrib, kNoMore leaving the record's
// name and attribute as they were, or kSearchFailed when dir cannot be read.
int FindFirst(const char *dir, struct ffblk *blk);

// Continues the listing FindFirst started; results as FindFirst. The search
// is closed once it returns anything but kFound.
int FindNext(struct ffblk *blk);

// Locks the message area dir for this run, held until the process ends, so
// that no other run works on it meanwhile (the host chooses how). Returns 0
// when held, 1 when another run holds it, -1 when dir cannot be opened as a
// directory.
int LockDirectory(const char *dir);

// Opens path for reading when it is a regular file (a link counts as what it
// points to), without blocking. Returns a handle and its size in *size, or -1.
int OpenRead(const char *path, long long *size);

// Reads up to n bytes. Returns the count, 0 at end of file, -1 on error.
long ReadFile(int handle, void *buf, std::size_t n);

// A working file: the handle its bytes are written through with WriteFile,
// and how the host made it (its own value, read back when the file is
// published or discarded).
struct TempFile {
    int handle;
    int mode;
};

// Creates a new, empty working file for directory dir: unnamed where the
// host can, otherwise under a hidden name that no census counts. One working
// file per directory at a time: publish or discard it before creating the
// next. Returns false when it cannot be created.
bool CreateTemp(const char *dir, TempFile *temp);

// Writes all n bytes. Returns false when any could not be written.
bool WriteFile(int handle, const void *buf, std::size_t n);

// Closes a handle. Returns false when the close reports an error.
bool CloseFile(int handle);

// Gives the working file temp of dir the name path (in dir) and closes it.
// When replace is false an existing file at path is never overwritten (a
// symbolic link there is replaced, not followed). Returns false, with the
// working file removed and nothing at path changed, when it cannot.
bool PublishTemp(TempFile temp, const char *dir, const char *path, bool replace);

// Closes the working file temp of dir and removes it.
void DiscardTemp(TempFile temp, const char *dir);

// After true, every file published in dir so far is on stable storage under
// its name. Hosts differ in how: one flush of dir's whole file system, or
// each file flushed as it is published and then dir itself. Returns false
// when that cannot be made sure of.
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

// Lets a write to a pipe whose reader has gone fail with an error instead of
// ending the process; hosts without such a signal have nothing to do.
void IgnoreBrokenPipe();

// Standard output, through the C library's buffer. WriteStandardOutput
// writes n bytes, FlushStandardOutput hands on what is buffered, and
// CloseStandardOutput does that and closes it. Each returns false when some
// text could not be handed on; the reason is kept as for the calls above.
bool WriteStandardOutput(const char *text, std::size_t n);
bool FlushStandardOutput();
bool CloseStandardOutput();

// Writes one line to standard error: "PROGRAM: HOSTPATH: REASON", where
// HOSTPATH is the host path of the DOS path path ("standard output" when
// path is null) and REASON the system's message for the last call declared
// here that failed. When drive C itself cannot be reached the line names it
// instead: "PROGRAM: HOSTROOT (drive C): REASON". Each failure is told once:
// writes nothing when no call has failed since the last such line.
void PrintReason(const char *program, const char *path);

// Test hook: with PELTRAKE_TEST_NAMED_WORKING_FILES set to 1 in the
// environment, a host that makes unnamed working files makes named ones
// instead, the way it takes on file systems that cannot make unnamed ones,
// so that tests can run that way anywhere. Nothing else reads it.

#endif
