// How many messages a batch holds: kBatchMax where the host allows that
// many open files, fewer by the test hook PELTRAKE_TEST_BATCH_MAX, which the
// end-to-end tests use instead of spools of thousands of articles.
#include <gtest/gtest.h>

#include <cstdlib>

#include <sys/resource.h>

#include "transfer/msgbatch.h"

namespace {

MessageBatch batch;

int LimitWith(const char *hook) {
    if (hook != nullptr) {
        setenv("PELTRAKE_TEST_BATCH_MAX", hook, 1);
    } else {
        unsetenv("PELTRAKE_TEST_BATCH_MAX");
    }
    OpenBatch(&batch, "c:\\MAIL", "c:\\MAIL", "MSG", 1);
    unsetenv("PELTRAKE_TEST_BATCH_MAX");
    return batch.limit;
}

TEST(BatchLimitTest, TheHookOnlyEverLowersTheLimit) {
    struct rlimit lim;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kBatchMax + 16) {
        GTEST_SKIP() << "the hard limit on open files is below " << kBatchMax + 16;
    }
    EXPECT_EQ(kBatchMax, 8192);
    EXPECT_EQ(kBatchBytes, 32LL << 20);
    const struct {
        const char *hook;
        int limit;
    } cases[] = {
        {nullptr, kBatchMax}, {"", kBatchMax}, {"100", 100}, {"1", 1},
        {"0", kBatchMax},     {"-5", kBatchMax}, {"x", kBatchMax}, {"8192", kBatchMax}, {"100000", kBatchMax},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.hook == nullptr ? "not set" : c.hook);
        EXPECT_EQ(LimitWith(c.hook), c.limit);
    }
}

}  // namespace
