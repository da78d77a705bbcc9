#pragma once

#include "drivekit/discovery_document.h"
#include "drivekit/token_set.h"
#include "drivekit/web_authenticator.h"
#include "platform/foundation/instant.h"
#include "platform/foundation/url_session.h"

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace drivekit {

// The OAuth authorization-code flow with PKCE (S256) for a public client, and the refresh grant.
// Failures found here are SignInError; those of the authenticator, of the URL session and of reading a
// token answer pass through unchanged.
class SignIn {
public:
    static constexpr const char* appRedirectUri = "ormvale-drive:/oauth/callback";
    static constexpr std::chrono::seconds tokenRequestTimeout{25};

    SignIn(platform::foundation::UrlSession& http, std::function<platform::foundation::Instant()> now)
        : http_(&http), now_(std::move(now)) {}

    // Opens the authorization page through `authenticator` and exchanges the code for tokens.
    TokenSet signIn(const DiscoveryDocument& discovery, WebAuthenticator& authenticator) const;
    // A new access token, refresh token and expiry for `refreshToken`.
    TokenSet refresh(const DiscoveryDocument& discovery, const std::string& refreshToken) const;

    // The callback scheme the browser window waits for: none for an http or https redirect URI, else
    // the text before the first ":".
    static std::optional<std::string> callbackScheme(const std::string& redirectUri);
    // The query of a callback as name to value, the first of a repeated name winning; empty when the
    // callback has no query.
    static std::map<std::string, std::string> callbackQuery(std::string_view callback);
    // The tokens of the token endpoint's 200 answer, expiring "expires_in" seconds after `now` (within the
    // expiries a token set keeps). Throws DecodingError, which never quotes the body.
    static TokenSet tokensFromAnswer(std::string_view body, platform::foundation::Instant now);

private:
    TokenSet requestTokens(const DiscoveryDocument& discovery,
                           const std::map<std::string, std::string>& form) const;

    platform::foundation::UrlSession* http_;
    std::function<platform::foundation::Instant()> now_;
};

} // namespace drivekit
