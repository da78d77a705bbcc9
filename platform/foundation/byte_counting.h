#pragma once

#include "platform/foundation/progress.h"

#include <cstdint>
#include <memory>

namespace platform::foundation {

// While it lives, the files that this thread sends and receives through UrlSession count their bytes
// into a progress: its completed units are the bytes moved so far, its total the bytes expected (what
// the caller said it will move, or what the requests announced, whichever is more). A request repeated
// after a refusal or a redirect counts again, up to the total. Scopes nest; the innermost one counts.
class ByteCounting {
public:
    explicit ByteCounting(std::shared_ptr<Progress> bytes);
    ~ByteCounting();
    ByteCounting(const ByteCounting&) = delete;
    ByteCounting& operator=(const ByteCounting&) = delete;

    // The caller knows how many bytes its requests will move, such as the size of a file sent in parts.
    static void expect(std::int64_t bytes);

    // UrlSession's side, for each request with a file as its body or its answer: it begins, and it has
    // moved `moved` of the `announced` bytes so far.
    static void requestBegins();
    static void requestMoved(std::int64_t moved, std::int64_t announced);

private:
    void count();

    std::shared_ptr<Progress> bytes_;
    ByteCounting* outer_;
    // Bytes of the requests that ended, and of the one under way.
    std::int64_t finished_ = 0;
    std::int64_t moving_ = 0;
    std::int64_t total_ = 0;
};

} // namespace platform::foundation
