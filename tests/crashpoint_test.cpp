// Every crash point of small workloads, on the test host (testhost/): a
// run of the gateway or of the feed is stopped after each of its platform
// calls in turn, by a kill and by a power cut of either outcome, and the
// next runs start on what is left; then each read call fails in turn (and,
// for the gateway, each write call). After each the area must hold only
// whole messages, numbered without gaps, with a true mark file, and the
// feed must have gated each article exactly once.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <ostream>
#include <string>
#include <vector>

#include "memhost.h"
#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"

#include "feed/feedrun.h"
#include "lines/output.h"
#include "platform/platform.h"
#include "run/gate.h"

namespace {

using memhost::Crash;

const long long kSecond = 1000000000LL;
const char *const kCrashNames[] = {"clean", "kill", "power cut, names dropped", "power cut, names kept",
                                   "power cut, the latest names kept"};
const memhost::Crash kCrashes[] = {memhost::kKill, memhost::kCutNames, memhost::kCutData, memhost::kCutLatest};
const char *const kModeNames[] = {"Linux", "LinuxNamed", "Windows"};

// The process a run was, ended (memhost.h).
void EndRun() { memhost::EndProgram(); }

// The real time, for the clock: the generated articles' Date: is today's.
long long Now() { return static_cast<long long>(std::time(nullptr)) * kSecond; }

// The message with its date field (offset 144, 20 bytes) blanked.
std::string Undated(std::string msg) {
    if (msg.size() >= 164) msg.replace(144, 20, std::string(20, '?'));
    return msg;
}

// The messages of an area (host path) by number: "N.MSG" in either case.
std::map<uint32_t, std::string> Messages(const std::string &area) {
    std::map<uint32_t, std::string> out;
    for (const std::string &name : memhost::List(area)) {
        std::size_t dot = name.find('.');
        if (dot == 0 || dot == std::string::npos) continue;
        std::string ext = name.substr(dot);
        if (ext != ".MSG" && ext != ".msg") continue;
        if (!memhost::IsFile(area + "/" + name)) continue;
        std::string bytes;
        memhost::Read(area + "/" + name, &bytes);
        out[static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10))] = bytes;
    }
    return out;
}

std::string Leftovers(const std::string &area) {
    std::string out;
    for (const std::string &name : memhost::List(area)) {
        if (name.compare(0, 10, ".peltrake.") == 0) out += " " + name;
    }
    return out;
}

// --- the gateway ------------------------------------------------------------

// A gateway workload: the news directory's articles (numbers, one missing
// among them), what the area holds before, the listing order.
struct GateCase {
    const char *name;
    std::vector<uint32_t> articles;
    std::vector<std::string> area_files;  // "N.MSG" foreign messages, or "N.MSG/" a directory
    bool mark;                            // an old hi_water.mrk
    memhost::Order order;
};

std::vector<uint32_t> Numbers(uint32_t first, uint32_t last, std::set<uint32_t> missing) {
    std::vector<uint32_t> out;
    for (uint32_t n = first; n <= last; ++n) {
        if (missing.count(n) == 0) out.push_back(n);
    }
    return out;
}

const GateCase kGateCases[] = {
    {"EmptyArea", Numbers(1, 13, {7}), {}, false, memhost::kAscending},
    // Eleven articles: the last batch is named in the run's end.
    {"AreaWithMessages", Numbers(1, 12, {4}), {"1.MSG", "2.MSG", "3.MSG"}, true, memhost::kDescending},
    {"LowerCaseArea", Numbers(3, 15, {10}), {"1.msg", "2.msg"}, true, memhost::kShuffled},
    // A directory holds number 6: every run ends there, with an error.
    {"TakenNumber", Numbers(1, 13, {7}), {"1.MSG", "2.MSG", "6.MSG/"}, false, memhost::kShuffled},
};

const uint64_t kGateSeed = 5;
const char kNews[] = "/news", kArea[] = "/area";

void LayOutGate(memhost::Mode mode, const GateCase &c) {
    memhost::Reset(mode, Now());
    memhost::SetOrder(c.order, 7);
    memhost::MakeDirs(kNews);
    memhost::MakeDirs(kArea);
    for (uint32_t n : c.articles) memhost::Write(std::string(kNews) + "/" + std::to_string(n), SpoolArticle(kGateSeed, n));
    for (const std::string &f : c.area_files) {
        if (f.back() == '/') {
            memhost::MakeDirs(std::string(kArea) + "/" + f);
        } else {
            memhost::Write(std::string(kArea) + "/" + f, "foreign message " + f);
        }
    }
    if (c.mark) memhost::Write(std::string(kArea) + "/hi_water.mrk", testutil::MarkBytes(3));
    memhost::SetClock(memhost::Clock() + 10 * kSecond);
}

// One run of peltrake on news into area, as its main makes it; false when
// the host stopped it.
bool GateProcess(int *status) {
    static GateRecord run;
    try {
        SetTimeZone();
        IgnoreBrokenPipe();
        *status = GateRun(&run, OnDriveC("news"), OnDriveC("area"), false, nullptr);
        if (!EndOutput()) *status = 1;
        return true;
    } catch (const memhost::Stopped &) {
        return false;
    }
}

// What a clean run makes of the workload: each article's message (date
// blanked), in article order, the run's status and its number of calls.
struct GateReference {
    std::vector<std::string> messages;
    int status = 0;
    long calls = 0;
    uint32_t hi_before = 0, hi_after = 0;
    std::string trace;
};

GateReference Reference(memhost::Mode mode, const GateCase &c) {
    GateReference ref;
    // Each article's message, from a run into an empty area (a message is
    // the same whatever its number, but for the date).
    GateCase empty = c;
    empty.area_files.clear();
    LayOutGate(mode, empty);
    int status;
    GateProcess(&status);
    EndRun();
    for (const auto &m : Messages(kArea)) ref.messages.push_back(Undated(m.second));
    LayOutGate(mode, c);
    auto before = Messages(kArea);
    ref.hi_before = before.empty() ? 0 : before.rbegin()->first;
    GateProcess(&ref.status);
    ref.calls = memhost::Calls();
    ref.trace = memhost::TraceTail(ref.calls);
    EndRun();
    auto after = Messages(kArea);
    ref.hi_after = after.empty() ? 0 : after.rbegin()->first;
    return ref;
}

// Empty when the area's messages above from are contiguous and each the
// message of an article, in article order (a prefix of them when prefix),
// starting at article *next; *next and *hi are moved past them.
std::string CheckRun(const GateReference &ref, const std::map<uint32_t, std::string> &msgs, uint32_t from,
                     bool prefix, std::size_t *next, uint32_t *hi) {
    uint32_t expect = from + 1;
    std::size_t k = prefix ? 0 : *next;
    for (const auto &m : msgs) {
        if (m.first <= from) continue;
        if (m.first != expect) return "a gap: message " + std::to_string(m.first) + " after " + std::to_string(expect - 1);
        std::string have = Undated(m.second);
        while (!prefix && k < ref.messages.size() && ref.messages[k] != have) ++k;
        if (k >= ref.messages.size() || ref.messages[k] != have) {
            return "message " + std::to_string(m.first) + " (" + std::to_string(m.second.size()) +
                   " bytes) is not " + (prefix ? "the next article's" : "a later article's") + " whole message";
        }
        ++k;
        ++expect;
    }
    *next = k;
    *hi = expect - 1;
    return "";
}

// Empty when each message above from is the whole message of an article,
// whatever its number; *hi the highest, *run the last of those numbered on
// from from without a gap.
std::string CheckWhole(const GateReference &ref, const std::map<uint32_t, std::string> &msgs, uint32_t from,
                       uint32_t *hi, uint32_t *run) {
    std::set<std::string> whole(ref.messages.begin(), ref.messages.end());
    *hi = *run = from;
    for (const auto &m : msgs) {
        if (m.first <= from) continue;
        if (whole.count(Undated(m.second)) == 0) {
            return "message " + std::to_string(m.first) + " (" + std::to_string(m.second.size()) +
                   " bytes) is no article's whole message";
        }
        if (m.first == *run + 1) *run = m.first;
        *hi = m.first;
    }
    return "";
}

// Whether the mark file is the old one or says the next number is one of
// lo .. hi (the mark keeps only a number's last four bits).
bool MarkFits(const std::string &mark, const std::string &old, uint32_t lo, uint32_t hi) {
    if (mark == old) return true;
    for (uint32_t j = lo; j <= hi; ++j) {
        if (mark == testutil::MarkBytes(j)) return true;
    }
    return false;
}

std::string ReadMark(bool *there) {
    std::string mark;
    *there = memhost::Read(std::string(kArea) + "/hi_water.mrk", &mark);
    return mark;
}

// The "Copying I into J" lines of a run that a kill stopped: each names a
// message the area holds, of that article. A line followed by a warning
// or an error line tells of none, and so may the last line: the article in hand, whose
// error line (a taken number) the kill cut off.
std::string CheckLines(const GateReference &ref, const GateCase &c, const std::string &out,
                       const std::map<uint32_t, std::string> &msgs) {
    std::size_t at = 0;
    while ((at = out.find("Copying ", at)) != std::string::npos) {
        unsigned long i = 0, j = 0;
        std::size_t end = out.find('\n', at);
        if (std::sscanf(out.c_str() + at, "Copying %lu into %lu", &i, &j) != 2) return "unreadable line";
        bool warned = end != std::string::npos &&
                      (out.compare(end + 1, 11, "**WARNING**") == 0 || out.compare(end + 1, 6, "\nError") == 0);
        bool last = end == std::string::npos || end + 1 == out.size();
        at = end == std::string::npos ? out.size() : end + 1;
        if (warned || (last && msgs.count(static_cast<uint32_t>(j)) == 0)) continue;
        std::size_t k = 0;
        while (k < c.articles.size() && c.articles[k] != i) ++k;
        auto m = msgs.find(static_cast<uint32_t>(j));
        if (m == msgs.end() || j <= ref.hi_before || k >= ref.messages.size() ||
            Undated(m->second) != ref.messages[k]) {
            return "the line \"Copying " + std::to_string(i) + " into " + std::to_string(j) +
                   "\" tells of a message the area does not hold";
        }
    }
    return "";
}

struct GateFault {
    memhost::Mode mode;
    const GateCase *c;
};

// A run stopped or failed as set up, then a clean one: what each left must
// hold.
// A failed call the run was given: none, a read (an article may be
// skipped, the run goes on) or a write (the run ends there).
enum Injected { kNoError, kReadError, kWriteError };

std::string GateAfter(const GateReference &ref, const GateCase &c, Crash how, Injected error) {
    bool read_error = error == kReadError;
    bool had_mark;
    std::string old_mark = ReadMark(&had_mark);
    int status = 0;
    bool ended = GateProcess(&status);
    std::string trace = memhost::TraceTail(12);
    std::string out = memhost::StandardOutput();
    // What the kill or the cut leaves.
    EndRun();
    auto msgs = Messages(kArea);
    std::string wrong;
    std::size_t next = 0;
    uint32_t hi = ref.hi_before;
    // The stopped (or failing) run: whole messages of the articles in
    // order, a prefix of them unless a read error skipped one. Where a cut
    // kept a later name and not earlier ones, no order of names is
    // promised, only whole messages and a mark that names none missing.
    uint32_t vouched = hi;
    if (how == memhost::kCutLatest) {
        wrong = CheckWhole(ref, msgs, ref.hi_before, &hi, &vouched);
    } else {
        wrong = CheckRun(ref, msgs, ref.hi_before, !read_error, &next, &hi);
        vouched = hi;
    }
    bool there;
    std::string mark = ReadMark(&there);
    if (wrong.empty() && (there || had_mark) && !MarkFits(mark, old_mark, ref.hi_before + 1, vouched + 1)) {
        wrong = "the mark file names a message the area does not hold";
    }
    if (wrong.empty() && how == memhost::kKill) wrong = CheckLines(ref, c, out, msgs);
    if (wrong.empty() && ended && error == kNoError && status != ref.status) wrong = "the run ended with another status";
    std::string crashed = memhost::Dump(kArea);
    if (!wrong.empty()) return wrong + "\n  the run's last calls:\n" + trace + "  the area:\n" + crashed;
    // The clean run after it: every article again, after those.
    uint32_t hi_crashed = hi;
    GateProcess(&status);
    std::string rerun_trace = memhost::TraceTail(8);
    msgs = Messages(kArea);
    next = 0;
    wrong = CheckRun(ref, msgs, hi_crashed, true, &next, &hi);
    if (wrong.empty() && status != ref.status) wrong = "the clean run after it ended with status " + std::to_string(status);
    if (wrong.empty() && ref.status == 0 && next != ref.messages.size()) wrong = "the clean run after it left out articles";
    if (wrong.empty() && ref.status != 0 && hi != ref.hi_after) wrong = "the clean run after it did not reach the taken number";
    mark = ReadMark(&there);
    if (wrong.empty() && ref.status == 0 && (!there || mark != testutil::MarkBytes(hi + 1))) {
        wrong = "the mark file after the clean run is not the next number's";
    }
    if (wrong.empty() && ref.status == 0 && !Leftovers(kArea).empty()) {
        wrong = "working files left after the clean run:" + Leftovers(kArea);
    }
    std::string after = memhost::Dump(kArea);
    EndRun();
    if (wrong.empty()) return "";
    return "after the clean run: " + wrong + "\n  the stopped run's last calls:\n" + trace +
           "  the clean run's last calls:\n" + rerun_trace + "  the area:\n" + after;
}

// How a case shows in the test's name (and in ctest's list).
void PrintTo(const GateFault &f, std::ostream *os) { *os << kModeNames[f.mode] << "_" << f.c->name; }

class CrashPointGate : public ::testing::TestWithParam<GateFault> {
protected:
    void SetUp() override { setenv("PELTRAKE_TEST_BATCH_MAX", "4", 1); }
    void TearDown() override { unsetenv("PELTRAKE_TEST_BATCH_MAX"); }
};

// Reports the wrong cases (the first few in full), failing the test.
void Report(const std::vector<std::string> &wrong, std::size_t tried) {
    ::testing::Test::RecordProperty("cases", static_cast<int>(tried));
    // The first few in full, the first line of each after them.
    std::string text;
    for (std::size_t k = 0; k < wrong.size() && k < 40; ++k) {
        text += (k < 3 ? wrong[k] : wrong[k].substr(0, wrong[k].find('\n'))) + "\n";
    }
    if (wrong.size() > 40) text += "and " + std::to_string(wrong.size() - 40) + " more\n";
    EXPECT_TRUE(wrong.empty()) << wrong.size() << " of " << tried << " cases wrong:\n" << text;
}

TEST_P(CrashPointGate, EveryCrashPoint) {
    const GateFault &f = GetParam();
    GateReference ref = Reference(f.mode, *f.c);
    ASSERT_EQ(ref.messages.size(), f.c->articles.size()) << ref.trace;
    std::vector<std::string> wrong;
    std::size_t tried = 0;
    for (Crash how : kCrashes) {
        for (long k = 1; k <= ref.calls; ++k) {
            LayOutGate(f.mode, *f.c);
            memhost::CrashAfter(k, how);
            ++tried;
            std::string w = GateAfter(ref, *f.c, how, kNoError);
            if (!w.empty()) wrong.push_back(std::string(kCrashNames[how]) + " after call " + std::to_string(k) + ": " + w);
        }
    }
    Report(wrong, tried);
}

bool IsRead(const std::string &call) {
    std::string name = call.substr(0, call.find(' '));
    return name == "FindFirst" || name == "FindNext" || name == "OpenRead" || name == "ReadFile" ||
           name == "ReadAt" || name == "PathKind";
}

TEST_P(CrashPointGate, EveryReadError) {
    const GateFault &f = GetParam();
    GateReference ref = Reference(f.mode, *f.c);
    LayOutGate(f.mode, *f.c);
    int status;
    GateProcess(&status);
    std::vector<std::string> calls = memhost::Trace();
    EndRun();
    std::vector<std::string> wrong;
    std::size_t tried = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        if (!IsRead(calls[k])) continue;
        LayOutGate(f.mode, *f.c);
        memhost::FailCall(static_cast<long>(k + 1), EIO);
        ++tried;
        std::string w = GateAfter(ref, *f.c, memhost::kNoCrash, kReadError);
        if (!w.empty()) wrong.push_back("EIO at call " + std::to_string(k + 1) + " (" + calls[k] + "): " + w);
    }
    EXPECT_GT(tried, 10u);
    Report(wrong, tried);
}

// The calls that write, each with an error it really meets.
int WriteError(const std::string &call) {
    std::string name = call.substr(0, call.find(' '));
    if (name == "CreateTemp" || name == "WriteFile") return ENOSPC;
    if (name == "PublishTemp" || name == "SyncTemps" || name == "ReadyTemps" || name == "SyncDirectory" ||
        name == "CloseFile" || name == "FlushFile") {
        return EIO;
    }
    return 0;
}

TEST_P(CrashPointGate, EveryWriteError) {
    const GateFault &f = GetParam();
    GateReference ref = Reference(f.mode, *f.c);
    LayOutGate(f.mode, *f.c);
    int status;
    GateProcess(&status);
    std::vector<std::string> calls = memhost::Trace();
    EndRun();
    std::vector<std::string> wrong;
    std::size_t tried = 0;
    for (std::size_t k = 0; k < calls.size(); ++k) {
        int error = WriteError(calls[k]);
        if (error == 0) continue;
        LayOutGate(f.mode, *f.c);
        memhost::FailCall(static_cast<long>(k + 1), error);
        ++tried;
        std::string w = GateAfter(ref, *f.c, memhost::kNoCrash, kWriteError);
        if (!w.empty()) {
            wrong.push_back(std::string(std::strerror(error)) + " at call " + std::to_string(k + 1) + " (" + calls[k] +
                            "): " + w);
        }
    }
    EXPECT_GT(tried, 10u);
    Report(wrong, tried);
}

// Every case of cases in every mode of the host, as Fault records.
template <typename Fault, typename Case, std::size_t N>
std::vector<Fault> InEveryMode(const Case (&cases)[N]) {
    std::vector<Fault> out;
    for (memhost::Mode m : {memhost::kLinux, memhost::kLinuxNamed, memhost::kWindows}) {
        for (const Case &c : cases) out.push_back(Fault{m, &c});
    }
    return out;
}

// A case's test name: the mode, then the case.
template <typename Fault>
std::string FaultName(const ::testing::TestParamInfo<Fault> &info) {
    return std::string(kModeNames[info.param.mode]) + "_" + info.param.c->name;
}

std::vector<GateFault> GateFaults() { return InEveryMode<GateFault>(kGateCases); }

INSTANTIATE_TEST_SUITE_P(Hosts, CrashPointGate, ::testing::ValuesIn(GateFaults()), FaultName<GateFault>);

// --- the feed -----------------------------------------------------------------

// A feed workload, as steps: articles arriving in a group, feeds (plain or
// --reset) of a group into the one area, a tosser tossing two messages of
// its own into the area and packing it (the messages numbered 1 on). What must be gated by the end is
// every article that arrived, but for those the case names optional (gated
// at most once).
struct FeedStep {
    enum Kind { kArrive, kFeed, kReset, kToss } kind;
    int group;
    uint32_t first, last;  // kArrive: the numbers (less skip); kReset: first is N
    std::set<uint32_t> skip;
    long during = 0;       // kArrive: as the next feed makes this call (0: before it)
};

struct FeedCase {
    const char *name;
    std::vector<FeedStep> steps;
    bool links;                                   // articles linked into the batch (else copied)
    std::set<std::pair<int, uint32_t>> optional;  // gated at most once
};

FeedStep Arrive(int g, uint32_t first, uint32_t last, std::set<uint32_t> skip = {}) {
    return FeedStep{FeedStep::kArrive, g, first, last, skip, 0};
}
// Articles a writer adds to the group as the next feed makes call `call`.
FeedStep ArriveDuring(int g, uint32_t first, uint32_t last, long call) {
    return FeedStep{FeedStep::kArrive, g, first, last, {}, call};
}
FeedStep Feed(int g) { return FeedStep{FeedStep::kFeed, g, 0, 0, {}, 0}; }
FeedStep ResetTo(int g, uint32_t n) { return FeedStep{FeedStep::kReset, g, n, 0, {}, 0}; }
FeedStep Toss() { return FeedStep{FeedStep::kToss, 0, 0, 0, {}, 0}; }

const FeedCase kFeedCases[] = {
    // Articles arriving between the runs, and while the second and third
    // run list, collect and gate.
    {"ThreeRuns",
     {Arrive(0, 1, 4), Feed(0), Arrive(0, 5, 7), ArriveDuring(0, 8, 8, 15), Feed(0), Arrive(0, 10, 11, {10}),
      ArriveDuring(0, 9, 9, 40), Feed(0)},
     true,
     {}},
    // A killed run's batch settled by a run with nothing new.
    {"KilledBatchSettled", {Arrive(0, 1, 5), Feed(0), Feed(0)}, true, {}},
    // Copied into the batch; a batch of one group settled by the other's run.
    {"TwoGroupsOneArea",
     {Arrive(0, 1, 3), Arrive(1, 1, 3), Feed(0), Feed(1), Arrive(0, 4, 5), Arrive(1, 4, 4), Feed(1), Feed(0)},
     false,
     {}},
    // A reset that a crash stopped before it was recorded leaves a first
    // feed, which gates all: articles 1 and 2 at most once.
    {"Reset", {Arrive(0, 1, 4), ResetTo(0, 2), Arrive(0, 5, 6), Feed(0)}, true, {{0, 1}, {0, 2}}},
    // Three batches a run; a tosser tosses and packs after each run, a
    // killed one too, before the next run settles it. The area is made
    // for the feed first, as a sysop does before a tosser uses it.
    {"TosserBetween",
     {Arrive(0, 1, 0), Feed(0), Arrive(0, 1, 12), Feed(0), Toss(), Arrive(0, 13, 16), Feed(0), Toss(), Feed(0)},
     true,
     {}},
};

const char kFeedArea[] = "/fido/area";

std::string GroupDir(int g) { return "/spool/g" + std::to_string(g); }
uint64_t GroupSeed(int g) { return 21 + static_cast<uint64_t>(g); }

// One feed process; false when the host stopped it.
bool FeedProcess(const FeedStep &step, FeedReport *rep) {
    std::string group = memhost::HostPathOf(GroupDir(step.group)), area = memhost::HostPathOf(kFeedArea);
    FeedRequest req{group.c_str(), area.c_str(), false, false, step.kind == FeedStep::kReset, step.first, -1, false,
                    false};
    try {
        SetTimeZone();
        IgnoreBrokenPipe();
        FeedRun(req, rep);
        return true;
    } catch (const memhost::Stopped &) {
        return false;
    }
}

// Each article's message, as the key it is found by (date blanked), and
// what it is called in a report.
struct FeedExpect {
    std::map<std::string, std::pair<int, uint32_t>> by_key;
};

std::string ArticleName(std::pair<int, uint32_t> a) {
    return "article " + std::to_string(a.second) + " of group " + std::to_string(a.first);
}

// The tosser's own messages, tossed n at a time: their bytes.
std::string Tossed(int k) {
    std::string msg = std::string(36, '\0') + std::string(36, '\0') + std::string(72, '\0') +
                      "01 Jan 27  10:00:00" + std::string(27, '\0') + "echomail " + std::to_string(k) + "\r\n";
    std::memcpy(&msg[0], "Sysop", 5);
    return msg;
}

// A tosser's toss of two messages and pack of the area.
void TossAndPack(int *tossed, std::set<std::string> *foreign) {
    std::map<uint32_t, std::string> before = Messages(kFeedArea);
    std::vector<std::string> names;
    for (const std::string &n : memhost::List(kFeedArea)) {
        std::size_t dot = n.find('.');
        if (dot != 0 && dot != std::string::npos && (n.substr(dot) == ".MSG" || n.substr(dot) == ".msg")) {
            names.push_back(n);
        }
    }
    std::string ext = names.empty() ? ".msg" : names.front().substr(names.front().find('.'));
    for (const std::string &n : names) memhost::Remove(std::string(kFeedArea) + "/" + n);
    uint32_t m = 0;
    for (const auto &b : before) memhost::Write(std::string(kFeedArea) + "/" + std::to_string(++m) + ext, b.second);
    for (int k = 0; k < 2; ++k) {
        std::string msg = Tossed(++*tossed);
        foreign->insert(msg);
        memhost::Write(std::string(kFeedArea) + "/" + std::to_string(++m) + ext, msg);
    }
}

// Empty when every message of the area is the whole message of an article
// that arrived or one a tosser tossed, none twice; with all, every article
// that must be is there.
std::string CheckFeedArea(const FeedCase &c, const FeedExpect &e, const std::set<std::pair<int, uint32_t>> &arrived,
                          bool all, const std::set<std::string> &foreign) {
    std::map<std::pair<int, uint32_t>, int> seen;
    for (const auto &m : Messages(kFeedArea)) {
        if (foreign.count(m.second) != 0) continue;
        auto at = e.by_key.find(Undated(m.second));
        if (at == e.by_key.end()) {
            return "message " + std::to_string(m.first) + " (" + std::to_string(m.second.size()) +
                   " bytes) is no article's whole message";
        }
        if (++seen[at->second] > 1) return ArticleName(at->second) + " gated twice (again as message " +
                                           std::to_string(m.first) + ")";
    }
    if (!all) return "";
    for (const auto &a : arrived) {
        if (c.optional.count(a) == 0 && seen[a] != 1) return ArticleName(a) + " was never gated";
    }
    return "";
}

// What an area holds, in short: its messages' numbers, then the feed's
// files.
std::string Holding(const std::string &area) {
    std::string out = "messages";
    for (const auto &m : Messages(area)) out += " " + std::to_string(m.first);
    out += "; feed files:";
    std::string feed = area + "/.peltrake-feed";
    for (const std::string &n : memhost::List(feed)) {
        out += " " + n;
        if (n == "batch") {
            out += "(";
            for (const std::string &b : memhost::List(feed + "/batch")) out += " " + b;
            out += " )";
        }
    }
    for (const std::string &n : memhost::List(area)) {
        if (n[0] == '.' && n != ".peltrake-feed") out += " " + n + "/";
    }
    return out;
}

// The record of a feed run a report gives, for the trace of a case.
std::string Told(const FeedReport &rep) {
    return std::string(ResultWord(rep.failure)) + ", batch " + std::to_string(rep.batch) + ", gated " +
           std::to_string(rep.gated) + (rep.settled ? ", settled " + std::to_string(rep.settled_gated) + " of " +
                                                          std::to_string(rep.settled_of)
                                                    : "");
}

// Runs the case's steps, then a clean feed of each group; the feed run
// number stop_run is stopped after call stop_call as how says (kNoCrash
// with stop_call: that call fails with EIO). *calls gets each run's
// number of calls, *traces their traces. Empty when every check held.
std::string RunFeedCase(memhost::Mode mode, const FeedCase &c, int stop_run, long stop_call, Crash how,
                        std::vector<long> *calls, std::vector<std::vector<std::string>> *traces = nullptr) {
    memhost::Reset(mode, Now());
    memhost::AllowLinks(c.links);
    memhost::SetOrder(memhost::kShuffled, 3);
    memhost::MakeDirs(kFeedArea);
    FeedExpect e;
    std::set<std::pair<int, uint32_t>> arrived;
    std::set<int> groups;
    std::set<std::string> foreign;
    int tossed = 0;
    std::vector<FeedStep> steps = c.steps;
    std::string told, stopped_tail;
    int run = 0;
    std::size_t planned = steps.size();
    for (std::size_t s = 0; s < steps.size(); ++s) {
        const FeedStep step = steps[s];
        auto arrive = [&e, &arrived, &groups](const FeedStep &a) {
            memhost::MakeDirs(GroupDir(a.group));
            for (uint32_t n = a.first; n <= a.last; ++n) {
                if (a.skip.count(n) != 0) continue;
                std::string article = SpoolArticle(GroupSeed(a.group), n);
                memhost::Write(GroupDir(a.group) + "/" + std::to_string(n), article);
                e.by_key[Undated(spoolcheck::Expected(article, ""))] = {a.group, n};
                arrived.insert({a.group, n});
            }
            groups.insert(a.group);
        };
        if (step.kind == FeedStep::kArrive && step.during != 0) {
            memhost::WriterAt(step.during, [arrive, step] { arrive(step); });
            continue;
        }
        if (step.kind == FeedStep::kArrive) {
            arrive(step);
            continue;
        }
        if (step.kind == FeedStep::kToss) {
            TossAndPack(&tossed, &foreign);
            continue;
        }
        if (s + 1 == planned) {
            // The feeds after the case's own: each group's, twice, so that
            // one is clean after the first of them was stopped too (with
            // articles a writer added as the case's last feed ran).
            for (int round = 0; round < 2; ++round) {
                for (int g : groups) steps.push_back(Feed(g));
            }
        }
        memhost::SetClock(memhost::Clock() + 10 * kSecond);
        if (run == stop_run && how != memhost::kNoCrash) memhost::CrashAfter(stop_call, how);
        if (run == stop_run && how == memhost::kNoCrash && stop_call > 0) memhost::FailCall(stop_call, EIO);
        FeedReport rep;
        bool ended = FeedProcess(step, &rep);
        told += "  run " + std::to_string(run + 1) + (step.kind == FeedStep::kReset ? " (reset)" : "") + " of group " +
                std::to_string(step.group) + ": " + (ended ? Told(rep) : "stopped after call " +
                                                                               std::to_string(memhost::Calls())) +
                "\n";
        std::string tail = memhost::TraceTail(10);
        if (run == stop_run) stopped_tail = memhost::TraceTail(8);
        if (calls != nullptr) calls->push_back(memhost::Calls());
        if (traces != nullptr) traces->push_back(memhost::Trace());
        EndRun();
        told += "    left: " + Holding(kFeedArea) + "\n";
        bool last = s + 1 == steps.size();
        std::string wrong = CheckFeedArea(c, e, arrived, last, foreign);
        if (wrong.empty() && ended && run > stop_run && s >= planned && rep.failure != kFeedDone) {
            wrong = "a clean feed after it failed: " + Told(rep);
        }
        if (!wrong.empty()) {
            return "after run " + std::to_string(run + 1) + ": " + wrong + "\n" + told +
                   (stop_run >= 0 && run != stop_run ? "  the last calls of run " + std::to_string(stop_run + 1) + ":\n" + stopped_tail : "") +
                   "  the last calls of run " + std::to_string(run + 1) + ":\n" + tail + "  the area:\n" + memhost::Dump(kFeedArea);
        }
        ++run;
    }
    return "";
}

struct FeedFault {
    memhost::Mode mode;
    const FeedCase *c;
};

void PrintTo(const FeedFault &f, std::ostream *os) { *os << kModeNames[f.mode] << "_" << f.c->name; }

class CrashPointFeed : public ::testing::TestWithParam<FeedFault> {};

TEST_P(CrashPointFeed, EveryCrashPoint) {
    const FeedFault &f = GetParam();
    std::vector<long> calls;
    std::string clean = RunFeedCase(f.mode, *f.c, -1, 0, memhost::kNoCrash, &calls);
    ASSERT_EQ(clean, "");
    std::vector<std::string> wrong;
    std::size_t tried = 0;
    for (Crash how : kCrashes) {
        for (std::size_t run = 0; run < calls.size(); ++run) {
            for (long k = 1; k <= calls[run]; ++k) {
                ++tried;
                std::string w = RunFeedCase(f.mode, *f.c, static_cast<int>(run), k, how, nullptr);
                if (!w.empty()) {
                    wrong.push_back(std::string(kCrashNames[how]) + " in run " + std::to_string(run + 1) +
                                    " after call " + std::to_string(k) + ": " + w);
                }
            }
        }
    }
    Report(wrong, tried);
}

TEST_P(CrashPointFeed, EveryReadError) {
    const FeedFault &f = GetParam();
    std::vector<long> calls;
    std::vector<std::vector<std::string>> traces;
    ASSERT_EQ(RunFeedCase(f.mode, *f.c, -1, 0, memhost::kNoCrash, &calls, &traces), "");
    std::vector<std::string> wrong;
    std::size_t tried = 0;
    for (std::size_t run = 0; run < calls.size(); ++run) {
        for (long k = 1; k <= calls[run]; ++k) {
            if (!IsRead(traces[run][static_cast<std::size_t>(k - 1)])) continue;
            ++tried;
            std::string w = RunFeedCase(f.mode, *f.c, static_cast<int>(run), k, memhost::kNoCrash, nullptr);
            if (!w.empty()) wrong.push_back("EIO in run " + std::to_string(run + 1) + " at call " + std::to_string(k) + ": " + w);
        }
    }
    EXPECT_GT(tried, 10u);
    Report(wrong, tried);
}

std::vector<FeedFault> FeedFaults() { return InEveryMode<FeedFault>(kFeedCases); }

INSTANTIATE_TEST_SUITE_P(Hosts, CrashPointFeed, ::testing::ValuesIn(FeedFaults()), FaultName<FeedFault>);

}  // namespace
