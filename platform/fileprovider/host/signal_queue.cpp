/*
 * Runs one job on a worker thread, with flags under one mutex and one condition variable serving
 * both the worker and idle waiters.
 */
#include "platform/fileprovider/host/signal_queue.h"

namespace platform::fileprovider {

SignalQueue::SignalQueue(std::function<void()> job) : job_(std::move(job)), thread_([this] { loop(); }) {}

SignalQueue::~SignalQueue() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void SignalQueue::signal() {
    {
        std::lock_guard lock(mutex_);
        pending_ = true;
    }
    changed_.notify_all();
}

bool SignalQueue::waitUntilIdle(std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return !pending_ && !running_; });
}

void SignalQueue::loop() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return pending_ || stopping_; });
        // Checked before the pending flag, so a signal not yet started is dropped on destruction.
        if (stopping_) {
            return;
        }
        // Cleared before the job runs, so a signal arriving during it causes another run.
        pending_ = false;
        running_ = true;
        lock.unlock();
        job_();
        lock.lock();
        running_ = false;
        changed_.notify_all();
    }
}

} // namespace platform::fileprovider
