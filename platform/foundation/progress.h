#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace platform::foundation {

// The progress of one job: unit counts, optional file counts and cancellation. Safe to use
// from many threads at once; handed around as std::shared_ptr because the worker and the watcher both
// hold it.
class Progress {
public:
    enum class FileOperationKind { downloading, uploading };

    explicit Progress(std::int64_t totalUnitCount = 0) : totalUnitCount_(totalUnitCount) {}
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    std::int64_t totalUnitCount() const;
    void setTotalUnitCount(std::int64_t count);
    std::int64_t completedUnitCount() const;
    void setCompletedUnitCount(std::int64_t count);

    // Absent until someone sets them.
    std::optional<std::int64_t> fileTotalCount() const;
    void setFileTotalCount(std::optional<std::int64_t> count);
    std::optional<std::int64_t> fileCompletedCount() const;
    void setFileCompletedCount(std::optional<std::int64_t> count);

    // Completed divided by total units; 0 while the total is below one unit.
    double fractionCompleted() const;
    // The total is at least one unit and all of it is completed.
    bool isFinished() const;

    // A part of this job that counts in units of its own, such as the bytes of a transfer. Its units are
    // reported beside this job's, never added to them.
    void addChild(std::shared_ptr<Progress> child);
    std::vector<std::shared_ptr<Progress>> children() const;

    bool isCancelled() const;
    // Marks the progress cancelled; the first call runs the cancellation handler, on the calling thread.
    void cancel();
    // Runs at once (on the calling thread) when the progress is already cancelled.
    void setCancellationHandler(std::function<void()> handler);

private:
    mutable std::mutex mutex_;
    std::int64_t totalUnitCount_;
    std::int64_t completedUnitCount_ = 0;
    std::optional<std::int64_t> fileTotalCount_;
    std::optional<std::int64_t> fileCompletedCount_;
    std::vector<std::shared_ptr<Progress>> children_;
    bool cancelled_ = false;
    std::function<void()> cancellationHandler_;
};

} // namespace platform::foundation
