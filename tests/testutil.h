// Helpers shared by the tests: a temporary drive root on the real file
// system, file contents as strings, and running the built program.
#ifndef PELTRAKE_TESTUTIL_H
#define PELTRAKE_TESTUTIL_H

#include <functional>
#include <string>
#include <vector>

namespace testutil {

// A fresh directory under TMPDIR, removed with everything below it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void MakeDir(const std::string &path);
void WriteBytes(const std::string &path, const std::string &bytes);
std::string ReadBytes(const std::string &path);

// The lines of a feed's log text, each checked to begin with its time as
// "YYYY-MM-DDTHH:MM:SS+HH:MM " and returned without it (LF or CR LF ends
// alike, "\n" after each; Windows paths under wine's drive Z as the Linux
// paths they are); a line that does not is a test failure.
std::string LogLines(const std::string &text);
// The last line of a program's output, without its line end.
std::string LastLine(const std::string &out);
bool Exists(const std::string &path);
// Names in a directory, "." and ".." left out, sorted.
std::vector<std::string> List(const std::string &dir);
void RemoveTree(const std::string &path);
// The DOS path ("c:\...") of path when drive C is the file system's root,
// as the unit tests leave it.
std::string DosPath(const std::string &path);

struct Result {
    int status;          // exit status, or 128 + signal
    std::string out;     // standard output
    std::string err;     // standard error
};

// Where a run's standard output goes: a pipe the test reads, /dev/full, or
// a pipe whose reading end is closed before the run starts. The run always
// starts with SIGPIPE at its default action.
enum class Stdout { kPipe, kFull, kClosedPipe };

// Runs the program with args, PELTRAKE_DRIVE_C=drive and TZ=UTC0, and the
// extra "NAME=value" settings, which win over those two. With
// PELTRAKE_TEST_EMULATOR set (to wine), the program is a Windows one run
// under it: drive, a PELTRAKE_DRIVE_C in extra and every argument that is
// an absolute path are handed over as Windows paths, and standard output
// and error, whose lines must all end in CR LF there, come back with LF ends
// and with the Windows paths under wine's drive Z as the Linux paths they
// are, so that tests expect the same bytes on both hosts.
Result Run(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra = {}, Stdout sink = Stdout::kPipe);

// A run in progress.
struct Proc {
    int pid;
    int out, err;  // read ends of its standard output (-1: none) and error
};

// An absolute path as the program under test is given it in a file it
// reads: under the emulator, its Windows path below wine's drive Z.
std::string AsGiven(const std::string &path);

// Starts the program as Run does, without waiting for it; prefix, when
// given, is a command that runs the program (as "strace -o F").
Proc Start(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra = {}, const std::vector<std::string> &prefix = {},
           Stdout sink = Stdout::kPipe);

// Start for another program than the one under test.
Proc StartProgram(const std::string &program, const std::string &drive, const std::vector<std::string> &args,
                  const std::vector<std::string> &extra = {}, const std::vector<std::string> &prefix = {},
                  Stdout sink = Stdout::kPipe);

// Waits for a started run and collects what it printed; with out_line,
// standard output is handed to it a line at a time (the last one perhaps
// without its LF) instead of being kept, for runs that print far more than
// a test needs to hold.
Result Finish(Proc p, const std::function<void(const std::string &)> &out_line = nullptr);

// The program under test: PELTRAKE_TEST_PROGRAM when set, else the one built.
std::string Program();

// The Windows build's counterpart of program (its name, with ".exe", in the
// directory given to CMake as PELTRAKE_WINDOWS_BUILD): what runs under the
// emulator.
std::string WindowsProgram(const std::string &program);

// program as it is run: WindowsProgram(program) under the emulator.
std::string AsRun(const std::string &program);

// Whether the program runs under an emulator (PELTRAKE_TEST_EMULATOR).
bool Emulated();

// Why the current test (or the case table_case of its table) cannot be
// shown under the emulator, from the one list of such tests; null when it
// can, or when nothing is emulated. Called in a fixture's SetUp:
// if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
const char *CannotShow(const std::string &table_case = "");

// Whether the row table_case of the current test's table cannot be shown
// here (CannotShow); when so, its name and why are added to *dropped, for
// the table to end with GTEST_SKIP() << dropped once its other rows ran, so
// that a dropped row shows as a skip, never as a pass.
bool DropRow(const std::string &table_case, std::string *dropped);

// Whether text is the UTC date form "%d %b %y  %H:%M:%S" of one of the
// seconds from before to after.
bool IsUtcDateBetween(const std::string &text, long long before, long long after);

// Whether the program writes messages under the named working file only:
// with the host's test hook (PELTRAKE_TEST_NAMED_WORKING_FILES=1), which the
// program run inherits, or on Windows, where working files are always named.
bool NamedWorkingFiles();

// Whether PELTRAKE_REQUIRE_TOOLS=1 is in the environment, under which a test that needs root (to mount), strace or
// prlimit fails where it would otherwise be skipped.
bool ToolsRequired();
bool HaveStrace();
bool HavePrlimit();

// Mounts a tmpfs with options over dir, or remounts the one there with
// flags (MS_RDONLY) added; false with errno set when the host does not let
// the test (it needs root).
bool MountTmpfs(const std::string &dir, const std::string &options);
bool RemountTmpfs(const std::string &dir, const std::string &options, unsigned long flags = 0);

// The seed of a test's random instants: PELTRAKE_TEST_KILL_SEED when set,
// else a fresh one; printed with how to repeat it.
unsigned long long KillSeed();

// The gateway's lines: its report (the four lines before the first
// Copying line), a Copying line, and the warning for article i of NEWS that
// does not exist.
std::string Report(unsigned long long m_lo, unsigned long long m_hi, unsigned long long m_total,
                   unsigned long long n_lo, unsigned long long n_hi, unsigned long long n_total);
std::string Copying(unsigned long long i, unsigned long long j);
std::string Missing(unsigned long long i);

// The bytes of hi_water.mrk for next message number j: j AND 15, then
// ((j * 240) mod 65536) / 15, each kept to 8 bits, a byte 10 as CR LF.
std::string MarkBytes(unsigned long long j);

// text followed by NUL bytes up to width.
std::string Padded(const std::string &text, std::size_t width);

// A byte string from bytes given as hexadecimal pairs ("0d 0a").
std::string Hex(const std::string &pairs);
// The bytes of s as hexadecimal pairs.
std::string ToHex(const std::string &s);

}  // namespace testutil

// Skips the current test because why (a stream expression), or fails it
// when tools are required (ToolsRequired).
#define TESTUTIL_REQUIRE(ok, why)                                  \
    do {                                                           \
        if (!(ok)) {                                               \
            if (::testutil::ToolsRequired()) FAIL() << why;        \
            GTEST_SKIP() << why;                                   \
        }                                                          \
    } while (0)

#endif
