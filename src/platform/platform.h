// What the program needs of its host: directory search, files, the clock,
// standard output. One host file implements it for each kind of host, and
// the build picks it: linux.cpp for Linux, windows.cpp for Windows (a test
// links its own, tests/testhost/). A host only calls its system: what the
// program decides about drives, working files' names and failures is above
// this, in src/host/, once for every host.
//
// Paths are host paths in UTF-8. Those named host_* are as the user gives
// them (absolute, or relative to the current directory), read as the host's
// own programs read them. All others the program made from the root of a
// drive (src/host/drivemap.h), and the host takes them literally: on
// Windows "." and ".." are taken back by name, and no name is a device. The
// calls on such paths are named Host... (src/host/files.h makes each of
// them by DOS path, under the name without Host). Handles are small
// non-negative integers; -1 is none. Every call here that can fail takes a
// HostFailure *f last: when the call fails it fills *f with what failed and
// why (f may be null where the caller has no use for it), and leaves it
// alone otherwise.
#ifndef PELTRAKE_PLATFORM_H
#define PELTRAKE_PLATFORM_H

#include <cstddef>
#include <ctime>

// What a failed call says: kSystemFailure with the system's message in text
// (the C library's where the host's error has an errno value, as on Linux),
// or one of the refusals of HostOpenRead and HostFindFirst, whose words are
// the program's own (src/host/reason.h). kNoFailure: nothing failed.
enum { kNoFailure = 0, kSystemFailure = 1, kNotRegularFailure = 2, kForeignLinkFailure = 3 };
struct HostFailure {
    int kind;
    char text[1024];
};

// The DOS directory-search record. ff_reserved keeps the host's search
// state between HostFindFirst and FindNext; the program reads ff_name and
// ff_attrib, and with kListData ff_fsize and ff_mtime_ns. The name field
// holds a whole host name, not only an 8.3 one.
// Start condition: a record is all zero before its first HostFindFirst;
// after that HostFindFirst may be called on it again at any time, and
// closes whatever search the record still holds.
struct ffblk {
    char ff_reserved[21];
    char ff_attrib;
    long long ff_fsize;     // bytes
    long long ff_mtime_ns;  // when its data was last written, ns since 1970
    char ff_name[256];
};

enum { kFound = 0, kNoMore = -1, kSearchFailed = -2 };

// ff_attrib of an entry: DOS's attribute 0, a regular file (a link counts as
// what it points to), or anything else (directory, device, FIFO, a dangling
// link, an entry the host marks hidden or system).
enum { kOrdinaryFile = 0, kOtherEntry = 1 };

// What a listing tells of each entry: its name and kind only, or besides
// the size and data time of a regular file, with a link that HostOpenRead
// would refuse (see there) taken for another entry, as it is no file to be
// read. Only kListData looks at each file (one more call per entry).
enum { kListKinds = 0, kListData = 1 };

// Starts a listing of directory dir: every entry the host lists, in its
// order, unfiltered by name; which ones count is for the caller to decide
// (src/host/names.h). Returns kFound and fills the record as want says,
// kNoMore leaving the record's name and attribute as they were, or
// kSearchFailed when dir cannot be read.
int HostFindFirst(const char *dir, struct ffblk *blk, int want, HostFailure *f);

// Continues the listing HostFindFirst started; results as there. The
// search is closed once it returns anything but kFound.
int FindNext(struct ffblk *blk, HostFailure *f);

// Locks the message area dir for this run, held until the process ends, so
// that no other run works on it meanwhile (the host chooses how). Returns 0
// when held, 1 when another run holds it, -1 when dir cannot be opened as a
// directory.
int HostLockDirectory(const char *dir, HostFailure *f);

// Opens path for reading when it is a regular file, without blocking. A
// symbolic link counts as what it points to only where that is a file owned
// by the owner of the directory that holds the link (a host without such
// owners follows links as they are); any other link is refused, with its
// reason in f. Returns a handle and its size in *size, or -1.
int HostOpenRead(const char *path, long long *size, HostFailure *f);

// Reads up to n bytes. Returns the count, 0 at end of file, -1 on error.
long ReadFile(int handle, void *buf, std::size_t n, HostFailure *f);

// Lets the process hold n handles open at once where the host allows it
// (raising the soft limit towards the hard one). Returns how many it may
// hold, at most n. A lock HostLockDirectory holds is kept on the highest of
// them where the host lets a killed process's lock go sooner that way.
int RaiseHandleLimit(int n);

// What a host that names working files by rename counts of a batch that
// HostReadyTemps readied, until each of its files is named or removed: the
// caller's record, all zero before, which must outlive the batch.
struct TempBatch {
    int left;       // readied, not yet named or removed
    int unflushed;  // of those, named since the names were last flushed
};

// A working file: the handle its bytes are written through with WriteFile,
// how the host made it (its own value, read back when the file is published
// or discarded), whether it has a name in its directory (which a killed run
// leaves behind), and the batch HostReadyTemps counts it in (null: none).
struct TempFile {
    int handle;
    int mode;
    bool named;
    TempBatch *batch;
};

// The names a working file takes in its directory, as the program gives
// them (src/host/working.h): staging, the name one is made under, and a file
// that replaces another staged at; a named one's own name once it is made:
// own_head, its handle's number in decimal, own_tail.
struct WorkingNames {
    const char *staging;
    const char *own_head;
    const char *own_tail;
};

// Creates a new, empty working file for directory dir, named as names says:
// unnamed where the host can, otherwise under its own name. Several may be
// open at once (as many as RaiseHandleLimit allows). Returns false when it
// cannot be created.
bool HostCreateTemp(const char *dir, const WorkingNames &names, TempFile *temp, HostFailure *f);

// Writes all n bytes. Returns false when any could not be written.
bool WriteFile(int handle, const void *buf, std::size_t n, HostFailure *f);

// Closes a handle. Returns false when the close reports an error.
bool CloseFile(int handle, HostFailure *f);

// Gives the working file temp of dir (made with names) the name path (in
// dir) and closes it. When replace is false an existing file at path is
// never overwritten (a symbolic link there is replaced, not followed).
// Returns false, with the working file removed and nothing at path changed,
// when it cannot.
bool HostPublishTemp(TempFile temp, const char *dir, const WorkingNames &names, const char *path, bool replace,
                     HostFailure *f);

// Whether HostPublishTemp without replace could give a file the name path:
// true when nothing holds it (or it cannot be looked at: the naming then
// meets the same obstacle) or a symbolic link does, which would be
// replaced; false, with "File exists" as the reason, when anything
// else holds it, in whatever letter case the host takes for the same name.
bool HostNameFree(const char *path, HostFailure *f);

// Closes the working file temp of dir (made with names) and removes it.
void HostDiscardTemp(TempFile temp, const char *dir, const WorkingNames &names);

// Puts the data written so far to every open working file of dir on stable
// storage, so that a name HostPublishTemp gives one afterwards never
// outlasts a power loss without its data. (A host may flush each working
// file as it is published instead.) named: the program made named working
// files in this run, which may ask for more of a file system on which the
// host makes them (FAT's flush of itself leaves the disk's cache). Returns
// false when that fails.
bool HostSyncTemps(const char *dir, bool named, HostFailure *f);

// Readies the working files temp[0..n) of dir, after HostSyncTemps, to be
// named in that order by HostPublishTemp or removed by HostDiscardTemp,
// each exactly once, counted in *batch (which each is told of).
// A host that names working files by rename closes them all here and then
// flushes the names every few hundred and after the last, so that no name
// reaches the disk before its file's size does. Returns false when a close
// fails (the files are still for HostDiscardTemp then).
bool HostReadyTemps(const char *dir, TempFile *temp, int n, TempBatch *batch, HostFailure *f);

// After true, every file published in dir so far is on stable storage under
// its name. Hosts differ in how: one flush of dir's whole file system, or
// each file flushed as it is published and then dir itself (named as for
// HostSyncTemps). Returns false when that cannot be made sure of.
bool HostSyncDirectory(const char *dir, bool named, HostFailure *f);

// Reads the time zone from TZ again (the host's zone when TZ is unset).
void SetTimeZone();

// The current time in seconds since 1970.
long long ClockSeconds();

// The current time in nanoseconds since 1970, as finely as the host tells.
long long ClockNanoseconds();

// Waits for about ms milliseconds (less when a stop signal comes).
void Pause(int ms);

// Converts seconds since 1970 to the C library's calendar record in the
// local zone last set, and that zone's offset then (minutes east of UTC).
// False when the host cannot convert it (*tm is then unspecified).
bool LocalCalendar(long long seconds, std::tm *tm, int *utc_offset, HostFailure *f);

// Lets a write to a pipe whose reader has gone fail with an error instead of
// ending the process; hosts without such a signal have nothing to do.
void IgnoreBrokenPipe();

// Standard output, through the C library's buffer. WriteStandardOutput
// writes n bytes, FlushStandardOutput hands on what is buffered, and
// CloseStandardOutput does that and closes it. Each returns false when some
// text could not be handed on.
bool WriteStandardOutput(const char *text, std::size_t n, HostFailure *f);
bool FlushStandardOutput(HostFailure *f);
bool CloseStandardOutput(HostFailure *f);

// Whether the directory dir (a drive's root) is there and a directory, a
// link followed; *f says why not.
bool HostDirectoryReached(const char *dir, HostFailure *f);

// path as a user of the host writes it, as the host takes it, into out (n
// bytes); false when it does not fit or is no path of this host.
bool HostShownPath(const char *path, char *out, std::size_t n);

// The directory drive C is where PELTRAKE_DRIVE_C does not say: the root
// of the host's file system ("/", or the real "C:\").
const char *DefaultDriveC();

// How the host keeps host_dir as a drive's root, into out (n bytes): on
// Windows its absolute form, on Linux as it is given. False, *f saying
// why, when it cannot be a path of this host or does not fit.
bool DriveRootPath(const char *host_dir, char *out, std::size_t n, HostFailure *f);

// Fills *f with the host's own words for a path the program could not
// make: kPathTooLong, or kNoSuchDrive (a DOS drive that is none).
enum { kPathTooLong = 0, kNoSuchDrive = 1 };
void PathRefused(int why, HostFailure *f);

// Writes n bytes to standard error as they are.
void WriteStandardError(const char *text, std::size_t n);

// Test hook: with PELTRAKE_TEST_NAMED_WORKING_FILES set to 1 in the
// environment, a host that makes unnamed working files makes named ones
// instead, the way it takes on file systems that cannot make unnamed ones,
// so that tests can run that way anywhere. Nothing else reads it.

// Room for a host path written out as text: 4096 units of the host's own
// paths (UTF-16 on Windows), up to three bytes each in UTF-8.
const std::size_t kHostPathText = 4096 * 3;

// The resolved absolute form of host_path into out (n bytes); false when it
// cannot be resolved or does not fit.
bool HostFullPath(const char *host_path, char *out, std::size_t n, HostFailure *f);

// The directory a command-line argument names below drive C, as the DOS
// paths (src/host/drivemap.h) take it: on Windows a leading "C:" (either
// case), with the "\" or "/" after it, is dropped, so that C:\NEWS is NEWS;
// on Linux, where "c:" is a name like any other, the argument as it is.
// Nothing is looked at.
const char *OnDriveC(const char *arg);

// Whether host_path is absolute as HostFullPath writes one ("/..." on
// Linux; "X:\..." or "\\server\..." on Windows). Nothing is looked at.
bool IsAbsoluteHostPath(const char *host_path);

// Reads up to n bytes at offset, wherever ReadFile has left the handle
// (whose position it may move: a reader takes one or the other). Returns
// the count, 0 past the end, -1 on error.
long ReadAt(int handle, long long offset, void *buf, std::size_t n, HostFailure *f);

enum { kLinked = 0, kCannotLink = 1, kLinkFailed = -1 };

// Makes path a new name of the file from (a symbolic link there stands for
// what it points to, where HostOpenRead would follow it; else kLinkFailed).
// kCannotLink when the file systems do not allow it (different file
// systems, no hard links), so that the caller copies instead; kLinkFailed
// when the source is gone or path cannot be made.
int HostLinkFile(const char *from, const char *path, HostFailure *f);

// Writes the data of an open file to stable storage. False when that fails.
bool FlushFile(int handle, HostFailure *f);

// Opens the existing file path for appending (every write goes to its
// end). A handle, or -1.
int HostOpenAppend(const char *path, HostFailure *f);

// Puts the names made and removed in directory dir so far on stable storage,
// and nothing else (the data of its files is for FlushFile). False when that
// fails.
bool HostSyncNames(const char *dir, HostFailure *f);

// Removes the file path. True when it is gone, also when it was not there.
bool HostRemoveFile(const char *path, HostFailure *f);

enum { kAbsent = 0, kIsFile = 1, kIsDirectory = 2, kIsOther = 3, kKindUnknown = -1 };

// What path is: absent, a regular file, a directory, something else (a
// symbolic link among them), or unknown (it cannot be examined).
int HostPathKind(const char *path, HostFailure *f);

// Creates directory path. True when made, false otherwise (also when it
// exists).
bool HostMakeDirectory(const char *path, HostFailure *f);

// Removes the empty directory path. True when it is gone, also when it was
// not there.
bool HostRemoveDirectory(const char *path, HostFailure *f);

// Renames from to to (both on one file system), replacing a file
// or empty directory there. False when it cannot.
bool HostRenameFile(const char *from, const char *to, HostFailure *f);

// Whether host_dir is a directory that can be listed.
bool IsHostDirectory(const char *host_dir, HostFailure *f);

// Opens the host file host_path for appending, creating it. A handle, or -1.
int OpenHostAppend(const char *host_path, HostFailure *f);

// From now on SIGTERM and SIGINT (or the host's like) only set the flag that
// StopRequested reads.
void CatchStopSignals();

// Whether a stop signal has arrived since CatchStopSignals.
bool StopRequested();

// Whether standard output is a terminal (a console), not a file or a pipe.
bool OutputIsTerminal();

// Whether the host's file names differ by letter case ("1.msg" and "1.MSG"
// two files), as readers of the host's own kind expect.
bool NamesCaseSensitive();

// How a line of a text file the user reads ends on this host: "\n", or
// "\r\n".
const char *TextLineEnd();

// The separator of the host's paths as written: '/', or '\\'.
char PathSeparator();

// When host_path belongs to another user than the one running: true, with
// the owner's name (or number) in owner and the running user's in me (n
// bytes each). False when it is the running user's or the host cannot tell.
bool OwnedByOther(const char *host_path, char *owner, char *me, std::size_t n);

// What the list of areas needs besides: the list read, areas made, the
// program run again for each of its lines.

// Opens the existing host file host_path (not a directory) for reading with
// ReadFile. A handle, or -1.
int OpenHostRead(const char *host_path, HostFailure *f);

// What host_path is, a symbolic link counting as what it leads to: kAbsent,
// kIsFile, kIsDirectory, kIsOther, or kKindUnknown when it cannot be
// examined (*f says why).
int KindOfHostPath(const char *host_path, HostFailure *f);

// Creates the directory host_path. True when made; false otherwise (also
// when something is there).
bool MakeHostDirectory(const char *host_path, HostFailure *f);

// The host path of the running program's own file into out (n bytes);
// false when the host cannot tell it or it does not fit.
bool OwnProgram(char *out, std::size_t n, HostFailure *f);

// A program started by StartChild: the handle WaitChild waits on, and its
// standard output and error, each an unnamed file of its own.
struct ChildRun {
    int process;
    int out, err;
};

// Starts the program host_program with the arguments args (args[0] its
// name, ended by a null), the caller's environment, current directory and
// standard input, and its standard output and error each into a new
// unnamed file (child->out, child->err) for the caller to read with ReadAt
// once it has ended and to close with CloseFile. False, with nothing left
// open, when it cannot be started.
bool StartChild(const char *host_program, const char *const *args, ChildRun *child, HostFailure *f);

// Waits until one of the started children[0..n) (n at most 64) ends:
// returns its index, its exit status in *status (128 + the signal for one a
// signal ended), its process handle released (its files stay open). -1 when
// none can be waited for.
int WaitChild(const ChildRun *children, int n, int *status, HostFailure *f);

#endif
