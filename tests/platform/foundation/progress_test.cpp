#include "platform/foundation/progress.h"

#include <atomic>
#include <gtest/gtest.h>
#include <thread>
#include <vector>

namespace {

using platform::foundation::Progress;

TEST(Progress, IsFinishedOnceAtLeastOneUnitIsAllCompleted) {
    struct Case {
        std::int64_t total;
        std::int64_t completed;
        bool finished;
        double fraction;
    };
    const Case cases[] = {
        {0, 0, false, 0.0}, {1, 0, false, 0.0}, {1, 1, true, 1.0}, {4, 1, false, 0.25}, {4, 5, true, 1.25},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(std::to_string(test.completed) + " of " + std::to_string(test.total));
        Progress progress(test.total);
        progress.setCompletedUnitCount(test.completed);
        EXPECT_EQ(progress.isFinished(), test.finished);
        EXPECT_DOUBLE_EQ(progress.fractionCompleted(), test.fraction);
    }
}

TEST(Progress, FileCountsAreAbsentUntilSet) {
    Progress progress(1);
    EXPECT_FALSE(progress.fileTotalCount());
    EXPECT_FALSE(progress.fileCompletedCount());
    progress.setFileTotalCount(7);
    progress.setFileCompletedCount(2);
    EXPECT_EQ(progress.fileTotalCount(), 7);
    EXPECT_EQ(progress.fileCompletedCount(), 2);
}

TEST(Progress, CancellationRunsTheHandlerOnceAlsoWhenSetAfterwards) {
    int before = 0;
    Progress early(1);
    early.setCancellationHandler([&] { ++before; });
    EXPECT_FALSE(early.isCancelled());
    early.cancel();
    early.cancel();
    EXPECT_TRUE(early.isCancelled());
    EXPECT_EQ(before, 1);

    int after = 0;
    Progress late(1);
    late.cancel();
    late.setCancellationHandler([&] { ++after; });
    EXPECT_EQ(after, 1);
}

TEST(Progress, ManyThreadsCancelingAtOnceRunTheHandlerOnce) {
    std::atomic<int> runs = 0;
    Progress progress(10);
    progress.setCancellationHandler([&] { ++runs; });
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&, i] {
            progress.setCompletedUnitCount(i);
            progress.cancel();
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(progress.isCancelled());
}

} // namespace
