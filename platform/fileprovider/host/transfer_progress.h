#pragma once

#include "platform/foundation/progress.h"

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>

namespace platform::fileprovider {

// The global progress of one kind of transfer in one domain. Transfers that run at the same time form
// one batch: its units are the sum of their own progress units (at least one each), its files the
// number of transfers. A transfer whose progress has parts counts theirs instead: the extension counts
// the bytes of the file in one, so the batch counts bytes. The batch is forgotten once its last
// transfer ends.
class TransferProgress {
public:
    // Ends the transfer when it goes.
    class Transfer {
    public:
        Transfer(TransferProgress& owner, std::list<std::shared_ptr<foundation::Progress>>::iterator position)
            : owner_(&owner), position_(position) {}
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;
        ~Transfer() { owner_->end(position_); }
        // The progress that the extension answered the call with.
        void setProgress(std::shared_ptr<foundation::Progress> progress) {
            owner_->set(position_, std::move(progress));
        }

    private:
        TransferProgress* owner_;
        std::list<std::shared_ptr<foundation::Progress>>::iterator position_;
    };

    // Counts a transfer from before the call to the extension, so that it is counted while the
    // extension works on it; until its progress is set it counts as one unit not yet done.
    std::unique_ptr<Transfer> begin();

    // A new object with the batch's counts at this moment; total 0 when nothing runs.
    std::shared_ptr<foundation::Progress> snapshot() const;

private:
    void set(std::list<std::shared_ptr<foundation::Progress>>::iterator position,
             std::shared_ptr<foundation::Progress> progress);
    void end(std::list<std::shared_ptr<foundation::Progress>>::iterator position);

    mutable std::mutex mutex_;
    std::list<std::shared_ptr<foundation::Progress>> running_;
    std::int64_t finishedUnits_ = 0;
    std::int64_t finishedFiles_ = 0;
};

} // namespace platform::fileprovider
