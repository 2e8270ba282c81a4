/*
 * Runs the program under test as a child process and hands back its status and output, natively or
 * under an emulator. StartProgram builds the environment and command line, forks, and returns the
 * pipes' read ends; Finish reads them to the end and then reaps the child, so each started run
 * needs its Finish. Under the emulator absolute paths go in as drive Z paths, and the output comes
 * back with LF ends and Linux paths, so that a test compares one text in both cases. Beside this
 * stand the table of tests to skip under wine, checks for outside tools, tmpfs mounts, and
 * builders of the texts a run is expected to print.
 */
#include "testutil.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace testutil {

#ifndef PELTRAKE_WINDOWS_BUILD
// Without a directory from the build, WindowsProgram's result is relative to the directory the
// tests run in.
#define PELTRAKE_WINDOWS_BUILD "."
#endif

// The environment wins over the program the build named; a variable set to nothing counts as not
// set.
std::string Program() {
    const char *other = std::getenv("PELTRAKE_TEST_PROGRAM");
    if (other != nullptr && *other != '\0') return other;
    return PELTRAKE_PROGRAM;
}

// Keeps only the last part of the path ("/b/tool" gives "tool.exe" in the Windows build
// directory). With no slash rfind gives npos, and npos + 1 is 0, so the whole name is taken.
std::string WindowsProgram(const std::string &program) {
    std::string name = program.substr(program.rfind('/') + 1);
    // The size test comes first because compare throws when size() - 4 wraps round for a shorter
    // name.
    if (name.size() < 4 || name.compare(name.size() - 4, 4, ".exe") != 0) name += ".exe";
    return std::string(PELTRAKE_WINDOWS_BUILD) + "/" + name;
}

std::string AsRun(const std::string &program) { return Emulated() ? WindowsProgram(program) : program; }

namespace {

// What wine cannot show of the Linux file system beneath it, and so the
// tests that are skipped when the program runs under it. Nothing else is
// skipped.
const struct {
    // "Suite.Test", or "Suite.Test/case" for one row of a test's table. CannotShow compares it
    // whole, so renaming a test or a case means changing it here too, or the test is no longer
    // skipped.
    const char *test;
    const char *reason;
} kCannotShow[] = {
    {"RunTest.ALinkPlantedAtTheNextNumberIsReplaced",
     "wine cannot show a dangling symbolic link: the name looks free, cannot be taken, and the run stops there"},
    {"BadInputTest.NamesAndThingsInTheNewsDirectory",
     "wine shows a FIFO as a plain file, so the census counts it (opening it is still refused)"},
    {"RunTest.ASecondRunOnALockedAreaWritesNothing",
     "the area is locked with flock(2) from Linux, which the Windows lock (a sharing mode kept by wine) "
     "does not see"},
    {"EdgeTest.ReasonsGoToStandardError/things that are not articles",
     "wine shows a FIFO as a plain file, so the census counts it (opening it is still refused)"},
    {"AreasTest.AnAreaInUseIsPassedOverAndTheOthersGated",
     "the area is locked with flock(2) from Linux, which the Windows lock (a sharing mode kept by wine) "
     "does not see"},
    {"AreasTest.WaitWaitsForTheLock",
     "the area is locked with flock(2) from Linux, which the Windows lock (a sharing mode kept by wine) "
     "does not see"},
    {"FeedTest.AnAreaInUseIsLeftAlone",
     "the area is locked with flock(2) from Linux, which the Windows lock (a sharing mode kept by wine) "
     "does not see"},
    {"FeedTest.AStateAboveTheGroup",
     "the test writes the feed's state itself, naming the group by its Linux path; the Windows program "
     "keeps Windows paths there"},
    {"FeedFaultTest.AFailingFileSystemThenRecovery/read-only",
     "wine reports a write to a read-only file system as access denied, so the reason differs"},
    {"FaultTest.AMessageIsNamedOnlyAfterItsDataIsFlushed",
     "under wine the renames, links and flushes are made by wineserver, not by the process strace follows"},
    {"FaultTest.ABatchIsBoundedByCountBytesAndOpenFiles",
     "under wine the renames, links and flushes are made by wineserver, not by the process strace follows; and "
     "prlimit bounds wine's own Unix descriptors, not the Windows program's handles"},
    {"FaultTest.AFullFileSystemEndsTheRunWithWholeMessages/out of inodes",
     "under wine the 24 inodes run out before the first batch of messages is named (the run still ends "
     "with status 1)"},
    {"FaultTest.ARunStartedRightAfterAKillFindsTheAreaFree", "prlimit bounds wine's own Unix descriptors, not the Windows program's handles, and the "
     "descriptors counted to time the kill are wine's; the Windows lock is a sharing mode that wineserver drops with "
     "the process's handles"},
    {"RunTest.ATakenNumberEndsTheRunBeforeItsArticleIsRead/a FIFO",
     "wine shows a FIFO as a plain file, so the census counts it as a message"},
    {"RunTest.ALinkIsFollowedOnlyToAFileOfTheDirectorysOwner",
     "wine shows a symbolic link as the file it leads to, and the Windows program follows links as they are"},
    {"FeedTest.ALinkIsCollectedOnlyToAFileOfTheDirectorysOwner",
     "wine shows a symbolic link as the file it leads to, and the Windows program follows links as they are"},
    {"FeedFaultTest.AKilledWireFormatBatchIsLinksOnlyAndSettlesExactly",
     "under wine the links are made by wineserver, not by the process strace follows"},
    {"FaultTest.SuccessIsDurable",
     "under wine the renames, links and flushes are made by wineserver, not by the process strace follows"},
    {"FaultTest.NamedWorkingFilesAreClosedBeforeTheBatchIsNamed",
     "under wine the renames, links and flushes are made by wineserver, not by the process strace follows"},
};

}  // namespace

// The reason the running test, or its row table_case, has to be skipped; null when it can run, and
// also when no test is running. In RunTest.X the case "a FIFO" is looked up as "RunTest.X/a FIFO",
// so an entry for the test alone does not cover its rows.
const char *CannotShow(const std::string &table_case) {
    if (!Emulated()) return nullptr;
    const ::testing::TestInfo *t = ::testing::UnitTest::GetInstance()->current_test_info();
    if (t == nullptr) return nullptr;
    std::string name = std::string(t->test_suite_name()) + "." + t->name();
    if (!table_case.empty()) name += "/" + table_case;
    for (const auto &c : kCannotShow) {
        if (name == c.test) return c.reason;
    }
    return nullptr;
}

// True tells the caller to pass over the row. *dropped is added to, not replaced, so one string
// can gather the skipped rows of a whole table.
bool DropRow(const std::string &table_case, std::string *dropped) {
    const char *why = CannotShow(table_case);
    if (why == nullptr) return false;
    *dropped += "case \"" + table_case + "\" skipped: " + why + "\n";
    return true;
}

namespace {

// The Windows path under wine of the Linux path path: wine's drive Z is "/".
std::string WinePath(const std::string &path) {
    // "/tmp/x" becomes "Z:\tmp\x". The path has to be absolute: "x" would give "Z:x", which
    // Windows reads from the drive's current directory.
    std::string w = "Z:" + path;
    for (char &c : w) {
        if (c == '/') c = '\\';
    }
    return w;
}

}  // namespace

// Follows the rule StartProgram applies to arguments: only what begins with "/" is changed, so
// options and relative paths stay as they are.
std::string AsGiven(const std::string &path) { return Emulated() && path.rfind('/', 0) == 0 ? WinePath(path) : path; }

namespace {

// Text written with the host's CR LF line ends, with LF ends; a test
// failure when some line ends in LF alone.
std::string WithLfEnds(const std::string &text, const char *stream) {
    std::string lf;
    for (std::size_t k = 0; k < text.size(); ++k) {
        // Only a CR right before an LF is dropped. One at the very end of text is kept, so callers
        // pass whole lines or the whole output, not a piece cut between CR and LF.
        if (text[k] == '\r' && k + 1 < text.size() && text[k + 1] == '\n') continue;
        // Looks back in text, not in lf, where the CR has already been left out. The lone LF is
        // still copied: "a\r\nb\n" gives "a\nb\n" and a failure at byte 4.
        if (text[k] == '\n' && (k == 0 || text[k - 1] != '\r')) {
            ADD_FAILURE() << stream << " has a line ending in LF alone at byte " << k;
        }
        lf.push_back(text[k]);
    }
    return lf;
}

// text with each Windows path under wine's drive Z ("Z:\\tmp\\x") as the
// Linux path it is ("/tmp/x"), so that what names host paths (the reasons,
// the usage line) reads as on Linux. A path ends at a space, a line end or
// ": ".
std::string WithLinuxPaths(const std::string &text) {
    std::string linux_form;
    for (std::size_t k = 0; k < text.size(); ++k) {
        if (text.compare(k, 3, "Z:\\") != 0) {
            linux_form.push_back(text[k]);
            continue;
        }
        // npos is the largest value, so min picks whichever end exists. In "Z:\tmp\x: gone" the
        // path stops before ": ", giving "/tmp/x: gone".
        std::size_t end = std::min(text.find(": ", k + 2), text.find_first_of(" \r\n", k + 2));
        if (end == std::string::npos) end = text.size();
        // Starting two further on drops "Z:" and keeps the backslash, which becomes the leading
        // "/".
        for (k += 2; k < end; ++k) linux_form.push_back(text[k] == '\\' ? '/' : text[k]);
        // The loop leaves k at end, and the outer ++k would step over that byte; stepping back
        // lets the space, line end or colon be copied.
        --k;
    }
    return linux_form;
}

// Appends what one read of fd gives to *into; false at the end of the data.
bool Drain(int fd, std::string *into) {
    // A read error counts as the end too, so that Finish closes the descriptor instead of polling
    // it again and again.
    char buf[65536];
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) into->append(buf, static_cast<std::size_t>(n));
    return n > 0;
}
}  // namespace

Proc Start(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra, const std::vector<std::string> &prefix, Stdout sink) {
    return StartProgram(Program(), drive, args, extra, prefix, sink);
}

Proc StartProgram(const std::string &program, const std::string &drive, const std::vector<std::string> &args,
                  const std::vector<std::string> &extra, const std::vector<std::string> &prefix, Stdout sink) {
    // The parent's environment, less what the run sets itself.
    std::vector<std::string> names = {"PELTRAKE_DRIVE_C=", "TZ="};
    // The "=" is kept so that a name matches whole: "TZ=" leaves TZDIR alone. Each entry of extra
    // must hold one, since without it the prefix is empty and matches every variable.
    for (const auto &x : extra) names.push_back(x.substr(0, x.find('=') + 1));
    std::vector<std::string> env;
    for (char **e = environ; *e; ++e) {
        bool set_here = false;
        for (const auto &n : names) set_here = set_here || std::strncmp(*e, n.c_str(), n.size()) == 0;
        if (!set_here) env.push_back(*e);
    }
    // extra first, so that what it sets is what the run sees.
    for (const auto &x : extra) {
        bool drive_c = x.rfind("PELTRAKE_DRIVE_C=", 0) == 0;
        // 17 is the length of "PELTRAKE_DRIVE_C=", so substr(17) is the value alone.
        env.push_back(drive_c && Emulated() ? "PELTRAKE_DRIVE_C=" + WinePath(x.substr(17)) : x);
    }
    env.push_back("PELTRAKE_DRIVE_C=" + (Emulated() ? WinePath(drive) : drive));
    env.push_back("TZ=UTC0");
    std::vector<char *> envp, argv;
    // envp, like argv below, points into these strings, so env and words must not change from here
    // until the exec.
    for (auto &x : env) envp.push_back(&x[0]);
    envp.push_back(nullptr);
    std::vector<std::string> words = prefix;
    // The prefix stands outermost, so a tracer or limit given there is applied to the emulator,
    // not directly to the program.
    if (Emulated()) words.push_back(std::getenv("PELTRAKE_TEST_EMULATOR"));
    words.push_back(AsRun(program));
    // Under wine an absolute Linux path is given as its Windows path.
    for (const auto &a : args) words.push_back(Emulated() && a.rfind('/', 0) == 0 ? WinePath(a) : a);
    for (auto &x : words) argv.push_back(&x[0]);
    argv.push_back(nullptr);

    int out[2], err[2];
    // Close-on-exec keeps these descriptors out of other children; a write end held open elsewhere
    // would keep Finish from seeing the end. dup2 below clears the flag on the copies at 1 and 2.
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    if (sink == Stdout::kFull) {
        close(out[1]);
        // Every write to /dev/full fails with ENOSPC, as on a full disk.
        out[1] = open("/dev/full", O_WRONLY | O_CLOEXEC);
        if (out[1] < 0) throw std::runtime_error("open /dev/full");
    }
    if (sink != Stdout::kPipe) {
        // Closed before the run exists, so that its first write finds no reader.
        close(out[0]);
        // Tells Finish that there is no standard output to read.
        out[0] = -1;
    }
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork");
    if (pid == 0) {
        // An ignored signal stays ignored across exec, so the run would otherwise inherit that
        // from the test process and get EPIPE where it should be killed.
        signal(SIGPIPE, SIG_DFL);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // execvpe so that a prefix command is found on PATH.
        execvpe(argv[0], argv.data(), envp.data());
        // Reached only when the exec failed; a test then sees status 127, as from a shell. _exit
        // leaves the exit handlers and stdio buffers copied from the parent alone.
        _exit(127);
    }
    // The parent's copies must go, or the pipes would never reach their end and Finish would wait
    // for ever.
    close(out[1]);
    close(err[1]);
    return Proc{pid, out[0], err[0]};
}

namespace {
// Hands every whole line of *text to out_line and keeps only the rest;
// under the emulator with LF ends, as Finish gives the rest.
void PassLines(std::string *text, const std::function<void(const std::string &)> &out_line) {
    // From "a\nb\nc" it hands over "a\n" and "b\n" and keeps "c" for the next read. Waiting for
    // the LF also keeps a CR LF split between two reads together.
    std::size_t from = 0;
    for (std::size_t lf = text->find('\n'); lf != std::string::npos; lf = text->find('\n', from)) {
        std::string line = text->substr(from, lf + 1 - from);
        out_line(Emulated() ? WithLinuxPaths(WithLfEnds(line, "standard output")) : line);
        from = lf + 1;
    }
    text->erase(0, from);
}
}  // namespace

// Both pipes are read as data comes, because a run blocked on one full pipe while the other was
// being waited for would never end. With out_line given, standard output goes there line by line
// and r.out comes back empty.
Result Finish(Proc p, const std::function<void(const std::string &)> &out_line) {
    Result r{0, "", ""};
    struct pollfd fds[2] = {{p.out, POLLIN, 0}, {p.err, POLLIN, 0}};
    int open_fds = p.out < 0 ? 1 : 2;
    while (open_fds > 0) {
        if (poll(fds, 2, -1) < 0) break;
        for (int k = 0; k < 2; ++k) {
            // POLLHUP can come with data still in the pipe, so only Drain's false closes it. poll
            // passes over a negative descriptor, which is how a closed or missing pipe drops out.
            if (fds[k].fd >= 0 && (fds[k].revents & (POLLIN | POLLHUP))) {
                std::string *into = k == 0 ? &r.out : &r.err;
                bool more = Drain(fds[k].fd, into);
                if (k == 0 && out_line) PassLines(into, out_line);
                if (!more) {
                    close(fds[k].fd);
                    fds[k].fd = -1;
                    --open_fds;
                }
            }
        }
    }
    // What is left here is a last line without its LF, which PassLines held back.
    if (out_line && !r.out.empty()) {
        out_line(Emulated() ? WithLinuxPaths(WithLfEnds(r.out, "standard output")) : r.out);
        r.out.clear();
    }
    int status = 0;
    // Waits only after the pipes have ended; waiting first would hang on a run that fills a pipe.
    waitpid(p.pid, &status, 0);
    // An exit status is given as it is; a death by signal adds 128, so SIGKILL (9) gives 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (Emulated()) {
        // Done on the whole text, where no CR LF is split. Lines given to out_line were converted
        // on the way and are no longer in r.out.
        r.out = WithLinuxPaths(WithLfEnds(r.out, "standard output"));
        r.err = WithLinuxPaths(WithLfEnds(r.err, "standard error"));
    }
    return r;
}

Result Run(const std::string &drive, const std::vector<std::string> &args,
           const std::vector<std::string> &extra, Stdout sink) {
    return Finish(Start(drive, args, extra, {}, sink));
}

}  // namespace testutil

namespace testutil {

// The last line without its LF: for "a\nb\n" end is 3, the LF before it is at 1, and "b" is
// returned. Empty text, or a lone LF, gives "".
std::string LastLine(const std::string &out) {
    std::size_t end = out.size() > 0 && out.back() == '\n' ? out.size() - 1 : out.size();
    std::size_t from = out.rfind('\n', end == 0 ? 0 : end - 1);
    from = from == std::string::npos || from >= end ? 0 : from + 1;
    return out.substr(from, end - from);
}

// Checks and cuts off the time at the head of each line. A line without it fails the test but is
// kept whole, so the comparison that follows still shows it; an empty line fails too.
std::string LogLines(const std::string &text) {
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        at = end + 1;
        // 2026-12-25T10:00:00+01:00 and a space: 26 characters.
        const char *shape = "dddd-dd-ddTdd:dd:ddsdd:dd ";
        bool ok = line.size() >= 26;
        for (std::size_t k = 0; ok && k < 26; ++k) {
            char c = line[k], want = shape[k];
            ok = want == 'd' ? c >= '0' && c <= '9' : want == 's' ? c == '+' || c == '-' : c == want;
        }
        EXPECT_TRUE(ok) << "a log line without its time and zone: " << line;
        out += (ok ? line.substr(26) : line) + "\n";
    }
    // The Windows program's log names its paths as it was given them.
    return WithLinuxPaths(out);
}

}  // namespace testutil

namespace testutil {

// Only the value "1" counts; unset, empty or any other text means no.
bool ToolsRequired() {
    const char *v = std::getenv("PELTRAKE_REQUIRE_TOOLS");
    return v != nullptr && std::strcmp(v, "1") == 0;
}

bool HaveStrace() {
    // Static, so the shell is started once in a test process and the answer kept.
    static const bool have = std::system("strace -V >/dev/null 2>&1") == 0;
    return have;
}

bool HavePrlimit() {
    static const bool have = std::system("prlimit -V >/dev/null 2>&1") == 0;
    return have;
}

// False when the system refuses, as it does without the privilege to mount. The caller has to
// unmount dir.
bool MountTmpfs(const std::string &dir, const std::string &options) {
    return mount("peltrake-test", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// MS_REMOUNT changes the mount in place and keeps its files. The flags given replace the earlier
// ones: MS_RDONLY makes it read-only, and a later call with 0 makes it writable again.
bool RemountTmpfs(const std::string &dir, const std::string &options, unsigned long flags) {
    return mount("peltrake-test", dir.c_str(), "tmpfs", MS_REMOUNT | flags, options.c_str()) == 0;
}

// The seed is printed even when it was given, so that a failing run's output holds what is needed
// to repeat it. Text that is not a number reads as 0.
unsigned long long KillSeed() {
    const char *given = std::getenv("PELTRAKE_TEST_KILL_SEED");
    unsigned long long seed =
        given != nullptr && *given != '\0' ? std::strtoull(given, nullptr, 10) : std::random_device{}();
    std::printf("kill seed %llu (PELTRAKE_TEST_KILL_SEED=%llu repeats it)\n", seed, seed);
    return seed;
}

// The m_ figures fill the first and third lines, the n_ figures the second and fourth; each total
// appears twice.
std::string Report(unsigned long long m_lo, unsigned long long m_hi, unsigned long long m_total,
                   unsigned long long n_lo, unsigned long long n_hi, unsigned long long n_total) {
    auto n = [](unsigned long long v) { return std::to_string(v); };
    return "There are " + n(m_total) + " Fido messages still in the box\n" + "There are " + n(n_total) +
           " USENET messages to add to the pile\n" + "MSGS:  Lo(" + n(m_lo) + ") Hi(" + n(m_hi) + ") Total (" +
           n(m_total) + ")\n" + "NEWS:  Lo(" + n(n_lo) + ") Hi(" + n(n_hi) + ") Total (" + n(n_total) + ")\n";
}

std::string Copying(unsigned long long i, unsigned long long j) {
    return "Copying " + std::to_string(i) + " into " + std::to_string(j) + "\n";
}

// The path is fixed text, whatever drive the run was given, and WithLinuxPaths leaves it alone
// because it changes only drive Z.
std::string Missing(unsigned long long i) {
    return "**WARNING**  News does not exist (c:\\NEWS\\" + std::to_string(i) + ") - SKIPPING\n";
}

// Two values made from the low 16 bits of j. For 300 the first is 300 & 15 = 12; the second is
// 72000 % 65536 = 6464, divided by 15 is 430, and its low byte is 174.
std::string MarkBytes(unsigned long long j) {
    unsigned low = static_cast<unsigned>(j & 0xFFFF);
    std::string out;
    for (unsigned v : {low & 15, ((low * 240) % 65536) / 15 & 0xFF}) {
        // A value of 10 is an LF and comes out as CR LF, so the result can be longer than two
        // bytes: j = 10 gives 13, 10, 160.
        out += v == 10 ? std::string("\r\n") : std::string(1, static_cast<char>(v));
    }
    return out;
}

}  // namespace testutil
