// Checking the messages made from a generated spool: every message must be
// whole, header and body, for the article it came from.
#ifndef PELTRAKE_SPOOLCHECK_H
#define PELTRAKE_SPOOLCHECK_H

#include <cstdint>
#include <string>
#include <vector>

namespace spoolcheck {

// The message a run makes from a generated article (plain lines, all three
// header lines present), but for the date field, which is left as in have.
std::string Expected(const std::string &article, const std::string &have);

// Empty when the area's messages first .. last are whole messages of the
// spool's articles article_first onwards, in order; otherwise what is wrong.
std::string CheckRange(const std::string &area, uint32_t first, uint32_t last, uint64_t seed,
                       uint32_t article_first);

// Empty when every message of the area is, as a set and whatever its
// number, the message of one of articles (its date field aside) or byte for
// byte one of foreign, no one of either more often than it is listed; with
// all, every one of them is there too. Otherwise what is wrong: a message
// that is neither (part of an article, say), one twice, one missing.
std::string CheckSet(const std::string &area, const std::vector<std::string> &articles,
                     const std::vector<std::string> &foreign, bool all);

// The highest N of the area's N.MSG files (N.msg counting alike), 0 when
// there is none.
uint32_t Highest(const std::string &area);

// The path of message m of area: N.msg when that is there, else N.MSG.
std::string MessagePath(const std::string &area, uint32_t m);

}  // namespace spoolcheck

#endif
