#pragma once

#include "platform/foundation/http_response.h"
#include "platform/foundation/url.h"

#include <optional>
#include <string>

namespace platform::foundation {

// Which redirects the URL session follows: a 301, 302, 303, 307 or 308 answer whose "Location" names an
// http or https URL of the answer's own origin (scheme, host and port). Anything else is handed to the
// caller as the answer, so a request and its "Authorization" never reach another origin and https never
// falls back to http.
struct RedirectPolicy {
    static constexpr int maximumRedirects = 16;

    static std::optional<Url> target(const HttpResponse& response);

    // The method of the repeated request: 303 turns everything but GET and HEAD into GET, 301 and 302 turn
    // POST into GET; the others keep it. A request that changes method loses its body.
    static std::string method(long status, const std::string& method);
};

} // namespace platform::foundation
