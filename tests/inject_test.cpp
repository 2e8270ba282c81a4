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
const char *const kCalls = "trace=close,syncfs,fsync,fdatasync,linkat,rename,renameat,renameat2,openat";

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
        // "PID" and spaces first under -f.
        std::size_t from = line.find_first_not_of("0123456789");
        if (from != std::string::npos && from > 0 && line[from] == ' ') {
            line.erase(0, line.find_first_not_of(' ', from));
        }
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
    kFlushAfter,    // the first call after the last message is named (n: the one after n such)
    kCollect,       // the feed's link of article n into its batch
    kCollectClose,  // the close of the handle that link named
    kCreate,        // the rename that gives message n's working file its name
    kNamingFile,    // the first such call whose line holds file (n: the one after n such)
    kBeforeFile,    // the last such call before the first that names file
    kAfterFile,     // the first such call after the first that names file
};

struct Pick {
    At at;
    uint32_t n;        // the message or article
    const char *file;  // for kNamingFile, kBeforeFile, kAfterFile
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
        uint32_t skip = pick.n;
        for (std::size_t m = k + 1; k >= 0 && m < calls.size(); ++m) {
            if (calls[m].name == name && skip-- == 0) return static_cast<int>(m);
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
        // The rename of ".peltrake.tmp" to the name of the handle that is
        // renamed to message n's name, the last one before that.
        int k = naming(msg);
        int fd = k < 0 ? -1 : NumberAfter(calls[k].line, ".peltrake.");
        const std::string own = "/.peltrake." + std::to_string(fd) + ".tmp\"";
        for (int m = k - 1; fd >= 0 && m >= 0; --m) {
            if (calls[m].name == "rename" && calls[m].line.find("/.peltrake.tmp\"") != std::string::npos &&
                calls[m].line.find(own) != std::string::npos) {
                return m;
            }
        }
        return -1;
    }
    case At::kAfterFile: {
        std::size_t k = 0;
        while (k < calls.size() && calls[k].line.find(pick.file) == std::string::npos) ++k;
        for (std::size_t m = k + 1; m < calls.size(); ++m) {
            if (calls[m].name == name) return static_cast<int>(m);
        }
        return -1;
    }
    case At::kBeforeFile: {
        // The last such call before the first call whose line holds file.
        int k = -1;
        for (std::size_t m = 0; k < 0 && m < calls.size(); ++m) {
            if (calls[m].line.find(pick.file) != std::string::npos) k = static_cast<int>(m);
        }
        for (int m = k - 1; k >= 0 && m >= 0; --m) {
            if (calls[m].name == name) return m;
        }
        return -1;
    }
    case At::kNamingFile: {
        uint32_t skip = pick.n;
        for (std::size_t k = 0; k < calls.size(); ++k) {
            if (calls[k].name == name && calls[k].line.find(pick.file) != std::string::npos && skip-- == 0) {
                return static_cast<int>(k);
            }
        }
        return -1;
    }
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
        EXPECT_EQ(testutil::ReadBytes(area + "/hi_water.mrk"), testutil::MarkBytes(row.made + kArticles + 1));
        for (const std::string &name : testutil::List(area)) EXPECT_NE(name[0], '.') << name;
    }
}

// The feed's lines for articles gated before a failure of the gateway, out
// of kArticles: "Error: gated K of B articles ...".
std::string Gated(uint32_t k) {
    std::string line = "Error: gated " + std::to_string(k) + " of " + std::to_string(kArticles) + " articles from $G into $A";
    if (k > 0) line += " as messages 1 to " + std::to_string(k);
    return line + "; the other " + std::to_string(kArticles - k) + " wait for the next feed\n";
}

// The feed's line for article n that could not be collected into its batch.
std::string NotCollected(uint32_t n) {
    std::string line = "Error writing to $A/.peltrake-feed/batch (article " + std::to_string(n) + " of $G); ";
    if (n == 1) return line + "nothing gated\n";
    return line + "gated " + std::to_string(n - 1) + " articles from $G into $A as messages 1 to " +
           std::to_string(n - 1) + "; it and the articles after it wait for the next feed\n";
}

// What is left once every message was named but the run could not end:
// its line has no "of B".
const char *const kAllGated = "Error: gated 10 articles from $G into $A as messages 1 to 10; the other 0 wait for the next feed\n";

struct FeedRow {
    const char *name;
    bool named;           // working files named (the host's test hook)
    const char *call;     // the system call that fails
    Pick pick;            // which of its calls
    int status;           // of the feed
    uint32_t made;        // messages in the area after the failure
    std::string out;      // its standard output ($A the area, $G the group)
    std::string reason;   // the file its reason on standard error names ("": none)
};

// text with $A and $G as the area and the group.
std::string Fill(std::string text, const std::string &area, const std::string &group) {
    for (std::size_t at; (at = text.find("$A")) != std::string::npos;) text.replace(at, 2, area);
    for (std::size_t at; (at = text.find("$G")) != std::string::npos;) text.replace(at, 2, group);
    return text;
}

const std::string kErr = "Error writing to $A/";

// The feed into an empty area: its state made, the articles linked into its
// batch, the batch's record, the gateway's messages (N.msg, as tossers on
// Linux look for them; the reasons name them so) and mark file, the state
// written again.
const FeedRow kFeedRows[] = {
    {"collecting: link of the first article", false, "linkat", {At::kCollect, 1, ""}, 1, 0, NotCollected(1),
     "$A/.peltrake-feed/batch"},
    {"collecting: link of a middle article", false, "linkat", {At::kCollect, kMiddle, ""}, 1, kMiddle - 1,
     NotCollected(kMiddle), "$A/.peltrake-feed/batch"},
    {"collecting: link of the last article", false, "linkat", {At::kCollect, kArticles, ""}, 1, kArticles - 1,
     NotCollected(kArticles), "$A/.peltrake-feed/batch"},
    // The handle the link was made through only reads the article.
    {"collecting: close of the first article", false, "close", {At::kCollectClose, 1, ""}, 0, kArticles, "", ""},
    {"collecting: close of a middle article", false, "close", {At::kCollectClose, kMiddle, ""}, 0, kArticles, "", ""},
    {"collecting: close of the last article", false, "close", {At::kCollectClose, kArticles, ""}, 0, kArticles, "",
     ""},
    // The first feed's state, made in .peltrake-feed.new: the line names the
    // state directory, the reason the area.
    {"new state: flush", false, "fsync", {At::kBeforeFile, 0, "/.peltrake-feed.new/state\""}, 1, 0,
     kErr + ".peltrake-feed\n", "$A"},
    {"new state: link", false, "linkat", {At::kNamingFile, 0, "/.peltrake-feed.new/state\""}, 1, 0,
     kErr + ".peltrake-feed\n", "$A"},
    {"new state: rename", false, "rename", {At::kNamingFile, 0, "/.peltrake-feed\""}, 1, 0,
     kErr + ".peltrake-feed\n", "$A"},
    {"batch record: flush", false, "fsync", {At::kBeforeFile, 0, "/batch.pending\""}, 1, 0,
     kErr + ".peltrake-feed/batch.pending\n", "$A/.peltrake-feed/batch.pending"},
    {"batch record: rename", false, "rename", {At::kNamingFile, 0, "/batch.pending\""}, 1, 0,
     kErr + ".peltrake-feed/batch.pending\n", "$A/.peltrake-feed/batch.pending"},
    {"batch record: flush of its name", false, "fsync", {At::kAfterFile, 0, "/batch.pending\""}, 1, 0,
     kErr + ".peltrake-feed/batch.pending\n", "$A/.peltrake-feed/batch.pending"},
    {"link of the first message", false, "linkat", {At::kNaming, 1, ""}, 1, 0, kErr + "1.MSG\n" + Gated(0),
     "$A/1.msg"},
    {"link of a middle message", false, "linkat", {At::kNaming, kMiddle, ""}, 1, kMiddle - 1,
     kErr + "6.MSG\n" + Gated(kMiddle - 1), "$A/6.msg"},
    {"link of the last message", false, "linkat", {At::kNaming, kArticles, ""}, 1, kArticles - 1,
     kErr + "10.MSG\n" + Gated(kArticles - 1), "$A/10.msg"},
    {"close of the first message", false, "close", {At::kClose, 1, ""}, 1, 0, kErr + "1.MSG\n" + Gated(0), "$A/1.msg"},
    {"close of a middle message", false, "close", {At::kClose, kMiddle, ""}, 1, kMiddle - 1,
     kErr + "6.MSG\n" + Gated(kMiddle - 1), "$A/6.msg"},
    {"close of the last message", false, "close", {At::kClose, kArticles, ""}, 1, kArticles - 1,
     kErr + "10.MSG\n" + Gated(kArticles - 1), "$A/10.msg"},
    {"flush of the first message's batch", false, "syncfs", {At::kFlushBefore, 1, ""}, 1, 0,
     kErr + "1.MSG\n" + Gated(0), "$A/1.msg"},
    {"flush of a middle message's batch", false, "syncfs", {At::kFlushBefore, kMiddle, ""}, 1, 4,
     kErr + "5.MSG\n" + Gated(4), "$A/5.msg"},
    {"flush of the last message's batch", false, "syncfs", {At::kFlushBefore, kArticles, ""}, 1, 8,
     kErr + "9.MSG\n" + Gated(8), "$A/9.msg"},
    // The names' flush for the record fails: they are recorded once the
    // run's own flush has them on stable storage.
    {"flush of the last batch's names for the record", false, "syncfs", {At::kFlushAfter, 0, ""}, 0, kArticles, "",
     ""},
    {"flush of the last batch's names", false, "syncfs", {At::kFlushAfter, 1, ""}, 1, kArticles,
     "Error writing to $A\n" + std::string(kAllGated), "$A"},
    // The record of what was named cannot be appended to: the gateway
    // stops, what it named is recorded at the end.
    {"record of the first batch: open", false, "openat", {At::kNamingFile, 0, "/.peltrake-feed/batch.named\""}, 1, 4,
     Gated(4), "$A/.peltrake-feed/batch.named"},
    {"record of the last batch: flush", false, "fsync", {At::kFlushAfter, 0, ""}, 1, kArticles, kAllGated,
     "$A/.peltrake-feed/batch.named"},
    {"history: read", false, "openat", {At::kNamingFile, 0, "/.peltrake-feed/history\""}, 1, 0,
     "Error: the feed history $A/.peltrake-feed/history cannot be read; nothing gated (peltrake-feed --rebuild "
     "GROUPDIR AREADIR, for each group fed into the area, rebuilds it from the area and the group)\n",
     "$A/.peltrake-feed/history"},
    {"history: open for appending", false, "openat", {At::kNamingFile, 1, "/.peltrake-feed/history\""}, 1, kArticles,
     kErr + ".peltrake-feed/history\n", "$A/.peltrake-feed/history"},
    {"state copy: flush", false, "fsync", {At::kBeforeFile, 0, "/.peltrake-feed/state.copy\""}, 1, kArticles,
     kErr + ".peltrake-feed/state.copy\n", "$A/.peltrake-feed/state.copy"},
    {"rename of the mark file", false, "rename", {At::kNamingFile, 0, "/hi_water.mrk\""}, 1, kArticles,
     "Error writing to hi_water.mrk\n" + std::string(kAllGated), "$A/hi_water.mrk"},
    {"state: flush", false, "fsync", {At::kBeforeFile, 0, "/.peltrake-feed/state\""}, 1, kArticles,
     kErr + ".peltrake-feed/state\n", "$A/.peltrake-feed/state"},
    {"state: rename", false, "rename", {At::kNamingFile, 0, "/.peltrake-feed/state\""}, 1, kArticles,
     kErr + ".peltrake-feed/state\n", "$A/.peltrake-feed/state"},
    {"named: creation of the first message", true, "rename", {At::kCreate, 1, ""}, 1, 0,
     kErr + "1.MSG\n" + Gated(0), "$A/1.msg"},
    {"named: creation of a middle message", true, "rename", {At::kCreate, kMiddle, ""}, 1, kMiddle - 1,
     kErr + "6.MSG\n" + Gated(kMiddle - 1), "$A/6.msg"},
    {"named: creation of the last message", true, "rename", {At::kCreate, kArticles, ""}, 1, kArticles - 1,
     kErr + "10.MSG\n" + Gated(kArticles - 1), "$A/10.msg"},
    {"named: rename of the first message", true, "renameat2", {At::kNaming, 1, ""}, 1, 0,
     kErr + "1.MSG\n" + Gated(0), "$A/1.msg"},
    {"named: rename of a middle message", true, "renameat2", {At::kNaming, kMiddle, ""}, 1, kMiddle - 1,
     kErr + "6.MSG\n" + Gated(kMiddle - 1), "$A/6.msg"},
    {"named: rename of the last message", true, "renameat2", {At::kNaming, kArticles, ""}, 1, kArticles - 1,
     kErr + "10.MSG\n" + Gated(kArticles - 1), "$A/10.msg"},
    {"named: close of the first message", true, "close", {At::kClose, 1, ""}, 1, 0, kErr + "1.MSG\n" + Gated(0),
     "$A/1.msg"},
    {"named: close of a middle message", true, "close", {At::kClose, kMiddle, ""}, 1, 4, kErr + "5.MSG\n" + Gated(4),
     "$A/5.msg"},
    {"named: close of the last message", true, "close", {At::kClose, kArticles, ""}, 1, 8, kErr + "9.MSG\n" + Gated(8),
     "$A/9.msg"},
    {"named: cache flush of a middle message's batch", true, "fsync", {At::kFlushBefore, kMiddle, ""}, 1, 4,
     kErr + "5.MSG\n" + Gated(4), "$A/5.msg"},
};

TEST_F(InjectTest, TheFeedGatesEachArticleOnceWhenACallFails) {
    for (const FeedRow &row : kFeedRows) {
        SCOPED_TRACE(row.name);
        testutil::TempDir root;
        std::string area = root / "area", trace = root / "trace";
        testutil::MakeDir(area);
        auto feed = [&](const std::vector<std::string> &prefix) {
            return testutil::Finish(
                testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", {News(), area}, Settings(row.named), prefix));
        };
        // The clean feed whose calls are counted, into an area of its own.
        Result r = feed(Strace(trace));
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        int when = Occurrence(Calls(trace), row.call, row.pick);
        ASSERT_GT(when, 0) << "the clean feed made no such call";
        testutil::RemoveTree(area);
        testutil::MakeDir(area);

        r = feed(Strace(trace, "inject=" + std::string(row.call) + ":error=EIO:when=" + std::to_string(when)));
        EXPECT_EQ(r.status, row.status);
        EXPECT_EQ(r.out, Fill(row.out, area, News()));
        EXPECT_EQ(r.err, row.reason.empty() ? "" : "peltrake-feed: " + Fill(row.reason, area, News()) + ": Input/output error\n");
        EXPECT_EQ(spoolcheck::Highest(area), row.made);
        EXPECT_EQ(spoolcheck::CheckRange(area, 1, row.made, kSeed, 1), "");

        // The next feed gates the rest, each article once.
        r = feed({});
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_EQ(spoolcheck::Highest(area), kArticles);
        EXPECT_EQ(spoolcheck::CheckRange(area, 1, kArticles, kSeed, 1), "");
        EXPECT_EQ(testutil::List(area + "/.peltrake-feed/batch"), std::vector<std::string>{});
        EXPECT_FALSE(testutil::Exists(area + "/.peltrake-feed/batch.pending"));
        for (const std::string &name : testutil::List(area)) {
            EXPECT_TRUE(name == ".peltrake-feed" || name[0] != '.') << name;
        }
    }
}

}  // namespace
