#include "testserver/oauth_server.h"

#include "platform/foundation/url.h"
#include "testserver/refusal.h"

#include <openssl/evp.h>
#include <openssl/sha.h>
#include <thread>

namespace testserver {
namespace {

namespace percent = platform::foundation::percent;

// An OAuth error answer of the token endpoint.
class OAuthRefusal : public std::runtime_error {
public:
    OAuthRefusal(int status, std::string error, const std::string& description)
        : std::runtime_error(description), status(status), error(std::move(error)) {}
    int status;
    std::string error;
};

std::string decodeFormPart(std::string text) {
    for (char& c : text) {
        if (c == '+') {
            c = ' ';
        }
    }
    auto decoded = percent::decode(text);
    if (!decoded) {
        throw OAuthRefusal(400, "invalid_request", "The form is not percent-encoded.");
    }
    return *decoded;
}

std::map<std::string, std::string> parseForm(std::string_view body) {
    std::map<std::string, std::string> form;
    while (!body.empty()) {
        auto amp = body.find('&');
        auto pair = body.substr(0, amp);
        auto eq = pair.find('=');
        auto name = decodeFormPart(std::string(pair.substr(0, eq)));
        auto value =
            eq == std::string_view::npos ? std::string() : decodeFormPart(std::string(pair.substr(eq + 1)));
        if (!form.emplace(name, value).second) {
            throw OAuthRefusal(400, "invalid_request", "A parameter is repeated.");
        }
        body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    }
    return form;
}

std::string member(const std::map<std::string, std::string>& form, const std::string& name) {
    auto found = form.find(name);
    if (found == form.end() || found->second.empty()) {
        throw OAuthRefusal(400, "invalid_request", "The parameter " + name + " is missing.");
    }
    return found->second;
}

std::string s256(const std::string& verifier) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(verifier.data()), verifier.size(), digest);
    unsigned char encoded[64];
    int length = EVP_EncodeBlock(encoded, digest, sizeof digest);
    std::string out(reinterpret_cast<char*>(encoded), std::size_t(length));
    while (!out.empty() && out.back() == '=') {
        out.pop_back();
    }
    for (char& c : out) {
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    }
    return out;
}

std::string withQuery(const std::string& uri, const std::vector<platform::foundation::QueryItem>& items) {
    return uri + (uri.find('?') == std::string::npos ? "?" : "&") + percent::encodeQuery(items);
}

} // namespace

OAuthServer::OAuthServer(std::function<void(const std::string&)> accept) : accept_(std::move(accept)) {}

void OAuthServer::install(Router& router, std::string clientId) {
    {
        std::lock_guard lock(mutex_);
        clientId_ = std::move(clientId);
    }
    router.add("GET", authorizationPath,
               [this](Exchange& exchange, const PathCaptures&) { authorize(exchange); });
    router.add("POST", tokenPath, [this](Exchange& exchange, const PathCaptures&) { token(exchange); });
}

void OAuthServer::setAuthorizationAnswer(AuthorizationAnswer answer) {
    std::lock_guard lock(mutex_);
    authorizationAnswer_ = std::move(answer);
}

void OAuthServer::setExpiresIn(std::int64_t seconds) {
    std::lock_guard lock(mutex_);
    expiresIn_ = seconds;
}

void OAuthServer::setTokenDelay(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    tokenDelay_ = delay;
}

std::size_t OAuthServer::tokenRequestCount() const {
    std::lock_guard lock(mutex_);
    return tokenRequests_;
}

IssuedTokens OAuthServer::issue() {
    std::lock_guard lock(mutex_);
    return issueLocked();
}

void OAuthServer::revokeRefreshToken(const std::string& refreshToken) {
    std::lock_guard lock(mutex_);
    refreshTokens_[refreshToken] = RefreshState::revoked;
}

std::string OAuthServer::randomToken(const char* prefix) {
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string out(prefix);
    for (int i = 0; i < 24; ++i) {
        out += letters[random_() % (sizeof letters - 1)];
    }
    return out;
}

IssuedTokens OAuthServer::issueLocked() {
    IssuedTokens tokens{randomToken("at-"), randomToken("rt-"), expiresIn_};
    refreshTokens_[tokens.refreshToken] = RefreshState::active;
    accept_(tokens.accessToken);
    return tokens;
}

void OAuthServer::authorize(Exchange& exchange) {
    const auto& request = exchange.record();
    auto redirectUri = request.queryValue("redirect_uri");
    if (!redirectUri || redirectUri->empty()) {
        throw Refusal(400, "invalid_request", "The redirect URI is missing.");
    }
    std::lock_guard lock(mutex_);
    if (request.queryValue("client_id") != clientId_) {
        throw Refusal(400, "invalid_client", "The client is not known.");
    }
    auto state = request.queryValue("state").value_or("");
    auto redirect = [&](std::vector<platform::foundation::QueryItem> items) {
        if (authorizationAnswer_.state == AuthorizationAnswer::State::echoed) {
            items.push_back({"state", state});
        } else if (authorizationAnswer_.state == AuthorizationAnswer::State::other) {
            items.push_back({"state", state + "-other"});
        }
        exchange.answer(302, "", {{"Location", withQuery(*redirectUri, items)}});
    };
    auto challenge = request.queryValue("code_challenge");
    if (request.queryValue("response_type") != "code" ||
        request.queryValue("code_challenge_method") != "S256" || !challenge || challenge->empty()) {
        redirect({{"error", "invalid_request"}, {"error_description", "PKCE with S256 is required."}});
        return;
    }
    if (authorizationAnswer_.error) {
        std::vector<platform::foundation::QueryItem> items{{"error", *authorizationAnswer_.error}};
        if (authorizationAnswer_.errorDescription) {
            items.push_back({"error_description", *authorizationAnswer_.errorDescription});
        }
        redirect(items);
        return;
    }
    if (!authorizationAnswer_.withCode) {
        redirect({});
        return;
    }
    auto code = randomToken("code-");
    codes_[code] = PendingCode{*redirectUri, *challenge};
    redirect({{"code", code}});
}

void OAuthServer::token(Exchange& exchange) {
    std::chrono::milliseconds delay;
    {
        std::lock_guard lock(mutex_);
        ++tokenRequests_;
        delay = tokenDelay_;
    }
    auto body = exchange.readBodyText();
    std::this_thread::sleep_for(delay);
    try {
        auto contentType = exchange.record().header("Content-Type").value_or("");
        if (!contentType.starts_with("application/x-www-form-urlencoded")) {
            throw OAuthRefusal(400, "invalid_request", "The body must be a form.");
        }
        auto form = parseForm(body);
        auto grant = member(form, "grant_type");
        IssuedTokens tokens;
        if (grant == "authorization_code") {
            tokens = exchangeCode(form);
        } else if (grant == "refresh_token") {
            tokens = refresh(form);
        } else {
            throw OAuthRefusal(400, "unsupported_grant_type", "The grant type is not supported.");
        }
        exchange.answerJson(200, {{"access_token", tokens.accessToken},
                                  {"token_type", "Bearer"},
                                  {"refresh_token", tokens.refreshToken},
                                  {"expires_in", tokens.expiresIn}});
    } catch (const OAuthRefusal& refusal) {
        exchange.answerJson(refusal.status,
                            {{"error", refusal.error}, {"error_description", refusal.what()}});
    }
}

IssuedTokens OAuthServer::exchangeCode(const std::map<std::string, std::string>& form) {
    std::lock_guard lock(mutex_);
    if (member(form, "client_id") != clientId_) {
        throw OAuthRefusal(401, "invalid_client", "The client is not known.");
    }
    auto found = codes_.find(member(form, "code"));
    if (found == codes_.end()) {
        throw OAuthRefusal(400, "invalid_grant", "The code is not valid.");
    }
    auto pending = found->second;
    codes_.erase(found);
    if (member(form, "redirect_uri") != pending.redirectUri) {
        throw OAuthRefusal(400, "invalid_grant", "The redirect URI does not match.");
    }
    if (s256(member(form, "code_verifier")) != pending.challenge) {
        throw OAuthRefusal(400, "invalid_grant", "The code verifier does not match.");
    }
    return issueLocked();
}

IssuedTokens OAuthServer::refresh(const std::map<std::string, std::string>& form) {
    std::lock_guard lock(mutex_);
    if (member(form, "client_id") != clientId_) {
        throw OAuthRefusal(401, "invalid_client", "The client is not known.");
    }
    auto found = refreshTokens_.find(member(form, "refresh_token"));
    if (found == refreshTokens_.end() || found->second != RefreshState::active) {
        throw OAuthRefusal(400, "invalid_grant", "The refresh token is no longer valid.");
    }
    found->second = RefreshState::used;
    return issueLocked();
}

} // namespace testserver
