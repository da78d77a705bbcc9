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

// The extension counts the bytes of the file in a part of its operation's progress: the batch counts
// those, and a transfer whose bytes all moved is not complete until it ends (its answer is to come).
TEST(TransferProgress, CountsTheBytesThatTheTransfersPartsCount) {
    TransferProgress transfers;
    auto operation = std::make_shared<Progress>(1);
    auto bytes = std::make_shared<Progress>(0);
    operation->addChild(bytes);
    auto download = transfers.begin();
    download->setProgress(operation);
    EXPECT_EQ(transfers.snapshot()->totalUnitCount(), 1) << "no byte announced yet";
    EXPECT_EQ(transfers.snapshot()->completedUnitCount(), 0);

    bytes->setTotalUnitCount(1000);
    bytes->setCompletedUnitCount(250);
    auto other = transfers.begin();
    auto running = transfers.snapshot();
    EXPECT_EQ(running->totalUnitCount(), 1001);
    EXPECT_EQ(running->completedUnitCount(), 250);

    bytes->setCompletedUnitCount(1000);
    operation->setCompletedUnitCount(1);
    running = transfers.snapshot();
    EXPECT_EQ(running->completedUnitCount(), 999);
    EXPECT_FALSE(running->isFinished());

    download.reset();
    auto partly = transfers.snapshot();
    EXPECT_EQ(partly->totalUnitCount(), 1001);
    EXPECT_EQ(partly->completedUnitCount(), 1000);
    EXPECT_EQ(partly->fileCompletedCount(), 1);
}

} // namespace
