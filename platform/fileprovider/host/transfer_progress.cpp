#include "platform/fileprovider/host/transfer_progress.h"

#include <algorithm>

namespace platform::fileprovider {
namespace {

struct Units {
    std::int64_t total = 1;
    std::int64_t completed = 0;
};

// Of the progress itself, or of its parts when it has any: the extension counts the bytes of the file
// in a part of its own.
Units countedUnits(const foundation::Progress& progress) {
    auto parts = progress.children();
    if (parts.empty()) {
        return {progress.totalUnitCount(), progress.completedUnitCount()};
    }
    Units units{0, 0};
    for (const auto& part : parts) {
        std::int64_t total = std::max<std::int64_t>(0, part->totalUnitCount());
        units.total += total;
        units.completed += std::clamp<std::int64_t>(part->completedUnitCount(), 0, total);
    }
    return units;
}

// At least one unit each; a transfer under way is never complete, as its answer is still to come.
Units unitsOf(const std::shared_ptr<foundation::Progress>& progress) {
    if (!progress) {
        return {};
    }
    Units units = countedUnits(*progress);
    units.total = std::max<std::int64_t>(1, units.total);
    units.completed = std::clamp<std::int64_t>(units.completed, 0, units.total - 1);
    return units;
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
    finishedUnits_ += unitsOf(*position).total;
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
        Units units = unitsOf(progress);
        total += units.total;
        completed += units.completed;
    }
    auto snapshot = std::make_shared<foundation::Progress>(total);
    snapshot->setCompletedUnitCount(completed);
    snapshot->setFileTotalCount(finishedFiles_ + std::int64_t(running_.size()));
    snapshot->setFileCompletedCount(finishedFiles_);
    return snapshot;
}

} // namespace platform::fileprovider
