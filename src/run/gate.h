// The gateway run, after the command line: lock, census, report, transfer
// loop, flush, mark file. peltrake runs it as it is; peltrake-feed runs it
// in-process on a batch.
#ifndef PELTRAKE_GATE_H
#define PELTRAKE_GATE_H

#include <cstdint>

#include "census/census.h"
#include "format/dospath.h"
#include "transfer/msgbatch.h"
#include "transfer/transfer.h"

// What a caller of the run hears as it goes; context is handed back to
// each. Either function may be null.
struct GateHooks {
    void *context;
    // After each article number has been tried, with what became of it: the
    // numbers first to last (more than one only for a run of numbers without
    // an article); false ends the transfer loop there (the run then finishes
    // as a complete one: flush, mark file).
    bool (*after)(void *context, uint32_t first, uint32_t last, Transfer what);
    // After the message made of article has been given its name (in article
    // order; the name is on stable storage once the run has ended with 0).
    void (*named)(void *context, uint32_t article, uint64_t message);
    // After the messages named since it was last called are on stable
    // storage under their names, with the last of them (the DOS path it
    // is written under, and its number); null: the names are flushed a batch later, or at the end.
    void (*published)(void *context, const char *ToFile, uint64_t message);
    // The news directory and the area as the lines of the run name them (a
    // path the user gave; null: the DOS paths, as peltrake prints them).
    const char *from_shown, *to_shown;
    // The extension of new messages' names in an area that holds none
    // ("MSG" when null); otherwise they take that of the highest message.
    const char *empty_ext;
    // The attribute word of the messages made (0 in peltrake's run).
    uint16_t attr;
    // Whether articles are read as a feed's batch holds them (linked from a
    // spool as they are, wire format included) rather than as they are.
    bool batch_articles;
};

// The records of one gateway run: its directories, what the census found,
// the batch of messages and the transfer's own. Large (the batch and the
// number blocks): a caller keeps one, in static storage, and hands it to
// GateRun, which sets up every field it uses.
struct GateRecord {
    char FromDirectory[kDirMax], ToDirectory[kDirMax];
    char FromArea[kPathMax], ToArea[kPathMax];  // their DOS paths
    ShownPaths shown;
    LastCounted last;  // handed from the area's scan to the news directory's
    NumberBlocks blocks;
    TakenNumbers taken;
    MessageBatch batch;
    TransferRun transfer;
};

// Gates the news directory from_arg into the message area to_arg (DOS
// directories below drive C), in the records of run. area_locked: the
// caller already holds the area's lock. hooks may be null. Each article's lines are held until the
// messages up to it are named, then handed on; where a message cannot be
// made, the lines up to its own are handed on and then the error line, as a
// run that made one message at a time prints them. Returns the exit status:
// 0, or 1 after printing the error line.
int GateRun(GateRecord *run, const char *from_arg, const char *to_arg, bool area_locked, const GateHooks *hooks);

#endif
