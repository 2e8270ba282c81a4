// Messages written whole to working files but not named yet. A message gets
// its name only after its data is on stable storage: a batch of them is
// flushed in one pass, then named in order, so that a power loss can leave a
// message missing but never empty or short.
#ifndef PELTRAKE_MSGBATCH_H
#define PELTRAKE_MSGBATCH_H

#include <cstddef>
#include <cstdint>

#include "census/census.h"
#include "format/dospath.h"
#include "platform/platform.h"

// A batch is named when it holds kBatchMax messages or kBatchBytes of
// articles, whichever comes first (one message larger than that is a batch
// of its own). Each message keeps its working file open until it is named.
const int kBatchMax = 8192;
const long long kBatchBytes = 32LL << 20;

// The run's lines are held (HoldOutput) until the messages they tell of are
// named, so that they say only what was made, as a run that made one
// message at a time would print them. Past kHeldMax bytes of them (long
// runs of missing articles) the batch is named early, so that the lines
// held never grow with the spool.
const std::size_t kHeldMax = 256 * 1024;

struct MessageBatch {
    const char *ToDirectory;
    const char *ToArea;  // its DOS path
    const char *ext;     // letter case of the names' extension
    uint64_t first;      // the number of the first message held
    int count;           // messages held: first .. first + count - 1
    int limit;           // messages held at most
    long long bytes;     // article bytes held
    // Told of each message as it is named, with the article it was made of
    // (null: nobody is told).
    void (*named)(void *context, uint32_t article, uint64_t message);
    // Told, when the messages it named are on stable storage under their
    // names, of the last of them (the DOS path it is written under, and its
    // number); null: nobody is told, and the names are flushed with the
    // next batch's or at the run's end.
    void (*published)(void *context, const char *ToFile, uint64_t message);
    void *context;
    // Numbers an entry the census did not count may hold (null: none).
    const TakenNumbers *taken;
    // How the error line names a message (null: as it is).
    const ShownPaths *shown;
    TempBatch readied;  // the host's count of the batch being named
    TempFile temp[kBatchMax];
    uint32_t article[kBatchMax];  // the article each message was made of
    std::size_t lines[kBatchMax];  // the held output up to each message's line
};

// Starts an empty batch for the messages of ToDirectory (whose DOS path is
// ToArea; both must outlive the batch) from number first on, their names'
// extension in the letter case of ext, telling nobody of names, knowing of
// no taken numbers, naming paths as they are; makes room
// for its open working files (the batch is smaller where the host allows
// fewer).
void OpenBatch(MessageBatch *b, const char *ToDirectory, const char *ToArea, const char *ext, uint64_t first);

// Adds the whole message in the working file temp, made from article of
// size bytes, under the next number; its lines are the output held so far.
void AddToBatch(MessageBatch *b, TempFile temp, uint32_t article, long long size);

// Whether message number j cannot be made because an entry the census did
// not count holds its name (looked at only for the numbers the census
// marked); *f says why then. HostName is the name it would get.
bool NumberTaken(const MessageBatch *b, uint64_t j, const char *HostName, HostFailure *f);

// Keeps the held output within kHeldMax: past it, hands it on when no
// message is waiting for its name, or names the batch. False after
// printing the error line when the batch could not be named.
bool SettleOutput(MessageBatch *b);

// Whether the batch must be named before another message joins it.
bool BatchFull(const MessageBatch *b);

// Flushes the data of the messages (and of every other working file open in
// their area) to stable storage, then names the messages in order, then
// hands on the held output. Returns false after printing the error line for
// the first one that could not be named: those before it are named, it and
// the rest are removed, and the held output is handed on only up to its
// line. The batch is empty afterwards either way. With published set, the
// names are flushed as well and published told.
bool PublishBatch(MessageBatch *b);

#endif
