#pragma once

#include "testserver/exchange.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace testserver {

// Captured path segments by name, percent-decoded.
using PathCaptures = std::map<std::string, std::string>;

// Routes requests by method and raw path. A pattern is a path whose segments are literal or "{name}";
// a "{name}" segment takes one raw segment, so an encoded "/" inside it never splits it.
class Router {
public:
    using Handler = std::function<void(Exchange&, const PathCaptures&)>;

    void add(const std::string& method, const std::string& pattern, Handler handler);

    // Runs the matching handler; Refusal 404 for an unknown path, 405 for a known path and another method.
    void dispatch(Exchange& exchange) const;

private:
    struct Route {
        std::string method;
        std::vector<std::string> segments;
        Handler handler;
    };

    std::vector<Route> routes_;
};

} // namespace testserver
