#include "platform/fileprovider/mount/invalidation_queue.h"

#include "platform/fileprovider/host_log.h"

namespace platform::fileprovider {

InvalidationQueue::InvalidationQueue(Deliver deliver)
    : deliver_(std::move(deliver)), thread_([this] { loop(); }) {}

InvalidationQueue::~InvalidationQueue() {
    stop();
}

void InvalidationQueue::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void InvalidationQueue::push(const std::vector<ReplicaChange>& changes) {
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return;
        }
        queued_.insert(queued_.end(), changes.begin(), changes.end());
        pushed_ += changes.size();
    }
    changed_.notify_all();
}

void InvalidationQueue::flush() {
    std::unique_lock lock(mutex_);
    std::uint64_t target = pushed_;
    changed_.wait(lock, [&] { return delivered_ >= target || stopping_; });
}

void InvalidationQueue::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
        if (stopping_) {
            return;
        }
        ReplicaChange change = std::move(queued_.front());
        queued_.pop_front();
        lock.unlock();
        try {
            deliver_(change);
        } catch (const std::exception& error) {
            hostLog().error("cannot tell the kernel of a change: %{public}s", error.what());
        }
        lock.lock();
        ++delivered_;
        changed_.notify_all();
    }
}

} // namespace platform::fileprovider
