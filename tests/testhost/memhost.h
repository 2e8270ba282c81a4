// The test host's controls: src/platform/platform.h implemented over a file
// system in memory (memhost.cpp), linked into a test program in place of
// the real host. A test lays out files, runs the programs' own code in the
// same process, and has the host fail a call, kill the run after a call, or
// cut the power after it, then starts the next run on what is left. Host
// paths are written as on Linux ("/spool/alt"); in kWindows mode the host
// shows them as "C:\spool\alt" (HostPathOf), and either form is taken.
#ifndef PELTRAKE_MEMHOST_H
#define PELTRAKE_MEMHOST_H

#include <functional>
#include <string>
#include <vector>

namespace memhost {

// Whose rules the host keeps: Linux's with unnamed working files, Linux's
// with named ones (as on file systems without unnamed files), Windows'
// (working files always named and delete-pending, each flushed as it is
// published, names without letter case, handles from 0).
enum Mode { kLinux, kLinuxNamed, kWindows };

// The order listings give a directory's entries in.
enum Order { kAscending, kDescending, kShuffled };

// What ends a run after a chosen call: nothing, a kill (the process is
// gone; the file system keeps all it was told), or a power cut. A cut drops
// the data written to a file since its last flush; kCutNames also drops the
// names made or removed in a directory since its names were last flushed,
// kCutData keeps them (the names reached the disk, their files' data did
// not: the harsher outcome for a name made before its data was flushed),
// kCutLatest keeps of each directory's unflushed changes only those of the
// latest call that made any (a later name reached the disk, earlier ones
// did not: the harsher outcome for a name that vouches for others).
enum Crash { kNoCrash, kKill, kCutNames, kCutData, kCutLatest };

// What every platform call throws once the run has been stopped.
struct Stopped {
    long call;  // the number of the last call that ran
};

// A fresh host in mode: an empty file system holding only "/", the clock
// at now, no rules, the calls counted from 0.
void Reset(Mode mode, long long now_ns);
Mode CurrentMode();

// Ends the process the programs ran as (after a run, or after Stopped was
// caught): its handles are closed as the system closes a dead process's
// (on Windows a delete-pending working file then goes), its lock, searches
// and stop flag let go, and the drives and swept directories the programs
// kept (src/host/) forgotten; after a power cut the file system keeps only
// what the flushes covered. The rules and the count go too.
void EndProcess();

// EndProcess for a run of the programs' own code: first the state the
// programs keep across a run in static storage let go, as a new process
// would start without it. Of that, only the lines' holding and capture
// (src/lines/output.h) outlive a stopped run; the gateway's and the feed's
// static records are set up afresh by each run.
void EndProgram();

// Listings from now on, in order (shuffled by seed).
void SetOrder(Order order, unsigned seed);

// Call number k (counting from 1 since Reset or EndProcess) fails with error, an errno
// value that call may really return; or every call named name does.
void FailCall(long k, int error);
void FailEvery(const std::string &name, int error);

// After call number k the run is stopped as how says.
void CrashAfter(long k, Crash how);

// Another writer's action, done as the run makes call number k (before the
// call itself), or as the run ends when it never gets that far.
void WriterAt(long k, std::function<void()> action);

// Whether LinkFile makes links (true) or says the file systems cannot.
void AllowLinks(bool allowed);

// The calls made since Reset or EndProcess, and their trace: one entry a call, its name
// and the path it was given where it takes one.
long Calls();
const std::vector<std::string> &Trace();
// The trace's last n entries, one a line, each after its number.
std::string TraceTail(std::size_t n);

// The test clock: ClockSeconds and ClockNanoseconds read it, Pause moves it
// on, files written take it as their data time.
void SetClock(long long ns);
long long Clock();

// What the run wrote to standard output and error.
const std::string &StandardOutput();
const std::string &StandardError();

// The file system, as the test sees it (no call counted, no rule applied).
// Paths as above; MakeDirs makes every missing directory of path; Write
// makes or replaces a file with the data time given (the clock when 0), on
// stable storage; Read is false when there is no such file.
std::string HostPathOf(const std::string &path);
void MakeDirs(const std::string &path);
void Write(const std::string &path, const std::string &bytes, long long mtime_ns = 0);
// Removes the file path, its name's removal on stable storage at once.
void Remove(const std::string &path);
bool Read(const std::string &path, std::string *bytes);
bool IsFile(const std::string &path);
bool IsDirectory(const std::string &path);
// The names in dir, "." and ".." left out, sorted as bytes.
std::vector<std::string> List(const std::string &dir);
// Every file below dir, "path: size" a line, for reports.
std::string Dump(const std::string &dir);

}  // namespace memhost

#endif
