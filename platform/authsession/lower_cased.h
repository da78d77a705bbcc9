#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

namespace platform::authsession {

// Schemes compare without regard to case; only ASCII letters change.
inline std::string lowerCased(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return lower;
}

} // namespace platform::authsession
