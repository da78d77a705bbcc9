#pragma once

#include "platform/foundation/url.h"

#include <stdexcept>
#include <string>
#include <string_view>

// The URL a test writes out, which must parse.
inline platform::foundation::Url parsedUrl(std::string_view text) {
    auto url = platform::foundation::Url::parse(text);
    if (!url) {
        throw std::invalid_argument("a test's URL does not parse: " + std::string(text));
    }
    return *url;
}
