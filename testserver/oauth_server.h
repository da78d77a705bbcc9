#pragma once

#include "platform/foundation/url.h"
#include "testserver/router.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testserver {

// How the authorization endpoint answers the next sign-ins. By default it approves at once and redirects
// to the redirect URI with "code" and the request's "state".
struct AuthorizationAnswer {
    enum class State { echoed, leftOut, other };

    std::optional<std::string> error{};            // redirect with "error" (and no "code")
    std::optional<std::string> errorDescription{}; // with "error_description" as well
    bool withCode = true;                          // false: neither "code" nor "error"
    State state = State::echoed;
};

// The page a person answers in the browser, in place of the immediate approval.
struct AuthorizationPage {
    std::string systemName;
    // Where the page may send its answer, besides http addresses on a loopback IP with any port.
    std::vector<std::string> redirectUris;
};

struct IssuedTokens {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresIn = 0;
};

// The OAuth endpoints of the server: "/oauth/authorize" for the browser and "/oauth/token" for the code
// exchange and the refresh grant (form bodies). With the authorization page on, GET "/oauth/authorize"
// shows the page and POST takes its answer, both for loopback peers only; else GET approves at once. Codes
// are bound to the client id, the redirect URI and the PKCE S256 challenge of their authorization request and
// serve once. Refresh tokens rotate: a used or revoked one is refused with "invalid_grant". Every access
// token issued is handed to `accept`, so that the sync API takes it.
class OAuthServer {
public:
    static constexpr const char* authorizationPath = "/oauth/authorize";
    static constexpr const char* tokenPath = "/oauth/token";

    explicit OAuthServer(std::function<void(const std::string&)> accept);

    void install(Router& router, std::string clientId);

    void setAuthorizationAnswer(AuthorizationAnswer answer);
    void showAuthorizationPage(AuthorizationPage page);
    void setExpiresIn(std::int64_t seconds);
    // Waited before each token answer, so that concurrent clients overlap.
    void setTokenDelay(std::chrono::milliseconds delay);

    // Tokens as a sign-in would have issued them, without the browser.
    IssuedTokens issue();
    void revokeRefreshToken(const std::string& refreshToken);
    void revokeAllRefreshTokens();

    // Token requests that reached the token endpoint (scripted answers excluded).
    std::size_t tokenRequestCount() const;

private:
    struct PendingCode {
        std::string redirectUri;
        std::string challenge;
    };
    enum class RefreshState { active, used, revoked };

    using Parameters = std::map<std::string, std::string>;

    void authorize(Exchange& exchange);
    void decide(Exchange& exchange);
    void answerPerson(Exchange& exchange, const std::function<void()>& answer);
    void showPage(Exchange& exchange, const Parameters& parameters);
    void checkClientAndRedirect(const Parameters& parameters) const;
    void approve(Exchange& exchange, const Parameters& parameters);
    void redirect(Exchange& exchange, const Parameters& parameters,
                  std::vector<platform::foundation::QueryItem> items) const;
    void token(Exchange& exchange);
    IssuedTokens exchangeCode(const std::map<std::string, std::string>& form);
    IssuedTokens refresh(const std::map<std::string, std::string>& form);
    IssuedTokens issueLocked();
    std::string randomToken(const char* prefix);

    std::function<void(const std::string&)> accept_;
    mutable std::mutex mutex_;
    std::string clientId_;
    AuthorizationAnswer authorizationAnswer_;
    std::optional<AuthorizationPage> page_;
    std::int64_t expiresIn_ = 3600;
    std::chrono::milliseconds tokenDelay_{0};
    std::map<std::string, PendingCode> codes_;
    std::map<std::string, RefreshState> refreshTokens_;
    std::size_t tokenRequests_ = 0;
    std::mt19937_64 random_{std::random_device{}()};
};

} // namespace testserver
