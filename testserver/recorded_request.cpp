#include "testserver/recorded_request.h"

#include "platform/foundation/url.h"

#include <strings.h>

namespace testserver {

namespace percent = platform::foundation::percent;

static bool equalIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && ::strncasecmp(a.data(), b.data(), a.size()) == 0;
}

static std::string decodedOrRaw(std::string_view text) {
    return percent::decode(text).value_or(std::string(text));
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    for (const auto& [headerName, value] : headers) {
        if (equalIgnoringCase(headerName, name)) {
            return value;
        }
    }
    return std::nullopt;
}

std::optional<std::string> RecordedRequest::queryValue(std::string_view name) const {
    std::string_view rest = query;
    while (!rest.empty()) {
        size_t amp = rest.find('&');
        std::string_view item = rest.substr(0, amp);
        size_t eq = item.find('=');
        std::string_view itemName = item.substr(0, eq);
        if (decodedOrRaw(itemName) == name) {
            return eq == std::string_view::npos ? std::string() : decodedOrRaw(item.substr(eq + 1));
        }
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return std::nullopt;
}

void RecordedRequest::appendBody(const char* data, std::size_t size) {
    bodySize += size;
    if (bodySize > keptBodyLimit) {
        body.clear();
        body.shrink_to_fit();
    } else {
        body.append(data, size);
    }
}

} // namespace testserver
