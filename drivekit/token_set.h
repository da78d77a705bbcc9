#pragma once

#include "platform/foundation/instant.h"

#include <chrono>
#include <string>
#include <string_view>

namespace drivekit {

// The OAuth tokens of one system.
struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    platform::foundation::Instant expiresAt;

    static constexpr std::chrono::seconds refreshMargin{60};

    // From `refreshMargin` before the expiry on.
    bool needsRefresh(platform::foundation::Instant now) const { return now >= expiresAt - refreshMargin; }

    // The keychain form: {"accessToken", "refreshToken", "expiresAt"} with "expiresAt" a JSON number of
    // seconds (with fraction) since 2001-01-01 00:00:00 UTC.
    std::string encode() const;
    // Throws DecodingError; its description never quotes the tokens.
    static TokenSet decode(std::string_view bytes);

    bool operator==(const TokenSet&) const = default;
};

} // namespace drivekit
