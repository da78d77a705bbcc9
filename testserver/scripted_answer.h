#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testserver {

// An answer a test puts in place of the server's own for one request.
struct ScriptedAnswer {
    int status = 200;
    std::string body{};
    std::vector<std::pair<std::string, std::string>> headers{}; // "Content-Type" defaults to application/json
    std::chrono::milliseconds delay{0};                         // waited before answering
    bool dropConnection = false;                                // the socket closes without an answer
    // Faults of a server that misbehaves while it answers. The body goes out `dripSize` bytes at a time,
    // `dripInterval` apart; `endless` sends it again and again until the client goes away; `contentLength`
    // is announced in place of the body's own length, whatever is sent. Without `contentLength`, a
    // dripped or endless body is sent chunked.
    std::chrono::milliseconds dripInterval{0};
    std::size_t dripSize = 1;
    bool endless = false;
    std::optional<std::size_t> contentLength{};

    bool streams() const { return dripInterval.count() > 0 || endless || contentLength.has_value(); }
};

} // namespace testserver
