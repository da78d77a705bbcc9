#include "platform/fileprovider/host/transfer_progress.h"

#include <algorithm>

namespace platform::fileprovider {
namespace {

std::int64_t totalUnits(const std::shared_ptr<foundation::Progress>& progress) {
    return progress ? std::max<std::int64_t>(1, progress->totalUnitCount()) : 1;
}

std::int64_t completedUnits(const std::shared_ptr<foundation::Progress>& progress) {
    return progress ? std::clamp<std::int64_t>(progress->completedUnitCount(), 0, totalUnits(progress)) : 0;
}

} // namespace

std::unique_ptr<TransferProgress::Transfer> TransferProgress::begin() {
    std::lock_guard lock(mutex_);
    running_.push_back(nullptr);
    return std::make_unique<Transfer>(*this, std::prev(running_.end()));
}

void TransferProgress::set(std::list<std::shared_ptr<foundation::Progress>>::iterator position,
                           std::shared_ptr<foundation::Progress> progress) {
    std::lock_guard lock(mutex_);
    *position = std::move(progress);
}

void TransferProgress::end(std::list<std::shared_ptr<foundation::Progress>>::iterator position) {
    std::lock_guard lock(mutex_);
    finishedUnits_ += totalUnits(*position);
    finishedFiles_ += 1;
    running_.erase(position);
    if (running_.empty()) {
        finishedUnits_ = 0;
        finishedFiles_ = 0;
    }
}

std::shared_ptr<foundation::Progress> TransferProgress::snapshot() const {
    std::lock_guard lock(mutex_);
    std::int64_t total = finishedUnits_;
    std::int64_t completed = finishedUnits_;
    for (const auto& progress : running_) {
        total += totalUnits(progress);
        completed += completedUnits(progress);
    }
    auto snapshot = std::make_shared<foundation::Progress>(total);
    snapshot->setCompletedUnitCount(completed);
    snapshot->setFileTotalCount(finishedFiles_ + std::int64_t(running_.size()));
    snapshot->setFileCompletedCount(finishedFiles_);
    return snapshot;
}

} // namespace platform::fileprovider
