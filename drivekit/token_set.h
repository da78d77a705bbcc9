#pragma once

#include "platform/foundation/instant.h"

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

namespace drivekit {

// The OAuth tokens of one system.
struct TokenSet {
    std::string accessToken;
    std::string refreshToken;
    platform::foundation::Instant expiresAt;

    static constexpr std::chrono::seconds refreshMargin{60};
    // The expiries a token set holds, 1970-01-01 to 2200-01-01: the server's "expires_in" is clamped into
    // them, and the keychain form reads nothing else, so whatever a sign-in stores loads again.
    static constexpr platform::foundation::Instant earliestExpiry{std::chrono::seconds(0)};
    static constexpr platform::foundation::Instant latestExpiry{std::chrono::seconds(7258118400)};

    // `now` plus the seconds, clamped to the expiries above.
    static platform::foundation::Instant expiryAfter(platform::foundation::Instant now, std::int64_t seconds);

    // From `refreshMargin` before the expiry on.
    bool needsRefresh(platform::foundation::Instant now) const;

    // The keychain form: {"accessToken", "refreshToken", "expiresAt"} with "expiresAt" a JSON number of
    // seconds (with fraction) since 2001-01-01 00:00:00 UTC.
    std::string encode() const;
    // Throws DecodingError; its description never quotes the tokens. An expiry outside the range above is
    // data corrupted.
    static TokenSet decode(std::string_view bytes);

    bool operator==(const TokenSet&) const = default;
};

} // namespace drivekit
