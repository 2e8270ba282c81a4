// peltrake-feed --areas FILE end to end: a spool, a list of areas and the
// areas on the real file system, the program as built and run as cron runs
// it. Every article must reach its area once, each area on its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include "spoolcheck.h"
#include "testutil.h"

using testutil::AsGiven;
using testutil::Exists;
using testutil::List;
using testutil::ReadBytes;
using testutil::Result;
using testutil::WriteBytes;

namespace {

// GoogleTest builds a new fixture object for each test, so the spool, the areas, the list and the
// log of one test do not reach the next. The tests write articles and a list, start the program
// through Areas or Run, and then look at its output, its log and the stored messages.
class AreasTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test's body from running, so no test goes on without its
        // two directories.
        if (const char *why = testutil::CannotShow()) GTEST_SKIP() << why;
        testutil::MakeDir(root / "spool");
        testutil::MakeDir(root / "fido");
    }
    // Gives the path alone and makes nothing: alt.bbs.misc becomes spool/alt/bbs/misc under root.
    // A test can so name a group whose directory is not there yet.
    std::string Spool(const std::string &name) {
        std::string dir = root / "spool/";
        for (char c : name) dir += c == '.' ? '/' : c;
        return dir;
    }
    // Makes nothing either. A test that wants the area there before the run makes it itself;
    // otherwise the program has to.
    std::string Area(const std::string &name) { return root / ("fido/" + name); }
    // Makes the group's directory (and those it is in) and its article n.
    void Article(const std::string &dir, uint32_t n, const std::string &body) {
        // Each turn takes the path one component further. For /tmp/x/spool, made is /tmp, then
        // /tmp/x, then the whole path, because substr up to npos takes the rest; at is npos after
        // that and the loop ends.
        std::string made;
        for (std::size_t at = 1; at != std::string::npos; at = dir.find('/', at + 1)) {
            made = dir.substr(0, dir.find('/', at + 1));
            if (!Exists(made)) testutil::MakeDir(made);
        }
        WriteBytes(dir + "/" + std::to_string(n),
                   "From: a" + std::to_string(n) + "@example.org\nSubject: article " + std::to_string(n) +
                       "\nNewsgroups: alt.test\n\n" + body);
    }
    // Writes the list: "spool SPOOL" first, then lines, in which "@/" stands
    // for the test's directory as the program is given paths.
    void WriteList(const std::vector<std::string> &lines) {
        std::string text = "# the test's areas\nspool " + AsGiven(root / "spool") + "\n";
        for (std::string line : lines) {
            // Each turn replaces one path, from its "@" up to the next blank, tab or the end of
            // the line, and then searches again, so a line can hold several. The "@" is dropped
            // and the "/" kept: "@/fido/x" becomes root's path followed by /fido/x.
            for (std::size_t at; (at = line.find("@/")) != std::string::npos;) {
                std::size_t end = line.find_first_of(" \t", at);
                if (end == std::string::npos) end = line.size();
                line.replace(at, end - at, AsGiven(root.path() + line.substr(at + 1, end - at - 1)));
            }
            text += line + "\n";
        }
        WriteBytes(list(), text);
    }
    std::string list() { return root / "areas"; }
    std::string log() { return root / "feed.log"; }
    // The feed with args, in root, the quiet period off (the tests write
    // their articles just before), standard output a pipe as from cron.
    Result Run(const std::vector<std::string> &args, const std::vector<std::string> &extra = {}) {
        std::vector<std::string> env = {"PELTRAKE_TEST_QUIET_MS=0"};
        env.insert(env.end(), extra.begin(), extra.end());
        return testutil::Finish(
            testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent", args, env, {"env", "-C", root.path()}));
    }
    // The log is given explicitly so that NewLog can read it. The further options go before
    // --areas, whose file comes last.
    Result Areas(const std::vector<std::string> &more = {}) {
        std::vector<std::string> args = {"--log", log()};
        args.insert(args.end(), more.begin(), more.end());
        args.insert(args.end(), {"--areas", list()});
        return Run(args);
    }
    // The log's lines since *seen bytes, *seen moved on, without their times.
    std::string NewLog(std::size_t *seen) {
        // A log not made yet reads as empty, which lets a test check that nothing was logged. One
        // seen belongs to one log that grows: substr throws if seen is past the end of the text.
        std::string text = Exists(log()) ? ReadBytes(log()) : "";
        std::string lines = testutil::LogLines(text.substr(*seen));
        *seen = text.size();
        return lines;
    }
    // The bodies of an area's messages 1 .. highest, CR LF as LF; an empty
    // message as "".
    std::vector<std::string> Bodies(const std::string &area) {
        std::vector<std::string> out;
        for (uint32_t m = 1; m <= spoolcheck::Highest(area); ++m) {
            std::string msg = ReadBytes(spoolcheck::MessagePath(area, m)), body;
            // The body starts after the 190 bytes of the header. A shorter message, such as the
            // empty 1.msg of the tosser's mark, starts at its own end, so the loop does not run
            // and the body is "".
            for (std::size_t k = msg.size() < 190 ? msg.size() : 190; k < msg.size(); ++k) {
                if (msg[k] != '\r') body += msg[k];
            }
            out.push_back(body);
        }
        return out;
    }
    // Holds the area's lock as another run on Linux holds it; -1 when it
    // cannot.
    int Hold(const std::string &area) {
        // The lock belongs to the open directory, and a started program that inherited the
        // descriptor would keep it after the test's close. O_CLOEXEC prevents that, so close(held)
        // really frees the area. LOCK_EX without LOCK_NB waits, so no run should be holding the
        // area when this is called.
        int fd = open(area.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0 && flock(fd, LOCK_EX) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }
    bool Has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }
    testutil::TempDir root;
};

// The literals are copied into strings during the call, so a c_str() of a temporary in the list is
// good here: it lives until the whole expression ends.
std::vector<std::string> Strings(std::initializer_list<const char *> s) { return {s.begin(), s.end()}; }

TEST_F(AreasTest, EveryLineIsGatedIntoItsOwnArea) {
    Article(Spool("alt.bbs.misc"), 1, "bbs one\n");
    Article(Spool("alt.bbs.misc"), 2, "bbs two\n");
    Article(Spool("comp.os.linux.announce"), 7, "linux\n");
    Article(root / "mirror/some/dir", 3, "mirrored\n");
    Article(Spool("alt.test.one"), 1, "test one\n");
    Article(Spool("alt.test.two"), 1, "test two\n");
    // This area alone exists beforehand. The other three must be made by the run, and the log is
    // checked for the line that says so of linuxann.
    testutil::MakeDir(Area("altbbs"));
    WriteList({"alt.bbs.misc      @/fido/altbbs        local",
          "comp.os.linux.announce  @/fido/linuxann   # made by the first run",
          "@/mirror/some/dir     @/fido/other",
          "alt.test.one alt.test.two  @/fido/tests"});
    Result r = Areas();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "") << "quiet on success, standard output a pipe";
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(Bodies(Area("altbbs")), Strings({"bbs one\n", "bbs two\n"}));
    EXPECT_EQ(Bodies(Area("linuxann")), Strings({"linux\n"}));
    EXPECT_EQ(Bodies(Area("other")), Strings({"mirrored\n"}));
    // The groups of one area one after another, in the line's order.
    EXPECT_EQ(Bodies(Area("tests")), Strings({"test one\n", "test two\n"}));
    std::size_t seen = 0;
    std::string logged = NewLog(&seen);
    // The lines are looked for one by one, in whatever order the log has them. The article of
    // alt.test.two is message 2, because alt.test.one, first in the list's line, took message 1 of
    // the shared area.
    for (const std::string &line :
         {"gated 2 articles from " + Spool("alt.bbs.misc") + " into " + Area("altbbs") +
              " as messages 1 to 2; first feed from this group\n",
          "gated 1 article from " + Spool("comp.os.linux.announce") + " into " + Area("linuxann") +
              " as message 1; first feed from this group\n",
          "made the area " + Area("linuxann") + " (for " + Spool("comp.os.linux.announce") + ")\n",
          "gated 1 article from " + root / "mirror/some/dir" + " into " + Area("other") +
              " as message 1; first feed from this group\n",
          "gated 1 article from " + Spool("alt.test.two") + " into " + Area("tests") +
              " as message 2; first feed from this group\n"}) {
        EXPECT_TRUE(Has(logged, line)) << line << "--- in the log:\n" << logged;
    }
    // The Local attribute where the line says so, and only there.
    std::string local = ReadBytes(spoolcheck::MessagePath(Area("altbbs"), 1));
    std::string plain = ReadBytes(spoolcheck::MessagePath(Area("other"), 1));
    // The attribute is read from bytes 186 and 187, so a message without a whole header must end
    // the test here.
    ASSERT_GE(local.size(), 190u);
    ASSERT_GE(plain.size(), 190u);
    // The attribute word, the header's last but one.
    auto attribute = [](const std::string &m) {
        // The low byte comes first: 0x0100 is stored as 00 01. The casts keep a byte above 0x7f
        // from becoming negative and setting the higher bits.
        return static_cast<unsigned char>(m[186]) | static_cast<unsigned char>(m[187]) << 8;
    };
    EXPECT_EQ(attribute(local), 0x0100);
    EXPECT_EQ(attribute(plain), 0);

    // Nothing new: nothing printed, nothing logged but with -v, where every
    // line names its group and its area.
    r = Areas();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(NewLog(&seen), "") << "nothing new is logged only with -v";
    r = Areas({"-v"});
    EXPECT_EQ(r.status, 0) << r.out;
    logged = NewLog(&seen);
    EXPECT_TRUE(Has(logged, "nothing new from " + Spool("alt.test.one") + " into " + Area("tests") + "\n")) << logged;
    EXPECT_TRUE(Has(r.out, "nothing new from " + Spool("alt.test.one") + " into " + Area("tests") + "\n")) << r.out;

    // A later article in one of the two groups takes the next number of the area, 3, and its line
    // no longer ends in "first feed from this group". The comparison is exact, so the groups
    // without news must log nothing.
    Article(Spool("alt.test.one"), 2, "test one again\n");
    r = Areas();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(NewLog(&seen), "gated 1 article from " + Spool("alt.test.one") + " into " + Area("tests") +
                                 " as message 3\n");
}

TEST_F(AreasTest, ABadLineIsRefusedBeforeAnythingRuns) {
    Article(Spool("alt.bbs"), 1, "one\n");
    const struct {
        std::vector<std::string> lines;
        std::string why;  // after "FILE:N: "
    } cases[] = {
        {{"alt.bbs @/fido/altbbs", "", "alt.bbs @/fido/altbbs2 lcoal"}, "5: unknown option lcoal (local, tosser-mark)"},
        {{"alt.bbs @/fido/altbbs", "alt.x alt.x @/fido/x"}, "4: the group alt.x is twice in this line"},
        {{"alt.bbs @/fido/altbbs", "alt.x @/fido/altbbs/"},
         "4: the area " + root / "fido/altbbs/" + " is " + root / "fido/altbbs" + ", on line 3"},
        {{"alt.bbs @/fido/altbbs", "alt.x @/fido/../fido/altbbs"},
         "4: the area " + root / "fido/../fido/altbbs" + " is " + root / "fido/altbbs" + ", on line 3"},
        {{"alt.bbs"}, "3: no area: a line is one or more groups, then the area's directory, then its options"},
    };
    // The cases share one root, so an area or a log left by one would also show in the next. Most
    // of the lists start with a good line, and its area must not be made either.
    for (const auto &c : cases) {
        WriteList(c.lines);
        Result r = Areas();
        EXPECT_EQ(r.status, 2) << r.out;
        EXPECT_EQ(r.out, "peltrake-feed: " + list() + ":" + c.why + "; nothing run\n");
        EXPECT_EQ(testutil::List(root / "fido"), std::vector<std::string>{}) << "no area is made";
        EXPECT_FALSE(Exists(log())) << "nothing is logged";
        // Status reads the list under the same rules and refuses it with 2, not with the 1 of a
        // failed run.
        r = Run({"--status", "--areas", list()});
        EXPECT_EQ(r.status, 2) << r.out;
    }
}

TEST_F(AreasTest, AGroupNotThereYetWaitsQuietlyAndAMissingAreaIsMade) {
    testutil::MakeDir(Area("old"));
    WriteList({"alt.new.group @/fido/newarea tosser-mark", "@/spool/dir @/fido/old"});
    Result r = Areas();
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    // The area is made for the tosser to find, with the tosser's mark.
    EXPECT_EQ(List(Area("newarea")), std::vector<std::string>{"1.msg"});
    EXPECT_EQ(ReadBytes(Area("newarea") + "/1.msg"), "");
    std::size_t seen = 0;
    // The comparison is exact: the area made is logged, while the two groups still waiting are not
    // mentioned without -v.
    EXPECT_EQ(NewLog(&seen), "made the area " + Area("newarea") + ", with an empty 1.msg (for " +
                                 Spool("alt.new.group") + ")\n");
    r = Run({"--status", "--areas", list()});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Has(r.out, "not there yet")) << r.out;
    r = Areas({"-v"});
    EXPECT_EQ(r.out, "nothing yet from " + Spool("alt.new.group") + " into " + Area("newarea") +
                         ": the group's directory is not there yet\n"
                         "nothing yet from " + Spool("dir") + " into " + Area("old") +
                         ": the group's directory is not there yet\n");

    // The news server makes the group with its first article: numbered on
    // after the mark, lower-case as the tosser reads them.
    Article(Spool("alt.new.group"), 1, "first\n");
    // The empty 1.msg holds number 1, so the group's first article becomes 2.msg, and Bodies shows
    // the mark as an empty first body.
    r = Areas();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Bodies(Area("newarea")), Strings({"", "first\n"}));
    EXPECT_EQ(List(Area("newarea")), (std::vector<std::string>{".peltrake-feed", "1.msg", "2.msg", "hi_water.mrk"}));
    // Without the mark, the first article is 1.msg.
    WriteList({"alt.new.group @/fido/plain"});
    // The same article went into newarea already and still goes into plain: what has been gated is
    // kept apart for each area.
    EXPECT_EQ(Areas().status, 0);
    EXPECT_EQ(Bodies(Area("plain")), Strings({"first\n"}));
    // (Windows names a first message as the gateway does, 1.MSG.)
    if (!testutil::Emulated()) {
        EXPECT_TRUE(Exists(Area("plain") + "/1.msg"));
    }

    // A spool that is not there is no group waiting but a failure, which
    // names its group and its area; an area whose directory's parent is
    // missing is not made.
    WriteList({"@/nospool/alt/bbs @/fido/plain", "alt.new.group @/nofido/deep"});
    // What decides between waiting and failing is the parent. spool/dir could wait above because
    // spool exists; here nospool/alt is missing as well. For alt.new.group the parent is the spool
    // itself, so its missing alt/new did no harm. Both failures must show in one output, the first
    // not hiding the second.
    r = Areas();
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(Has(r.out, root / "nospool/alt/bbs into " + Area("plain") + ": Error reading directory " +
                               root / "nospool/alt/bbs\n"))
        << r.out;
    EXPECT_TRUE(Has(r.out, "Error: the area " + root / "nofido/deep" + " cannot be made, for want of " +
                               root / "nofido (for " + Spool("alt.new.group") + ")\n"))
        << r.out;
    // The run makes the area's own directory but not the one above it, so a mistyped path does not
    // grow a new tree.
    EXPECT_FALSE(Exists(root / "nofido"));
}

TEST_F(AreasTest, AnAreaInUseIsPassedOverAndTheOthersGated) {
    Article(Spool("alt.one"), 1, "one\n");
    Article(Spool("alt.two"), 1, "two\n");
    testutil::MakeDir(Area("one"));
    WriteList({"alt.one @/fido/one", "alt.two @/fido/two"});
    // This run sets up both areas with one message each, so that the next one differs in the lock
    // alone.
    ASSERT_EQ(Areas().status, 0);
    Article(Spool("alt.one"), 2, "one again\n");
    Article(Spool("alt.two"), 2, "two again\n");
    int held = Hold(Area("one"));
    ASSERT_GE(held, 0);
    Result r = Areas();
    // A single feed on the area keeps its error.
    Result single = Run({Spool("alt.one"), Area("one")});
    Result status = Run({"--status", "--areas", list()});
    // The three runs are made under the lock and their results kept; the lock is freed before the
    // checks. The same held area is no failure for the list, which leaves it for later, but is an
    // error with status 1 for a single feed.
    close(held);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out, "") << "passed over quietly";
    EXPECT_EQ(single.status, 1);
    EXPECT_EQ(single.out, "Error: " + Area("one") + " is in use\n");
    EXPECT_EQ(Bodies(Area("one")), Strings({"one\n"}));
    EXPECT_EQ(Bodies(Area("two")), Strings({"two\n", "two again\n"}));
    std::size_t seen = 0;
    EXPECT_TRUE(Has(NewLog(&seen), "passed over: " + Area("one") + " is in use by another run; " + Spool("alt.one") +
                                        " waits for the next run\n"));
    // The count is 1 although two runs met the lock: the single feed's error does not count as
    // passed over. Status could be shown while the area was held.
    EXPECT_TRUE(Has(status.out, " 1 (last ")) << status.out;
    r = Areas();
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Bodies(Area("one")), Strings({"one\n", "one again\n"})) << "the next run gates it";
}

TEST_F(AreasTest, WaitWaitsForTheLock) {
    Article(Spool("alt.one"), 1, "one\n");
    testutil::MakeDir(Area("one"));
    WriteList({"alt.one @/fido/one"});
    int held = Hold(Area("one"));
    ASSERT_GE(held, 0);
    testutil::Proc single = testutil::StartProgram(PELTRAKE_FEED_PROGRAM, "/nonexistent",
                                                   {"--wait", "20", Spool("alt.one"), Area("one")},
                                                   {"PELTRAKE_TEST_QUIET_MS=0"});
    // The pause gives the program time to start and meet the held lock. Freed at once, the lock
    // might be gone before the program tried it, and no waiting would be tested. The 20 seconds
    // leave ample room for a slow machine.
    sleep(1);
    close(held);
    Result r = testutil::Finish(single);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Bodies(Area("one")), Strings({"one\n"}));

    Article(Spool("alt.one"), 2, "two\n");
    held = Hold(Area("one"));
    ASSERT_GE(held, 0);
    // With --wait a list waits for a busy area too, instead of passing it over: article 2 arrives
    // in this very run.
    testutil::Proc listed = testutil::StartProgram(
        PELTRAKE_FEED_PROGRAM, "/nonexistent", {"--wait", "20", "--log", log(), "--areas", list()},
        {"PELTRAKE_TEST_QUIET_MS=0"});
    sleep(1);
    close(held);
    r = testutil::Finish(listed);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(Bodies(Area("one")), Strings({"one\n", "two\n"}));

    // Waiting ends: a lock held on gives the error after the time.
    held = Hold(Area("one"));
    r = Run({"--wait", "1", Spool("alt.one"), Area("one")});
    close(held);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Error: " + Area("one") + " is in use\n");
    // A time that is not a number is a wrong command line, status 2, apart from the 1 of a lock
    // not gained in time.
    EXPECT_EQ(Run({"--wait", "x", Spool("alt.one"), Area("one")}).status, 2);
}

TEST_F(AreasTest, OneFailingAreaDoesNotStopTheOthers) {
    for (const char *g : {"alt.a", "alt.b", "alt.c", "alt.d"}) Article(Spool(g), 1, std::string(g) + "\n");
    WriteBytes(Area("notadir"), "a file where the area should be");
    WriteList({"alt.a @/fido/a", "alt.b @/fido/notadir", "alt.c @/fido/c", "alt.d @/fido/d"});
    // The second turn finds nothing new for a, c and d but meets the failure of alt.b again, so
    // its output and status are the same with three jobs as with one.
    for (const char *jobs : {"1", "3"}) {
        Result r = Areas({"--jobs", jobs});
        EXPECT_EQ(r.status, 1) << r.out;
        // Only the failure is shown, each line naming its group and area.
        EXPECT_EQ(r.out, Spool("alt.b") + " into " + Area("notadir") + ": Error reading directory " +
                             Area("notadir") + "\n")
            << r.out;
        // rfind with position 0 looks at the start alone, so this checks how the text begins. What
        // follows the colon is left open.
        EXPECT_EQ(r.err.rfind(Spool("alt.b") + " into " + Area("notadir") + ": peltrake-feed: " + Area("notadir") +
                                  ": ",
                              0),
                  0u)
            << r.err;
        // One message after both turns: the second run gates nothing twice, though the run before
        // it ended with status 1.
        for (const char *a : {"a", "c", "d"}) EXPECT_EQ(Bodies(Area(a)).size(), 1u) << a;
    }
    std::size_t seen = 0;
    std::string logged = NewLog(&seen);
    EXPECT_TRUE(Has(logged, Spool("alt.b") + " into " + Area("notadir") + ": Error reading directory " +
                                Area("notadir") + "\n"))
        << logged;
    EXPECT_EQ(Run({"--jobs", "0", "--areas", list()}).status, 2);
    EXPECT_EQ(Run({"--jobs", "17", "--areas", list()}).status, 2);
    EXPECT_EQ(Run({"--tosser-mark", Spool("alt.a"), Area("a")}).status, 2) << "--tosser-mark is the list's";
}

TEST_F(AreasTest, StatusShowsEveryGroupAsOneTable) {
    Article(Spool("alt.one"), 1, "one\n");
    Article(Spool("alt.one"), 2, "two\n");
    Article(Spool("alt.two"), 5, "five\n");
    WriteList({"alt.one alt.two @/fido/both", "alt.three @/fido/three"});
    // This run takes articles 1, 2 and 5. Articles 3 and 4, written after it, are what the status
    // must show as waiting.
    ASSERT_EQ(Areas().status, 0);
    Article(Spool("alt.one"), 3, "three\n");
    Article(Spool("alt.one"), 4, "four\n");
    Result r = Run({"--status", "--areas", list()});
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < r.out.size();) {
        std::size_t end = r.out.find('\n', at);
        lines.push_back(r.out.substr(at, end - at));
        at = end + 1;
    }
    // The heading and three rows: alt.one and alt.two share a line of the list and still get a row
    // each.
    ASSERT_EQ(lines.size(), 4u) << r.out;
    // The first column is as wide as its longest entry, alt.three with 9 letters, and two blanks,
    // which makes the 11 characters compared.
    EXPECT_EQ(lines[0].compare(0, 11, "GROUP      "), 0) << lines[0];
    // The columns: group, area, last number, waiting, last run, result,
    // history, passed over.
    auto words = [](const std::string &line) {
        std::vector<std::string> w;
        for (std::size_t at = 0; (at = line.find_first_not_of(' ', at)) != std::string::npos;) {
            // Columns are at least two blanks apart, while a cell may hold single ones. Splitting
            // at two keeps "LAST RUN" and "done, 2 gated" whole.
            std::size_t end = line.find("  ", at);
            if (end == std::string::npos) end = line.size();
            w.push_back(line.substr(at, end - at));
            at = end;
        }
        return w;
    };
    EXPECT_EQ(words(lines[0]), Strings({"GROUP", "AREA", "LAST", "WAITING", "LAST RUN", "RESULT", "HISTORY",
                                        "PASSED OVER"}));
    std::vector<std::string> one = words(lines[1]), two = words(lines[2]), three = words(lines[3]);
    ASSERT_EQ(one.size(), 8u) << lines[1];
    ASSERT_EQ(two.size(), 8u) << lines[2];
    ASSERT_EQ(three.size(), 8u) << lines[3];
    EXPECT_EQ(one[0], "alt.one");
    EXPECT_EQ(one[1], Area("both"));
    EXPECT_EQ(one[2], "2");
    EXPECT_EQ(one[3], "2") << "articles 3 and 4 wait";
    // The time differs from run to run, so its width alone is checked.
    EXPECT_EQ(one[4].size(), 25u) << one[4];
    EXPECT_EQ(one[5], "done, 2 gated");
    // The history is counted for the area, not the group: two articles of alt.one and one of
    // alt.two make 3.
    EXPECT_EQ(one[6], "3") << "the area's history";
    EXPECT_EQ(one[7], "0");
    EXPECT_EQ(two[0], "alt.two");
    EXPECT_EQ(two[2], "5");
    // Article 5 is the group's first, and the numbers 1 to 4 below it do not count as waiting.
    EXPECT_EQ(two[3], "0");
    EXPECT_EQ(two[5], "done, 1 gated");
    EXPECT_EQ(three, Strings({"alt.three", Area("three").c_str(), "-", "not there yet", "-", "no run yet", "-", "0"}));
}

}  // namespace
