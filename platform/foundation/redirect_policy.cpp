#include "platform/foundation/redirect_policy.h"

namespace platform::foundation {

namespace {

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

} // namespace

std::optional<Url> RedirectPolicy::target(const HttpResponse& response) {
    if (!isRedirectStatus(response.status)) {
        return std::nullopt;
    }
    auto location = response.headers.value("Location");
    if (!location) {
        return std::nullopt;
    }
    auto target = response.url.resolve(*location);
    if (!target || !target->isWeb() || !target->sameOrigin(response.url)) {
        return std::nullopt;
    }
    return target;
}

std::string RedirectPolicy::method(long status, const std::string& method) {
    if (status == 303 && method != "GET" && method != "HEAD") {
        return "GET";
    }
    if ((status == 301 || status == 302) && method == "POST") {
        return "GET";
    }
    return method;
}

} // namespace platform::foundation
