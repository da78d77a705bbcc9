#pragma once

#include "testserver/recorded_request.h"

#include <mutex>
#include <string>
#include <vector>

namespace testserver {

// Every request the server received, in the order they were taken in.
class RequestLog {
public:
    void append(RecordedRequest request);
    std::vector<RecordedRequest> all() const;
    std::vector<RecordedRequest> matching(const std::string& method, const std::string& path) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<RecordedRequest> requests_;
};

} // namespace testserver
