// Messages written whole to working files but not named yet. A message gets
// its name only after its data is on stable storage: a batch of them is
// flushed in one pass, then named in order, so that a power loss can leave a
// message missing but never empty or short.
#ifndef PELTRAKE_MSGBATCH_H
#define PELTRAKE_MSGBATCH_H

#include <cstdint>

#include "platform/platform.h"

// A batch is named when it holds kBatchMax messages or kBatchBytes of
// articles, whichever comes first (one message larger than that is a batch
// of its own). Each message keeps its working file open until it is named.
const int kBatchMax = 8192;
const long long kBatchBytes = 32LL << 20;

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
    void *context;
    TempFile temp[kBatchMax];
    uint32_t article[kBatchMax];  // the article each message was made of
};

// Starts an empty batch for the messages of ToDirectory (whose DOS path is
// ToArea; both must outlive the batch) from number first on, their names'
// extension in the letter case of ext, telling nobody of names; makes room
// for its open working files (the batch is smaller where the host allows
// fewer).
void OpenBatch(MessageBatch *b, const char *ToDirectory, const char *ToArea, const char *ext, uint64_t first);

// Adds the whole message in the working file temp, made from article of
// size bytes, under the next number.
void AddToBatch(MessageBatch *b, TempFile temp, uint32_t article, long long size);

// Whether the batch must be named before another message joins it.
bool BatchFull(const MessageBatch *b);

// Flushes the data of the messages (and of every other working file open in
// their area) to stable storage, then names the messages in order.
// Returns false after printing the error line for the first one that could
// not be named: those before it are named, it and the rest are removed.
// The batch is empty afterwards either way.
bool PublishBatch(MessageBatch *b);

#endif
