#pragma once

#include <curl/curl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testserver::testing {

// One plain libcurl exchange, so the server is tested without any of the product's own HTTP code.
struct HttpCall {
    std::string method = "GET";
    std::string url;
    std::vector<std::string> headers{}; // "Name: value"
    std::optional<std::string> body{};
    std::optional<std::filesystem::path> bodyFile{};     // sent instead of `body`
    std::optional<std::filesystem::path> downloadFile{}; // receives the answer body instead of `body`
};

struct HttpAnswer {
    CURLcode error = CURLE_OK;
    long status = 0;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;

    std::optional<std::string> header(const std::string& name) const; // case-insensitive
};

HttpAnswer perform(const HttpCall& call);

} // namespace testserver::testing
