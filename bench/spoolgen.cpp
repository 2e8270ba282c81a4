/*
 * Builds made-up news articles from a seed and a number and writes them out as files named by that
 * number. SpoolArticle starts an Rng of its own and appends header and body to one string; hosts,
 * groups, words and lengths are successive draws from that Rng. The order and number of draws
 * therefore fix the text, and adding, dropping or moving one changes what follows it. MakeSpool
 * calls it for consecutive numbers and carries nothing from one article to the next.
 */
#include "spoolgen.h"

#include <cstdio>
#include <ctime>

namespace {

// Midnight UTC of the day the spool is made, so that a feed never finds its
// articles older than it keeps them: "Mon, 21 Dec 2026 00:00:00 +0000".
const char *Today() {
    // Filled on the first call and kept, so a run that passes midnight still gives its articles
    // one date.
    static char text[40];
    if (text[0] == '\0') {
        std::time_t now = std::time(nullptr);
        std::tm utc = *std::gmtime(&now);
        std::strftime(text, sizeof text, "%a, %d %b %Y 00:00:00 +0000", &utc);
    }
    return text;
}

// splitmix64: small, fast and the same on every host.
struct Rng {
    uint64_t s;
    uint64_t Next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // Both ends are included: Between(3, 12) is 3 + Below(10), so 3 to 12. Below divides by its
    // argument, which must not be 0.
    uint32_t Between(uint32_t lo, uint32_t hi) { return lo + Below(hi - lo + 1); }
};

const char *const kWords[] = {
    "the", "news", "server", "spool", "message", "area", "gateway", "article", "point", "node",
    "echo", "mail", "reader", "tosser", "packet", "sysop", "modem", "line", "night", "batch",
    "cron", "disk", "group", "thread", "reply", "header", "body", "quote", "signature", "link",
    "is", "a", "to", "of", "and", "in", "that", "for", "it", "with", "on", "was", "when", "not",
};
const char *const kHosts[] = {"news.example.net", "feeder.example.org", "border1.example.com",
                              "newsfeed.example.de", "spool.example.co.uk", "relay.example.fi",
                              "peer2.example.nl", "nntp.example.jp"};
const char *const kGroups[] = {"comp.os.linux.misc", "alt.bbs.fidonet", "comp.lang.c",
                               "news.software.nntp", "de.comm.software.mailreader",
                               "alt.folklore.computers", "comp.sys.ibm.pc.hardware"};
const char *const kNames[] = {"alice", "bob", "carol", "dieter", "erin", "frank", "gunnar", "hana"};

template <std::size_t N>
const char *Pick(Rng &r, const char *const (&a)[N]) {
    return a[r.Below(N)];
}

// width is a minimum, counted from where out ended on entry: words are added until it is reached,
// so a last word of nine letters can carry the text up to 9 past it.
void Sentence(Rng &r, std::string &out, std::size_t width) {
    std::size_t start = out.size();
    while (out.size() - start < width) {
        if (out.size() > start) out += ' ';
        out += Pick(r, kWords);
    }
}

// Depends on seed and n alone, so a References line can name an earlier article by working out its
// id again.
std::string MessageId(uint64_t seed, uint32_t n) {
    char id[64];
    std::snprintf(id, sizeof id, "<%llx.%u@%s>", static_cast<unsigned long long>(seed), n, "example.net");
    return id;
}

}  // namespace

std::string SpoolArticle(uint64_t seed, uint32_t n) {
    Rng r{seed * 0x100000001B3ull + n};
    std::string a;
    a.reserve(4096);
    a += "Path: ";
    for (uint32_t k = 0, hops = r.Between(3, 12); k < hops; ++k) {
        a += Pick(r, kHosts);
        a += '!';
    }
    a += "not-for-mail\n";
    const char *name = Pick(r, kNames);
    a += "From: ";
    a += name;
    a += "@example.org (";
    a += name;
    a += " Example)\n";
    const char *group = Pick(r, kGroups);
    uint32_t crossposts = r.Below(3);
    a += "Newsgroups: ";
    a += group;
    for (uint32_t k = 0; k < crossposts; ++k) {
        a += ',';
        a += Pick(r, kGroups);
    }
    a += "\nSubject: ";
    if (r.Below(2)) a += "Re: ";
    Sentence(r, a, r.Between(10, 60));
    a += "\nDate: ";
    a += Today();
    a += '\n';
    a += "Message-ID: " + MessageId(seed, n) + "\n";
    if (n > 1 && r.Below(3) != 0) {
        // A long References line, folded as news software folds them.
        a += "References:";
        for (uint32_t k = 0, refs = r.Between(1, 8); k < refs; ++k) {
            a += k > 0 && k % 3 == 0 ? "\n\t" : " ";
            // Counts back from n and stays at 1 once it gets there, as the unsigned subtraction
            // would wrap: article 3 with four references names 2, 1, 1, 1.
            a += MessageId(seed, n > k + 1 ? n - k - 1 : 1);
        }
        a += '\n';
    }
    a += "Organization: Example Users Group\nUser-Agent: ExampleNews/1.0\n";
    // Drawn before the body is made, since the Lines header must give the count that the body loop
    // uses; the two signature lines are not in it.
    uint32_t lines = r.Between(20, 200);
    a += "Lines: " + std::to_string(lines) + "\n";
    a += "Xref: news.example.net";
    a += " " + std::string(group) + ":" + std::to_string(n);
    for (uint32_t k = 0; k < crossposts + 2; ++k) {
        a += " " + std::string(Pick(r, kGroups)) + ":" + std::to_string(n + k * 7919);
    }
    a += "\n\n";
    for (uint32_t k = 0; k < lines; ++k) {
        uint32_t kind = r.Below(10);
        if (kind == 0) {
            // empty line
        } else if (kind == 1) {
            a += "> ";
            Sentence(r, a, r.Between(10, 50));
        } else {
            Sentence(r, a, r.Between(2, 36));
        }
        a += '\n';
    }
    a += "-- \n";
    a += name;
    a += '\n';
    return a;
}

bool MakeSpool(const std::string &dir, uint32_t first, uint32_t count, uint64_t seed) {
    for (uint32_t k = 0; k < count; ++k) {
        uint32_t n = first + k;
        std::string path = dir + "/" + std::to_string(n);
        std::string text = SpoolArticle(seed, n);
        std::FILE *f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return false;
        bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        // fclose stands first in the expression so that the file is closed after a short write
        // too; its result counts because buffered bytes may be written only then.
        ok = std::fclose(f) == 0 && ok;
        if (!ok) return false;
    }
    return true;
}
