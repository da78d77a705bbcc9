#include "testserver/request_log.h"

namespace testserver {

void RequestLog::append(RecordedRequest request) {
    std::lock_guard lock(mutex_);
    requests_.push_back(std::move(request));
}

std::vector<RecordedRequest> RequestLog::all() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

std::vector<RecordedRequest> RequestLog::matching(const std::string& method, const std::string& path) const {
    std::lock_guard lock(mutex_);
    std::vector<RecordedRequest> found;
    for (const auto& request : requests_) {
        if (request.method == method && request.path == path) {
            found.push_back(request);
        }
    }
    return found;
}

void RequestLog::clear() {
    std::lock_guard lock(mutex_);
    requests_.clear();
}

} // namespace testserver
