#include "platform/foundation/url_scheme.h"

#include <cctype>

namespace platform::foundation {

std::optional<std::string> urlScheme(std::string_view text) {
    auto colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) {
        return std::nullopt;
    }
    std::string scheme;
    for (char c : text.substr(0, colon)) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
        scheme += char(std::tolower(static_cast<unsigned char>(c)));
    }
    return scheme;
}

} // namespace platform::foundation
