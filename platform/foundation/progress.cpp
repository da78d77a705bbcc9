#include "platform/foundation/progress.h"

namespace platform::foundation {

std::int64_t Progress::totalUnitCount() const {
    std::lock_guard lock(mutex_);
    return totalUnitCount_;
}

void Progress::setTotalUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    totalUnitCount_ = count;
}

std::int64_t Progress::completedUnitCount() const {
    std::lock_guard lock(mutex_);
    return completedUnitCount_;
}

void Progress::setCompletedUnitCount(std::int64_t count) {
    std::lock_guard lock(mutex_);
    completedUnitCount_ = count;
}

std::optional<std::int64_t> Progress::fileTotalCount() const {
    std::lock_guard lock(mutex_);
    return fileTotalCount_;
}

void Progress::setFileTotalCount(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    fileTotalCount_ = count;
}

std::optional<std::int64_t> Progress::fileCompletedCount() const {
    std::lock_guard lock(mutex_);
    return fileCompletedCount_;
}

void Progress::setFileCompletedCount(std::optional<std::int64_t> count) {
    std::lock_guard lock(mutex_);
    fileCompletedCount_ = count;
}

double Progress::fractionCompleted() const {
    std::lock_guard lock(mutex_);
    if (totalUnitCount_ < 1) {
        return 0.0;
    }
    return double(completedUnitCount_) / double(totalUnitCount_);
}

bool Progress::isFinished() const {
    std::lock_guard lock(mutex_);
    return totalUnitCount_ >= 1 && completedUnitCount_ >= totalUnitCount_;
}

void Progress::addChild(std::shared_ptr<Progress> child) {
    std::lock_guard lock(mutex_);
    children_.push_back(std::move(child));
}

std::vector<std::shared_ptr<Progress>> Progress::children() const {
    std::lock_guard lock(mutex_);
    return children_;
}

bool Progress::isCancelled() const {
    std::lock_guard lock(mutex_);
    return cancelled_;
}

void Progress::cancel() {
    std::function<void()> handler;
    {
        std::lock_guard lock(mutex_);
        if (cancelled_) {
            return;
        }
        cancelled_ = true;
        handler = std::move(cancellationHandler_);
    }
    if (handler) {
        handler();
    }
}

void Progress::setCancellationHandler(std::function<void()> handler) {
    {
        std::lock_guard lock(mutex_);
        if (!cancelled_) {
            cancellationHandler_ = std::move(handler);
            return;
        }
    }
    if (handler) {
        handler();
    }
}

} // namespace platform::foundation
