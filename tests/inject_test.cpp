// Failures the real host cannot be made to give: strace makes one call
// (close, syncfs, fsync, linkat, rename, renameat2) fail with EIO at the
// first, a middle and the last message, or at the run's own files, for the
// gateway and for the feed. Which occurrence of the call that is comes from
// a clean traced run of the same spool. After each: the documented line and
// status, the reason on standard error, every message named whole and
// exact, and a clean run that completes the area (for the feed, each
// article exactly once).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <vector>

#include "spoolcheck.h"
#include "spoolgen.h"
#include "testutil.h"

using testutil::Result;

namespace {

const uint64_t kSeed = 11;
// Ten articles in batches of four: messages 1-4, 5-8 and 9-10.
const uint32_t kArticles = 10;
const char *const kBatch = "PELTRAKE_TEST_BATCH_MAX=4";
const uint32_t kMiddle = 6;

// The calls traced, and so those a row may make fail.
const char *const kCalls = "trace=close,syncfs,fsync,fdatasync,linkat,rename,renameat,renameat2";

// One traced call: its name and the rest of its line.
struct Call {
    std::string name;
    std::string line;
};

// The calls of a trace written by strace -f -o, in order.
std::vector<Call> Calls(const std::string &trace) {
    std::vector<Call> calls;
    std::string text = testutil::ReadBytes(trace);
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        // "PID " first under -f.
        std::size_t from = line.find_first_not_of("0123456789");
        if (from != std::string::npos && line[from] == ' ') line.erase(0, from + 1);
        std::size_t paren = line.find('(');
        if (paren == std::string::npos || line.compare(0, 3, "+++") == 0) continue;
        calls.push_back({line.substr(0, paren), line});
    }
    return calls;
}

std::string Lower(std::string s) {
    for (char &c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// The number after form in line (as in "linkat(5" or "/proc/self/fd/5"), -1
// for none.
int NumberAfter(const std::string &line, const std::string &form) {
    std::size_t at = line.find(form);
    if (at == std::string::npos) return -1;
    at += form.size();
    if (at >= line.size() || !std::isdigit(static_cast<unsigned char>(line[at]))) return -1;
    return std::atoi(line.c_str() + at);
}

// Which call of a clean run is to fail.
enum class At {
    kNaming,        // the link or rename that names message n
    kClose,         // the close of message n's working file
    kFlushBefore,   // the last call (syncfs, fsync) before message n is named
    kFlushAfter,    // the first call after the last message is named
    kCollect,       // the feed's link of article n into its batch
    kCollectClose,  // the close of the handle that link named
    kCreate,        // the rename that gives message n's working file its name
    kNamingFile,    // the first such call whose line holds file
};

struct Pick {
    At at;
    uint32_t n;        // the message or article
    const char *file;  // for kNamingFile
};

// The index into calls of the picked call, -1 when there is none.
int Find(const std::vector<Call> &calls, const std::string &name, const Pick &pick) {
    const std::string msg = "/" + std::to_string(pick.n) + ".msg\"";
    const std::string last = "/" + std::to_string(kArticles) + ".msg\"";
    auto naming = [&](const std::string &which) -> int {
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const Call &c = calls[k];
            if ((c.name == "linkat" || c.name == "renameat2" || c.name == "rename") &&
                Lower(c.line).find(which) != std::string::npos) {
                return static_cast<int>(k);
            }
        }
        return -1;
    };
    switch (pick.at) {
    case At::kNaming:
        return naming(msg);
    case At::kClose: {
        int k = naming(msg);
        if (k < 0) return -1;
        int fd = NumberAfter(calls[k].line, "linkat(");
        if (fd >= 0) {  // unnamed: closed after its link
            for (std::size_t m = k + 1; m < calls.size(); ++m) {
                if (calls[m].line.rfind("close(" + std::to_string(fd) + ")", 0) == 0) return static_cast<int>(m);
            }
            return -1;
        }
        fd = NumberAfter(calls[k].line, ".peltrake.");  // named: closed before its rename
        for (int m = k - 1; fd >= 0 && m >= 0; --m) {
            if (calls[m].line.rfind("close(" + std::to_string(fd) + ")", 0) == 0) return m;
        }
        return -1;
    }
    case At::kFlushBefore: {
        int k = naming(msg);
        for (int m = k - 1; k >= 0 && m >= 0; --m) {
            if (calls[m].name == name) return m;
        }
        return -1;
    }
    case At::kFlushAfter: {
        int k = naming(last);
        for (std::size_t m = k + 1; k >= 0 && m < calls.size(); ++m) {
            if (calls[m].name == name) return static_cast<int>(m);
        }
        return -1;
    }
    case At::kCollect:
        return naming("/batch/" + std::to_string(pick.n) + "\"");
    case At::kCollectClose: {
        int k = naming("/batch/" + std::to_string(pick.n) + "\"");
        int fd = k < 0 ? -1 : NumberAfter(calls[k].line, "/proc/self/fd/");
        if (fd < 0) fd = k < 0 ? -1 : NumberAfter(calls[k].line, "linkat(");
        for (std::size_t m = k + 1; fd >= 0 && m < calls.size(); ++m) {
            if (calls[m].line.rfind("close(" + std::to_string(fd) + ")", 0) == 0) return static_cast<int>(m);
        }
        return -1;
    }
    case At::kCreate: {
        // The n-th rename of ".peltrake.tmp" to the name of its handle.
        uint32_t seen = 0;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            const Call &c = calls[k];
            if (c.name == "rename" && c.line.find("/.peltrake.tmp\", \"") != std::string::npos &&
                NumberAfter(c.line, "/.peltrake.tmp\", \"") < 0 && ++seen == pick.n) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }
    case At::kNamingFile:
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].name == name && calls[k].line.find(pick.file) != std::string::npos) return static_cast<int>(k);
        }
        return -1;
    }
    return -1;
}

// Which occurrence (1 on) of its own system call the picked call is; 0 when
// the clean run made no such call.
int Occurrence(const std::vector<Call> &calls, const std::string &name, const Pick &pick) {
    int k = Find(calls, name, pick);
    if (k < 0 || calls[k].name != name) return 0;
    int n = 0;
    for (int m = 0; m <= k; ++m) n += calls[m].name == name;
    return n;
}

class InjectTest : public ::testing::Test {
protected:
    // One spool for every row: the runs only read it.
    static void SetUpTestSuite() {
        spool_ = new testutil::TempDir;
        testutil::MakeDir(*spool_ / "NEWS");
        ASSERT_TRUE(MakeSpool(*spool_ / "NEWS", 1, kArticles, kSeed));
    }
    static void TearDownTestSuite() {
        delete spool_;
        spool_ = nullptr;
    }
    void SetUp() override {
        if (testutil::Emulated()) GTEST_SKIP() << "under wine the calls are made by wineserver, not by the process strace follows";
        TESTUTIL_REQUIRE(testutil::HaveStrace(), "strace is not installed");
    }
    std::string News() { return *spool_ / "NEWS"; }

    // The settings of a row's runs.
    std::vector<std::string> Settings(bool named) {
        std::vector<std::string> env = {kBatch, "PELTRAKE_TEST_QUIET_MS=0", "ASAN_OPTIONS=detect_leaks=0"};
        env.push_back(std::string("PELTRAKE_TEST_NAMED_WORKING_FILES=") + (named ? "1" : "0"));
        return env;
    }
    static testutil::TempDir *spool_;
};

testutil::TempDir *InjectTest::spool_ = nullptr;

std::vector<std::string> Strace(const std::string &trace, const std::string &inject = "") {
    std::vector<std::string> prefix = {"strace", "-f", "-qq", "-o", trace, "-e", kCalls};
    if (!inject.empty()) prefix.insert(prefix.end(), {"-e", inject});
    return prefix;
}

// The last line of out, with the line end before it.
std::string Last(const std::string &out) {
    std::size_t at = out.size() < 2 ? std::string::npos : out.rfind('\n', out.size() - 2);
    return out.substr(at == std::string::npos ? 0 : at);
}

struct Row {
    const char *name;
    bool named;           // working files named (the host's test hook)
    const char *call;     // the system call that fails
    Pick pick;            // which of its calls
    uint32_t made;        // messages named before the failure
    const char *line;     // the error line (the area's path as c:\MAIL)
    const char *reason;   // the file the reason names, under the area ("" the area)
    bool mark;            // the mark file in place afterwards
};

// Messages 1 to kArticles of the gateway: the first, a middle and the last
// message, their batch's flush, and the run's own end.
const Row kGateRows[] = {
    {"link of the first message", false, "linkat", {At::kNaming, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"link of a middle message", false, "linkat", {At::kNaming, kMiddle, ""}, kMiddle - 1, "6.MSG", "6.MSG", false},
    {"link of the last message", false, "linkat", {At::kNaming, kArticles, ""}, kArticles - 1, "10.MSG", "10.MSG", false},
    {"close of the first message", false, "close", {At::kClose, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"close of a middle message", false, "close", {At::kClose, kMiddle, ""}, kMiddle - 1, "6.MSG", "6.MSG", false},
    {"close of the last message", false, "close", {At::kClose, kArticles, ""}, kArticles - 1, "10.MSG", "10.MSG", false},
    // A failed flush takes its whole batch: named are those before it.
    {"flush of the first message's batch", false, "syncfs", {At::kFlushBefore, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"flush of a middle message's batch", false, "syncfs", {At::kFlushBefore, kMiddle, ""}, 4, "5.MSG", "5.MSG", false},
    {"flush of the last message's batch", false, "syncfs", {At::kFlushBefore, kArticles, ""}, 8, "9.MSG", "9.MSG", false},
    {"flush of the last batch's names", false, "syncfs", {At::kFlushAfter, 0, ""}, kArticles, "", "", false},
    {"link of the mark file", false, "linkat", {At::kNamingFile, 0, "/.peltrake.tmp\""}, kArticles,
     "hi_water.mrk", "hi_water.mrk", false},
    {"rename of the mark file", false, "rename", {At::kNamingFile, 0, "/hi_water.mrk\""}, kArticles,
     "hi_water.mrk", "hi_water.mrk", false},
    // Named working files: each made under .peltrake.tmp, renamed to the
    // name of its handle, closed whole after its batch's flush, renamed to
    // its number.
    {"named: creation of the first message", true, "rename", {At::kCreate, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"named: creation of a middle message", true, "rename", {At::kCreate, kMiddle, ""}, kMiddle - 1, "6.MSG",
     "6.MSG", false},
    {"named: creation of the last message", true, "rename", {At::kCreate, kArticles, ""}, kArticles - 1, "10.MSG",
     "10.MSG", false},
    {"named: rename of the first message", true, "renameat2", {At::kNaming, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"named: rename of a middle message", true, "renameat2", {At::kNaming, kMiddle, ""}, kMiddle - 1, "6.MSG",
     "6.MSG", false},
    {"named: rename of the last message", true, "renameat2", {At::kNaming, kArticles, ""}, kArticles - 1, "10.MSG",
     "10.MSG", false},
    {"named: close of the first message", true, "close", {At::kClose, 1, ""}, 0, "1.MSG", "1.MSG", false},
    {"named: close of a middle message", true, "close", {At::kClose, kMiddle, ""}, 4, "5.MSG", "5.MSG", false},
    {"named: close of the last message", true, "close", {At::kClose, kArticles, ""}, 8, "9.MSG", "9.MSG", false},
    {"named: cache flush of the first message's batch", true, "fsync", {At::kFlushBefore, 1, ""}, 0, "1.MSG",
     "1.MSG", false},
    {"named: cache flush of a middle message's batch", true, "fsync", {At::kFlushBefore, kMiddle, ""}, 4, "5.MSG",
     "5.MSG", false},
    {"named: cache flush of the last message's batch", true, "fsync", {At::kFlushBefore, kArticles, ""}, 8, "9.MSG",
     "9.MSG", false},
    {"named: rename of the mark file", true, "rename", {At::kNamingFile, 0, "/hi_water.mrk\""}, kArticles,
     "hi_water.mrk", "hi_water.mrk", false},
};

TEST_F(InjectTest, TheGatewayLosesNothingWhenACallFails) {
    for (const Row &row : kGateRows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir drive;
        ASSERT_EQ(symlink(News().c_str(), (drive / "NEWS").c_str()), 0);
        // The clean run whose calls are counted, into an area of its own.
        testutil::MakeDir(drive / "MAIL");
        std::string trace = drive / "trace";
        Result r = testutil::Finish(testutil::Start(drive.path(), {"NEWS", "MAIL"}, Settings(row.named), Strace(trace)));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        int when = Occurrence(Calls(trace), row.call, row.pick);
        ASSERT_GT(when, 0) << "the clean run made no such call";
        testutil::RemoveTree(drive / "MAIL");
        testutil::MakeDir(drive / "MAIL");

        std::string inject = "inject=" + std::string(row.call) + ":error=EIO:when=" + std::to_string(when);
        r = testutil::Finish(testutil::Start(drive.path(), {"NEWS", "MAIL"}, Settings(row.named), Strace(trace, inject)));
        std::string area = drive / "MAIL";
        EXPECT_EQ(r.status, 1);
        std::string dos = std::string(row.line).empty() || std::string(row.line) == "hi_water.mrk"
                              ? std::string(row.line).empty() ? "c:\\MAIL" : "hi_water.mrk"
                              : "c:\\MAIL\\" + std::string(row.line);
        EXPECT_EQ(Last(r.out), "\nError writing to " + dos + "\n");
        std::string host = std::string(row.reason).empty() ? area : area + "/" + row.reason;
        EXPECT_EQ(r.err, "peltrake: " + host + ": Input/output error\n");
        EXPECT_EQ(spoolcheck::Highest(area), row.made);
        EXPECT_EQ(spoolcheck::CheckRange(area, 1, row.made, kSeed, 1), "");
        EXPECT_EQ(testutil::Exists(area + "/hi_water.mrk"), row.mark);

        // The next run numbers on from there: every article once more.
        r = testutil::Run(drive.path(), {"NEWS", "MAIL"}, Settings(row.named));
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(spoolcheck::Highest(area), row.made + kArticles);
        EXPECT_EQ(spoolcheck::CheckRange(area, row.made + 1, row.made + kArticles, kSeed, 1), "");
        for (const std::string &name : testutil::List(area)) EXPECT_NE(name[0], '.') << name;
    }
}

}  // namespace
