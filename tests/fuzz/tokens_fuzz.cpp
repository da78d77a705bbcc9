#include "drivekit/decoding_error.h"
#include "drivekit/sign_in.h"
#include "drivekit/token_set.h"
#include "fuzz_target.h"

#include <chrono>

namespace {

using drivekit::TokenSet;
using platform::foundation::Instant;

void checkStoredLoadsAgain(const TokenSet& stored) {
    auto loaded = TokenSet::decode(stored.encode());
    fuzz::require(loaded.accessToken == stored.accessToken && loaded.refreshToken == stored.refreshToken,
                  "stored tokens load again");
    auto apart = platform::foundation::saturatingDifference(loaded.expiresAt, stored.expiresAt);
    fuzz::require(apart <= std::chrono::microseconds(1) && apart >= -std::chrono::microseconds(1),
                  "a stored expiry loads again");
}

} // namespace

// The token endpoint's answer as a sign-in stores it, and the keychain form as a session loads it.
FUZZ_TARGET(tokens) {
    static const Instant now{std::chrono::seconds(1'700'000'000)};
    try {
        checkStoredLoadsAgain(drivekit::SignIn::tokensFromAnswer(input, now));
    } catch (const drivekit::DecodingError&) {
    }
    try {
        auto loaded = TokenSet::decode(input);
        loaded.needsRefresh(now);
        checkStoredLoadsAgain(loaded);
    } catch (const drivekit::DecodingError&) {
    }
}
