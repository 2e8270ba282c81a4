/*
 * Checks a message area against what its articles should have become. Expected rebuilds a message
 * from an article's text, and the checks compare it byte for byte with the files found. CheckRange
 * ties each message number to one article, while CheckSet accepts any numbering and only counts
 * how often each content turns up. The date cannot be known beforehand, so it is either taken from
 * the file under test or masked on both sides. Faults come back as text, and an empty result means
 * none were found.
 */
#include "spoolcheck.h"

#include <cstdlib>
#include <map>

#include "spoolgen.h"
#include "testutil.h"

namespace spoolcheck {

namespace {

// Returns the rest of the line that starts with prefix, or an empty text when there is none.
// Searching for a line end plus the prefix keeps it from matching inside a line, but cannot see
// the very first line, hence the separate compare.
std::string Line(const std::string &head, const std::string &prefix) {
    std::size_t at = head.rfind("\n" + prefix, std::string::npos);
    if (head.compare(0, prefix.size(), prefix) == 0) at = 0;
    else if (at != std::string::npos) ++at;
    if (at == std::string::npos) return "";
    at += prefix.size();
    return head.substr(at, head.find('\n', at) - at);
}

std::string Field(const std::string &text, std::size_t max, std::size_t width) {
    return testutil::Padded(text.substr(0, max), width);
}

}  // namespace

// The article must have LF line ends and an empty line after its header. Only line ends are
// changed in the body, so this does not fit articles with control lines, which the program
// rewrites.
std::string Expected(const std::string &article, const std::string &have) {
    std::size_t end = article.find("\n\n");
    std::string head = article.substr(0, end + 1), body = article.substr(end + 2);
    std::string from = Line(head, "From: ");
    from = from.substr(0, from.find(' '));
    std::string group = Line(head, "Newsgroups: ");
    group = group.substr(0, group.find(' '));
    // Each field is cut one short of its width, so at least one byte of padding remains. "USENET:
    // " is 8 characters and 8 + 27 = 35.
    std::string msg = Field(from, 35, 36) + Field("USENET: " + group.substr(0, 27), 35, 36) +
                      Field(Line(head, "Subject: "), 71, 72);
    msg += have.size() >= 163 ? have.substr(144, 19) : std::string(19, '?');
    msg += std::string(27, '\0');
    for (char c : body) {
        if (c == '\n') msg += '\r';
        msg += c;
    }
    return msg;
}

std::string CheckRange(const std::string &area, uint32_t first, uint32_t last, uint64_t seed,
                       uint32_t article_first) {
    // The test for 0 ends the loop when last is the highest 32-bit number and m wraps. With first
    // 11 and article_first 3, message 12 is compared with article 4.
    for (uint32_t m = first; m <= last && m != 0; ++m) {
        std::string path = MessagePath(area, m);
        if (!testutil::Exists(path)) return "missing " + path;
        std::string have = testutil::ReadBytes(path);
        std::string want = Expected(SpoolArticle(seed, article_first + (m - first)), have);
        if (have != want) {
            return path + " is not whole: " + std::to_string(have.size()) + " bytes, want " +
                   std::to_string(want.size());
        }
    }
    return "";
}

namespace {

// A message with its date field made as Expected makes it when it has none.
std::string Undated(std::string msg) {
    if (msg.size() >= 163) msg.replace(144, 19, std::string(19, '?'));
    return msg;
}

}  // namespace

std::string CheckSet(const std::string &area, const std::vector<std::string> &articles,
                     const std::vector<std::string> &foreign, bool all) {
    // How often each message may still be found: +1 for each listing.
    std::map<std::string, int> left;
    std::map<std::string, std::string> named;  // what each stands for, to report it
    for (const auto &a : articles) {
        // The prefixes a and f keep articles and foreign messages apart even when their bytes
        // agree.
        std::string key = "a" + Expected(a, "");
        ++left[key];
        named[key] = "the message of article " + Line(a, "Message-ID: ");
    }
    for (std::size_t k = 0; k < foreign.size(); ++k) {
        ++left["f" + foreign[k]];
        named["f" + foreign[k]] = "foreign message " + std::to_string(k + 1) + " of " +
                                  std::to_string(foreign.size());
    }
    // At most 20 lines, then how many more.
    std::string wrong;
    std::size_t faults = 0;
    auto fault = [&](const std::string &line) {
        if (++faults <= 20) wrong += line + "\n";
    };
    for (const auto &name : testutil::List(area)) {
        std::size_t dot = name.find('.');
        if (dot == std::string::npos || (name.substr(dot) != ".MSG" && name.substr(dot) != ".msg")) continue;
        std::string have = testutil::ReadBytes(area + "/" + name);
        std::string key = "f" + have;
        // Foreign messages must match with their date, so they are tried first; only then is the
        // date masked to look for an article.
        if (left.count(key) == 0) key = "a" + Undated(have);
        auto at = left.find(key);
        if (at == left.end()) {
            // The subject field starts at 36 + 36 = 72, and c_str ends the text at its first NUL.
            std::string subject = have.size() >= 144 ? have.substr(72, 72).c_str() : "";
            fault(name + " (" + std::to_string(have.size()) + " bytes, subject \"" + subject +
                  "\") is no article's whole message nor a foreign one");
        } else if (--at->second < 0) {
            fault(name + " is " + named[key] + " once more");
        }
    }
    if (all) {
        // Without all, absent messages are accepted, as from a run that did not finish.
        for (const auto &l : left) {
            if (l.second > 0) fault(named[l.first] + " is missing");
        }
    }
    if (faults > 20) wrong += "and " + std::to_string(faults - 20) + " more\n";
    return wrong;
}

uint32_t Highest(const std::string &area) {
    uint32_t hi = 0;
    for (const auto &name : testutil::List(area)) {
        std::size_t dot = name.find('.');
        if (dot == std::string::npos || (name.substr(dot) != ".MSG" && name.substr(dot) != ".msg")) continue;
        // strtoul stops at the dot, so 17.MSG gives 17. An area without messages gives 0.
        uint32_t n = static_cast<uint32_t>(std::strtoul(name.c_str(), nullptr, 10));
        if (n > hi) hi = n;
    }
    return hi;
}

std::string MessagePath(const std::string &area, uint32_t m) {
    std::string lower = area + "/" + std::to_string(m) + ".msg";
    // When neither file exists the upper-case path is returned, so callers must check for it
    // themselves.
    return testutil::Exists(lower) ? lower : area + "/" + std::to_string(m) + ".MSG";
}

}  // namespace spoolcheck
