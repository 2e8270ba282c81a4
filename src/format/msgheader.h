// The FidoNet stored-message header: 190 bytes at the start of every N.MSG.
// Integers are 16-bit little-endian.
#ifndef PELTRAKE_MSGHEADER_H
#define PELTRAKE_MSGHEADER_H

#include <cstdint>

#include "format/textfile.h"

// The header record, field by field as the format lays it out.
struct StoredHeader {
    char from[36];      // offset   0
    char to[36];        // offset  36
    char subj[72];      // offset  72
    char date[20];      // offset 144
    int16_t times;      // offset 164
    int16_t dest_node;
    int16_t orig_node;
    int16_t cost;
    int16_t orig_net;
    int16_t dest_net;
    int16_t dest_zone;
    int16_t orig_zone;
    int16_t dest_point;
    int16_t orig_point;
    uint16_t reply;
    uint16_t attr;
    uint16_t up;        // offset 188
};
static_assert(sizeof(StoredHeader) == 190, "the stored-message header is 190 bytes");

const std::size_t kHeaderSize = sizeof(StoredHeader);

// The addressee is this prefix and the newsgroup.
const char kToPrefix[] = "USENET: ";

// Texts are cut so that every text field ends in at least one NUL.
const std::size_t kFromMax = sizeof(StoredHeader::from) - 1;                          // 35
const std::size_t kSubjMax = sizeof(StoredHeader::subj) - 1;                          // 71
const std::size_t kGroupMax = sizeof(StoredHeader::to) - (sizeof kToPrefix - 1) - 1;  // 27

// The date text's length; the date field holds it and a NUL.
const std::size_t kDateLen = sizeof(StoredHeader::date) - 1;                          // 19

// Formats the current local time as "%d %b %y  %H:%M:%S" (19 characters,
// English month) into timer (at least 20 bytes).
void FormatDate(char *timer);

// The attribute word of a message that a tosser's scan exports as echomail:
// Local (made on this system).
const uint16_t kLocalAttribute = 0x0100;

// What the headers of a run's messages are made of: the sender and subject
// (in omsg) and the newsgroup, which each article's header lines update
// from what the previous article left, and the attribute word every header
// of the run carries. A run starts from a zeroed record.
struct HeaderFields {
    StoredHeader omsg;    // from and subj; the other fields are not written
    char Newsgroups[80];  // the newsgroup of the current article
    uint16_t attr;
};

// Writes the 190 header bytes to t from h's omsg.from, Newsgroups and
// omsg.subj and the clock; numeric fields are written as zero but for the
// attribute word h->attr.
void WriteMessageHeader(TextOut *t, const HeaderFields *h);

// The same with a given date text (19 characters), for callers that supply
// the date themselves.
void WriteMessageHeaderDated(TextOut *t, const HeaderFields *h, const char *timer);

#endif
