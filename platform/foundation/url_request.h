#pragma once

#include "platform/foundation/http_headers.h"
#include "platform/foundation/url.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>

namespace platform::foundation {

struct UrlRequest {
    Url url;
    std::string method = "GET";
    HttpHeaders headers;
    // Sent by UrlSession::data(); the upload calls send their own body instead.
    std::optional<std::string> body;
    // An idle limit: the request fails with UrlError::Code::timedOut when no byte moves in either
    // direction for this long, however long the whole transfer takes.
    std::chrono::seconds timeout{60};
    // A body longer than this fails the request with UrlError::Code::bodyTooLarge as soon as it is
    // passed; nothing of it is kept. When `limitOnlyWithoutLength` is set the limit holds only for an
    // answer that gives no Content-Length (libcurl ends a body at the length given).
    std::optional<std::int64_t> bodyLimit;
    bool limitOnlyWithoutLength = false;
    // A stop request ends the transfer with UrlError::Code::cancelled.
    std::stop_token stop;

    explicit UrlRequest(Url url) : url(std::move(url)) {}
};

} // namespace platform::foundation
