#pragma once

#include <chrono>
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
    // When set, the body goes out one byte at a time, this long apart, after its full length was announced
    // (a server that keeps a download alive without ever finishing it soon).
    std::chrono::milliseconds dripInterval{0};
};

} // namespace testserver
