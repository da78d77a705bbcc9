#include "platform/fileprovider/mount/kept_requests.h"

#include <cerrno>
#include <fuse_lowlevel.h>

namespace platform::fileprovider {

std::shared_ptr<KeptRequests::Kept> KeptRequests::keep(fuse_req* request) {
    auto kept = std::make_shared<Kept>(request);
    // Set before the request can be found: libfuse calls it at once, with the request's own lock held,
    // for a request interrupted already, and answering it there would free the request under that lock.
    fuse_req_interrupt_func(request, &KeptRequests::interrupted, this);
    int refusal = 0;
    {
        std::lock_guard lock(mutex_);
        if (closedWith_) {
            refusal = *closedWith_;
        } else {
            kept_.emplace(request, kept);
        }
    }
    if (refusal == 0 && fuse_req_interrupted(request)) {
        refusal = EINTR;
    }
    if (refusal != 0) {
        answer(*kept, [refusal](fuse_req* request) { fuse_reply_err(request, refusal); });
        return nullptr;
    }
    return kept;
}

bool KeptRequests::answer(Kept& kept, const Reply& reply) {
    std::lock_guard own(kept.mutex);
    if (kept.answered) {
        return false;
    }
    kept.answered = true;
    {
        std::lock_guard lock(mutex_);
        kept_.erase(kept.request);
        ++replying_;
    }
    reply(kept.request);
    std::lock_guard lock(mutex_);
    --replying_;
    replied_.notify_all();
    return true;
}

void KeptRequests::close(int error) {
    std::unordered_map<fuse_req*, std::shared_ptr<Kept>> all;
    {
        std::lock_guard lock(mutex_);
        closedWith_ = error;
        all.swap(kept_);
    }
    for (auto& [request, kept] : all) {
        answer(*kept, [error](fuse_req* request) { fuse_reply_err(request, error); });
    }
    std::unique_lock lock(mutex_);
    replied_.wait(lock, [this] { return replying_ == 0; });
}

// libfuse keeps the request alive while this runs, so answering it here is safe.
void KeptRequests::interrupted(fuse_req* request, void* self) {
    auto& requests = *static_cast<KeptRequests*>(self);
    std::shared_ptr<Kept> kept;
    {
        std::lock_guard lock(requests.mutex_);
        if (auto found = requests.kept_.find(request); found != requests.kept_.end()) {
            kept = found->second;
        }
    }
    if (kept) {
        requests.answer(*kept, [](fuse_req* request) { fuse_reply_err(request, EINTR); });
    }
}

} // namespace platform::fileprovider
