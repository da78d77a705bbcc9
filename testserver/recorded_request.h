#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace testserver {

// One request as it reached the server, kept for a test to inspect.
struct RecordedRequest {
    // Bodies above this size are only counted, so a large upload never sits whole in the log.
    static constexpr std::size_t keptBodyLimit = 1024 * 1024;

    std::string method;
    std::string target; // percent-encoding kept: "/api/sync/items/a%2Fb/content?x=1"
    std::string path;   // the target before "?", still percent-encoded
    std::string query;  // the target after "?", "" when none
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // empty when the body was larger than keptBodyLimit
    std::size_t bodySize = 0;

    // Case-insensitive; the first header of that name.
    std::optional<std::string> header(std::string_view name) const;
    // The first query item of that name, percent-decoded.
    std::optional<std::string> queryValue(std::string_view name) const;

    void appendBody(const char* data, std::size_t size);
};

} // namespace testserver
