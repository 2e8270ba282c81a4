// The list of areas' reader: lines with what they read as, and lines that
// must be refused, with why.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command/areas.h"

namespace {

// Paths compared as written, but for the two names given of one directory
// (a link).
std::string Resolve(const std::string &path) { return path == "/srv/link" ? "/srv/fido/altbbs" : path; }

// An entry as text: "LINE: GROUP=DIR(PARENT) ... -> AREA [local] [tosser-mark]".
std::string Shown(const AreaEntry &e) {
    // The entry goes to one line of text, so one comparison covers the line number, the groups in
    // their order, the area and both options, and a mismatch prints whole.
    std::string out = std::to_string(e.line) + ":";
    for (const AreaGroup &g : e.groups) out += " " + g.written + "=" + g.dir + "(" + g.parent + ")";
    out += " -> " + e.area;
    // The options come out in this fixed order whatever the line's: "tosser-mark local" is shown
    // as "local tosser-mark", and "local local" as one local.
    if (e.local) out += " local";
    if (e.tosser_mark) out += " tosser-mark";
    return out;
}

// A refusal is recorded with its line and reason, but does not stop the helper: the entries are
// still returned and compared, so a failing case shows both why it was refused and what was read.
std::vector<std::string> Read(const std::string &text, char separator = '/') {
    std::vector<AreaEntry> areas;
    AreaError error;
    EXPECT_TRUE(ParseAreas(text, separator, Resolve, &areas, &error)) << error.line << ": " << error.why;
    std::vector<std::string> out;
    for (const AreaEntry &e : areas) out.push_back(Shown(e));
    return out;
}

TEST(AreasTest, GoodLinesReadAsTheyMean) {
    const struct {
        const char *text;
        std::vector<std::string> want;
    } cases[] = {
        {"", {}},
        {"\n\n   \n# only a comment\n\t# another\n", {}},
        {"spool /var/spool/news/articles\nalt.bbs.misc /srv/fido/altbbs local\n",
         {"2: alt.bbs.misc=/var/spool/news/articles/alt/bbs/misc(/var/spool/news/articles) -> /srv/fido/altbbs local"}},
        {"spool /news/   # trailing separators go\ncomp.os.linux.announce  /srv/fido/linuxann\n",
         {"2: comp.os.linux.announce=/news/comp/os/linux/announce(/news) -> /srv/fido/linuxann"}},
        {"/srv/mirror/some/dir     /srv/fido/other         # a directory instead of a name\n",
         {"1: /srv/mirror/some/dir=/srv/mirror/some/dir(/srv/mirror/some) -> /srv/fido/other"}},
        {"spool /n\nalt.test.one alt.test.two  /srv/fido/tests tosser-mark local\n",
         {"2: alt.test.one=/n/alt/test/one(/n) alt.test.two=/n/alt/test/two(/n) -> /srv/fido/tests local tosser-mark"}},
        {"spool /a\nx.y ./area\nspool /b\nx.y ./other\n", {"2: x.y=/a/x/y(/a) -> ./area", "4: x.y=/b/x/y(/b) -> ./other"}},
        {"spool /n\r\nalt.bbs /srv/a\r\n", {"2: alt.bbs=/n/alt/bbs(/n) -> /srv/a"}},
        {"spool /\nalt.bbs /srv/a\n", {"2: alt.bbs=/alt/bbs(/) -> /srv/a"}},
        {"mirror/dir  areas/x#not-a-comment\n", {"1: mirror/dir=mirror/dir(mirror) -> areas/x#not-a-comment"}},
        {"spool /n\nalt.bbs /srv/a\nalt.bbs /srv/b\n", {"2: alt.bbs=/n/alt/bbs(/n) -> /srv/a", "3: alt.bbs=/n/alt/bbs(/n) -> /srv/b"}},
        {"spool /n\nalt.bbs+misc_x-y /srv/a local local\n", {"2: alt.bbs+misc_x-y=/n/alt/bbs+misc_x-y(/n) -> /srv/a local"}},
    };
    for (const auto &c : cases) EXPECT_EQ(Read(c.text), c.want) << c.text;
    // On a host whose separator is "\", a name's dots become it, and "\"
    // makes a word a directory.
    EXPECT_EQ(Read("spool D:\\news\nalt.bbs D:\\fido\\altbbs\n", '\\'),
              std::vector<std::string>{"2: alt.bbs=D:\\news\\alt\\bbs(D:\\news) -> D:\\fido\\altbbs"});
    EXPECT_EQ(Read("spool D:\\\nalt.bbs D:\\fido\\altbbs\n", '\\'),
              std::vector<std::string>{"2: alt.bbs=D:\\alt\\bbs(D:\\) -> D:\\fido\\altbbs"});
}

// The number expected is that of the line that breaks the rule; where two lines clash, it is the
// later one's, and the reason names the earlier. A group twice in one line is refused, while the
// same group on two lines with different areas is accepted above.
TEST(AreasTest, BadLinesAreRefusedWithTheirNumberAndWhy) {
    const struct {
        const char *text;
        int line;
        const char *why;
    } cases[] = {
        {"alt.bbs\n", 1, "no area: a line is one or more groups, then the area's directory, then its options"},
        {"spool /n\n\nalt.bbs local\n", 3,
         "no area: a line is one or more groups, then the area's directory, then its options"},
        {"/srv/fido/altbbs local\n", 1, "no group before the area /srv/fido/altbbs"},
        {"spool /n\nalt.bbs /srv/fido/altbbs lcoal\n", 2, "unknown option lcoal (local, tosser-mark)"},
        {"spool /n\nalt.bbs /srv/fido/altbbs local # fine\nalt.x /srv/x -v\n", 3, "unknown option -v (local, tosser-mark)"},
        {"alt.bbs /srv/fido/altbbs\n", 1, "the group name alt.bbs needs a spool line before it"},
        {"spool\n", 1, "a spool line names one directory"},
        {"spool /a /b\n", 1, "a spool line names one directory"},
        {"spool /n\nalt..bbs /srv/a\n", 2, "alt..bbs is neither a news group's name nor a directory"},
        {"spool /n\n.alt /srv/a\n", 2, ".alt is neither a news group's name nor a directory"},
        {"spool /n\nalt.bbs. /srv/a\n", 2, "alt.bbs. is neither a news group's name nor a directory"},
        {"spool /n\nalt,bbs /srv/a\n", 2, "alt,bbs is neither a news group's name nor a directory"},
        {"spool /n\nalt.bbs alt.bbs /srv/a\n", 2, "the group alt.bbs is twice in this line"},
        {"spool /n\nalt.bbs /n/alt/bbs /srv/a\n", 2, "the groups alt.bbs and /n/alt/bbs are one directory"},
        {"spool /n\nalt.bbs /srv/a\ncomp.x /srv/a\n", 3, "the area /srv/a is on line 2 already"},
        {"spool /n\nalt.bbs /srv/fido/altbbs\n# two names of one directory\ncomp.x /srv/link\n", 4,
         "the area /srv/link is /srv/fido/altbbs, on line 2"},
        {"/srv/fido/altbbs /srv/link\n", 1, "the group /srv/fido/altbbs is the area itself"},
    };
    for (const auto &c : cases) {
        std::vector<AreaEntry> areas;
        AreaError error;
        EXPECT_FALSE(ParseAreas(c.text, '/', Resolve, &areas, &error)) << c.text;
        EXPECT_EQ(error.line, c.line) << c.text;
        EXPECT_EQ(error.why, c.why) << c.text;
    }
}

}  // namespace
