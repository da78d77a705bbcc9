#include "platform/fileprovider/host/transfer_progress.h"

#include <gtest/gtest.h>

namespace {

using platform::fileprovider::TransferProgress;
using platform::foundation::Progress;

TEST(TransferProgress, CountsTheTransfersOfOneBatchUntilItsLastEnds) {
    TransferProgress transfers;
    auto idle = transfers.snapshot();
    EXPECT_EQ(idle->totalUnitCount(), 0);
    EXPECT_EQ(idle->fileTotalCount(), 0);

    auto large = std::make_shared<Progress>(4);
    large->setCompletedUnitCount(1);
    auto first = transfers.begin();
    first->setProgress(large);
    auto second = transfers.begin();
    auto third = transfers.begin();
    third->setProgress(std::make_shared<Progress>(0));

    auto running = transfers.snapshot();
    EXPECT_EQ(running->totalUnitCount(), 6);
    EXPECT_EQ(running->completedUnitCount(), 1);
    EXPECT_EQ(running->fileTotalCount(), 3);
    EXPECT_EQ(running->fileCompletedCount(), 0);

    first.reset();
    auto partly = transfers.snapshot();
    EXPECT_EQ(partly->totalUnitCount(), 6);
    EXPECT_EQ(partly->completedUnitCount(), 4);
    EXPECT_EQ(partly->fileTotalCount(), 3);
    EXPECT_EQ(partly->fileCompletedCount(), 1);
    EXPECT_FALSE(partly->isFinished());

    second.reset();
    third.reset();
    EXPECT_EQ(transfers.snapshot()->totalUnitCount(), 0);
    EXPECT_EQ(transfers.snapshot()->fileTotalCount(), 0);
}

} // namespace
