#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// The scheme an absolute URL text begins with (RFC 3986: a letter, then letters, digits, "+", "-" or ".",
// up to the first ":"), lower-cased. None when the text begins with none, as a relative reference does.
// Unlike Url, it reads texts without a host, such as "ormvale-drive:/oauth/callback?…".
std::optional<std::string> urlScheme(std::string_view text);

} // namespace platform::foundation
