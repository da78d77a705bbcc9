#include "drivekit/sign_in.h"

#include "drivekit/form_encoding.h"
#include "drivekit/json.h"
#include "drivekit/pkce.h"
#include "drivekit/sign_in_error.h"

namespace drivekit {
namespace {

using platform::foundation::Url;

struct TokenAnswer {
    std::string accessToken;
    std::string refreshToken;
    std::int64_t expiresIn;

    static TokenAnswer decode(std::string_view body) {
        auto value = Json::parse(body);
        JsonReader reader(value);
        reader.requireObject();
        return TokenAnswer{reader.requiredString("access_token"), reader.requiredString("refresh_token"),
                           reader.requiredInteger("expires_in")};
    }
};

struct OAuthError {
    std::optional<std::string> error;
    std::optional<std::string> errorDescription;

    // Nothing when the body is no such object.
    static OAuthError read(std::string_view body) {
        try {
            auto value = Json::parse(body);
            JsonReader reader(value);
            return OAuthError{reader.optionalString("error"), reader.optionalString("error_description")};
        } catch (const DecodingError&) {
            return OAuthError{};
        }
    }
};

Url authorizationUrl(const DiscoveryDocument& discovery, const std::string& redirectUri,
                     const std::string& state, const PKCE& pkce) {
    auto components = discovery.authorizationEndpoint.components();
    components.percentEncodedQuery = platform::foundation::percent::encodeQuery({
        {"response_type", "code"},
        {"client_id", *discovery.clientId},
        {"redirect_uri", redirectUri},
        {"scope", discovery.scope},
        {"state", state},
        {"code_challenge", pkce.challenge},
        {"code_challenge_method", "S256"},
    });
    auto url = Url::make(components);
    // Only a web address is ever handed to the browser.
    if (!url || (url->scheme() != "https" && url->scheme() != "http")) {
        throw SignInError("invalid_authorization_endpoint",
                          "The system named no web address for the sign-in.");
    }
    return *url;
}

std::string decodeQueryPart(std::string_view part) {
    return platform::foundation::percent::decode(part).value_or(std::string(part));
}

} // namespace

std::optional<std::string> SignIn::callbackScheme(const std::string& redirectUri) {
    if (redirectUri.starts_with("http")) {
        return std::nullopt;
    }
    return redirectUri.substr(0, redirectUri.find(':'));
}

std::map<std::string, std::string> SignIn::callbackQuery(std::string_view callback) {
    std::map<std::string, std::string> items;
    callback = callback.substr(0, callback.find('#'));
    auto question = callback.find('?');
    if (question == std::string_view::npos) {
        return items;
    }
    std::string_view query = callback.substr(question + 1);
    while (true) {
        auto amp = query.find('&');
        auto item = query.substr(0, amp);
        if (!item.empty()) {
            auto eq = item.find('=');
            auto value = eq == std::string_view::npos ? std::string_view() : item.substr(eq + 1);
            items.emplace(decodeQueryPart(item.substr(0, eq)), decodeQueryPart(value));
        }
        if (amp == std::string_view::npos) {
            return items;
        }
        query.remove_prefix(amp + 1);
    }
}

TokenSet SignIn::tokensFromAnswer(std::string_view body, platform::foundation::Instant now) {
    auto answer = TokenAnswer::decode(body);
    return TokenSet{answer.accessToken, answer.refreshToken, TokenSet::expiryAfter(now, answer.expiresIn)};
}

TokenSet SignIn::signIn(const DiscoveryDocument& discovery, WebAuthenticator& authenticator) const {
    if (!discovery.enabled || !discovery.clientId) {
        throw SignInError::driveDisabled();
    }
    auto redirectUri = authenticator.redirectUri();
    PKCE pkce(PKCE::random(32));
    auto state = PKCE::random(16);
    auto url = authorizationUrl(discovery, redirectUri, state, pkce);

    auto callback = callbackQuery(authenticator.authenticate(url, callbackScheme(redirectUri)));

    auto returnedState = callback.find("state");
    if (returnedState == callback.end() || returnedState->second != state) {
        throw SignInError::stateMismatch();
    }
    if (auto error = callback.find("error"); error != callback.end()) {
        auto description = callback.find("error_description");
        throw SignInError(error->second, description != callback.end() ? description->second : error->second);
    }
    if (auto code = callback.find("code"); code != callback.end()) {
        return requestTokens(discovery, {{"grant_type", "authorization_code"},
                                         {"client_id", *discovery.clientId},
                                         {"redirect_uri", redirectUri},
                                         {"code", code->second},
                                         {"code_verifier", pkce.verifier}});
    }
    throw SignInError::noCode();
}

TokenSet SignIn::refresh(const DiscoveryDocument& discovery, const std::string& refreshToken) const {
    return requestTokens(discovery, {{"grant_type", "refresh_token"},
                                     {"client_id", discovery.clientId.value_or("")},
                                     {"refresh_token", refreshToken}});
}

TokenSet SignIn::requestTokens(const DiscoveryDocument& discovery,
                               const std::map<std::string, std::string>& form) const {
    platform::foundation::UrlRequest request(discovery.tokenEndpoint);
    request.method = "POST";
    request.timeout = tokenRequestTimeout;
    request.headers.set("Content-Type", "application/x-www-form-urlencoded");
    request.headers.set("Accept", "application/json");
    request.body = FormEncoding::body(form);

    auto result = http_->data(request);
    if (result.response.status == 200) {
        return tokensFromAnswer(result.body, now_());
    }
    auto refusal = OAuthError::read(result.body);
    throw SignInError(refusal.error.value_or("token_failed"),
                      refusal.errorDescription.value_or("The token request answered " +
                                                        std::to_string(result.response.status) + "."));
}

} // namespace drivekit
