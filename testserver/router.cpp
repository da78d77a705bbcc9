#include "testserver/router.h"

#include "platform/foundation/url.h"

#include <optional>

namespace testserver {

namespace percent = platform::foundation::percent;

static std::vector<std::string> segmentsOf(const std::string& path) {
    std::vector<std::string> segments;
    size_t start = path.empty() || path.front() != '/' ? 0 : 1;
    while (true) {
        size_t slash = path.find('/', start);
        segments.push_back(path.substr(start, slash - start));
        if (slash == std::string::npos) {
            return segments;
        }
        start = slash + 1;
    }
}

static bool isCapture(const std::string& segment) {
    return segment.size() > 2 && segment.front() == '{' && segment.back() == '}';
}

static std::optional<PathCaptures> match(const std::vector<std::string>& pattern,
                                         const std::vector<std::string>& path) {
    if (pattern.size() != path.size()) {
        return std::nullopt;
    }
    PathCaptures captures;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (isCapture(pattern[i])) {
            auto decoded = percent::decode(path[i]);
            if (!decoded) {
                throw Refusal(400, "invalid_request", "The request path is not properly percent-encoded.");
            }
            captures[pattern[i].substr(1, pattern[i].size() - 2)] = std::move(*decoded);
        } else if (pattern[i] != path[i]) {
            return std::nullopt;
        }
    }
    return captures;
}

void Router::add(const std::string& method, const std::string& pattern, Handler handler) {
    routes_.push_back({method, segmentsOf(pattern), std::move(handler)});
}

void Router::dispatch(Exchange& exchange) const {
    const RecordedRequest& request = exchange.record();
    std::vector<std::string> path = segmentsOf(request.path);
    bool pathKnown = false;
    for (const auto& route : routes_) {
        auto captures = match(route.segments, path);
        if (!captures) {
            continue;
        }
        if (route.method == request.method) {
            route.handler(exchange, *captures);
            return;
        }
        pathKnown = true;
    }
    if (pathKnown) {
        throw Refusal(405, "method_not_allowed", "This method is not allowed here.");
    }
    throw Refusal(404, "not_found", "No such endpoint.");
}

} // namespace testserver
