#pragma once

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>

struct fuse_req;

namespace platform::fileprovider {

// The mount's requests left unanswered while a worker waits for the replica on their behalf. Each is
// answered exactly once, by whichever comes first: its work, EINTR when the kernel interrupts it (the
// program was signalled; the work goes on and its outcome is dropped), or the error given to close.
//
// Lock order: a kept request's own mutex before mutex_.
class KeptRequests {
public:
    struct Kept {
        explicit Kept(fuse_req* request) : request(request) {}
        fuse_req* const request;
        std::mutex mutex;
        bool answered = false;
    };
    using Reply = std::function<void(fuse_req* request)>;

    KeptRequests() = default;
    KeptRequests(const KeptRequests&) = delete;
    KeptRequests& operator=(const KeptRequests&) = delete;

    // Keeps the request; none when it was answered at once instead (interrupted already, or closed).
    std::shared_ptr<Kept> keep(fuse_req* request);
    // Runs `reply`, which answers the request and throws nothing, unless it was answered already;
    // false then.
    bool answer(Kept& kept, const Reply& reply);
    // Answers every kept request with the error, and every request kept from now on at once; returns
    // when no reply of a kept request is running any more.
    void close(int error);

private:
    static void interrupted(fuse_req* request, void* self);

    std::mutex mutex_;
    std::condition_variable replied_;
    std::unordered_map<fuse_req*, std::shared_ptr<Kept>> kept_;
    int replying_ = 0;
    std::optional<int> closedWith_;
};

} // namespace platform::fileprovider
