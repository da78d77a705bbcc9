#pragma once

#include "platform/fileprovider/host/replica_entry.h"

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace platform::fileprovider {

// Hands the replica's changes to the kernel on a thread of its own. The kernel takes locks of the
// inodes a notification names; a notification sent from a thread that serves a request of the mount,
// or that holds anything such a request waits for, would leave the two waiting for each other. This
// thread holds nothing any request needs.
class InvalidationQueue {
public:
    using Deliver = std::function<void(const ReplicaChange& change)>;

    explicit InvalidationQueue(Deliver deliver);
    ~InvalidationQueue();
    InvalidationQueue(const InvalidationQueue&) = delete;
    InvalidationQueue& operator=(const InvalidationQueue&) = delete;

    void push(const std::vector<ReplicaChange>& changes);
    // Returns once everything pushed before the call was delivered (or the queue stopped).
    void flush();
    // Delivers nothing more, from the moment it returns: what is queued or pushed later is dropped.
    void stop();

private:
    void loop();

    Deliver deliver_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<ReplicaChange> queued_;
    // Counts every change pushed and every change delivered, so flush knows when its turn came.
    std::uint64_t pushed_ = 0;
    std::uint64_t delivered_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace platform::fileprovider
