#include "testserver/oauth_server.h"

#include "platform/foundation/url.h"
#include "testserver/authorization_page.h"
#include "testserver/html_page.h"
#include "testserver/loopback_peer.h"
#include "testserver/refusal.h"

#include <algorithm>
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

// The authorization request's parameters, in the order the page carries them.
constexpr const char* authorizationParameters[] = {
    "response_type", "client_id", "redirect_uri", "scope", "state", "code_challenge", "code_challenge_method",
};

std::map<std::string, std::string> queryParameters(const RecordedRequest& request) {
    std::map<std::string, std::string> parameters;
    for (const char* name : authorizationParameters) {
        if (auto value = request.queryValue(name)) {
            parameters.emplace(name, *value);
        }
    }
    return parameters;
}

std::map<std::string, std::string> decisionForm(const RecordedRequest& request, std::string_view body) {
    if (!request.header("Content-Type").value_or("").starts_with("application/x-www-form-urlencoded")) {
        throw Refusal(400, "invalid_request", "The answer must be a form.");
    }
    try {
        return parseForm(body);
    } catch (const OAuthRefusal& refusal) {
        throw Refusal(refusal.status, refusal.error, refusal.what());
    }
}

std::optional<std::string> valueOf(const std::map<std::string, std::string>& parameters,
                                   const std::string& name) {
    auto found = parameters.find(name);
    return found == parameters.end() ? std::nullopt : std::optional(found->second);
}

bool asksForPkceCode(const std::map<std::string, std::string>& parameters) {
    return valueOf(parameters, "response_type") == "code" &&
           valueOf(parameters, "code_challenge_method") == "S256" &&
           !valueOf(parameters, "code_challenge").value_or("").empty();
}

std::vector<platform::foundation::QueryItem> pkceRequired() {
    return {{"error", "invalid_request"}, {"error_description", "PKCE with S256 is required."}};
}

// A native application's own listener (RFC 8252): plain http on a loopback IP, no user part.
bool isLoopbackRedirect(const std::string& uri) {
    auto url = platform::foundation::Url::parse(uri);
    if (!url || url->scheme() != "http") {
        return false;
    }
    auto components = url->components();
    std::string host = components.host;
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        host = host.substr(1, host.size() - 2);
    }
    return !components.user && !components.password && isLoopbackAddress(host);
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
    router.add("POST", authorizationPath,
               [this](Exchange& exchange, const PathCaptures&) { decide(exchange); });
    router.add("POST", tokenPath, [this](Exchange& exchange, const PathCaptures&) { token(exchange); });
}

void OAuthServer::setAuthorizationAnswer(AuthorizationAnswer answer) {
    std::lock_guard lock(mutex_);
    authorizationAnswer_ = std::move(answer);
}

void OAuthServer::showAuthorizationPage(AuthorizationPage page) {
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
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

void OAuthServer::revokeAllRefreshTokens() {
    std::lock_guard lock(mutex_);
    for (auto& [token, state] : refreshTokens_) {
        state = RefreshState::revoked;
    }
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
    Parameters parameters = queryParameters(exchange.record());
    std::lock_guard lock(mutex_);
    if (page_) {
        answerPerson(exchange, [&] { showPage(exchange, parameters); });
        return;
    }
    checkClientAndRedirect(parameters);
    if (!asksForPkceCode(parameters)) {
        redirect(exchange, parameters, pkceRequired());
        return;
    }
    approve(exchange, parameters);
}

void OAuthServer::decide(Exchange& exchange) {
    {
        std::lock_guard lock(mutex_);
        if (!page_) {
            throw Refusal(405, "method_not_allowed", "This method is not allowed here.");
        }
    }
    std::string body = exchange.readBodyText();
    std::lock_guard lock(mutex_);
    answerPerson(exchange, [&] {
        Parameters form = decisionForm(exchange.record(), body);
        checkClientAndRedirect(form);
        if (!asksForPkceCode(form)) {
            redirect(exchange, form, pkceRequired());
            return;
        }
        const std::string decision = valueOf(form, "decision").value_or("");
        if (decision == "allow") {
            approve(exchange, form);
        } else if (decision == "deny") {
            redirect(exchange, form, {{"error", "access_denied"}});
        } else {
            throw Refusal(400, "invalid_request", "The form carries no decision.");
        }
    });
}

// A person reads the answer, so refusals come as a page; other computers get none of it.
void OAuthServer::answerPerson(Exchange& exchange, const std::function<void()>& answer) {
    if (!isLoopbackAddress(exchange.remoteAddress())) {
        answerHtml(exchange, 403,
                   problemPage("Not available here", "This sign-in page answers on this computer only."));
        return;
    }
    try {
        answer();
    } catch (const Refusal& refusal) {
        answerHtml(exchange, refusal.status(), problemPage("The sign-in cannot go on", refusal.what()));
    }
}

void OAuthServer::showPage(Exchange& exchange, const Parameters& parameters) {
    checkClientAndRedirect(parameters);
    if (!asksForPkceCode(parameters)) {
        redirect(exchange, parameters, pkceRequired());
        return;
    }
    std::vector<std::pair<std::string, std::string>> carried;
    for (const char* name : authorizationParameters) {
        if (auto value = valueOf(parameters, name)) {
            carried.emplace_back(name, *value);
        }
    }
    answerHtml(exchange, 200, authorizationPage(page_->systemName, authorizationPath, carried));
}

// Failures here are never redirected: the redirect URI is not yet known to be the client's.
void OAuthServer::checkClientAndRedirect(const Parameters& parameters) const {
    auto redirectUri = valueOf(parameters, "redirect_uri");
    if (!redirectUri || redirectUri->empty()) {
        throw Refusal(400, "invalid_request", "The redirect URI is missing.");
    }
    if (valueOf(parameters, "client_id") != clientId_) {
        throw Refusal(400, "invalid_client", "The client is not known.");
    }
    if (page_ && !isLoopbackRedirect(*redirectUri) &&
        std::find(page_->redirectUris.begin(), page_->redirectUris.end(), *redirectUri) ==
            page_->redirectUris.end()) {
        throw Refusal(400, "invalid_request", "The redirect URI is not registered for this client.");
    }
}

void OAuthServer::redirect(Exchange& exchange, const Parameters& parameters,
                           std::vector<platform::foundation::QueryItem> items) const {
    auto state = valueOf(parameters, "state").value_or("");
    if (authorizationAnswer_.state == AuthorizationAnswer::State::echoed) {
        items.push_back({"state", state});
    } else if (authorizationAnswer_.state == AuthorizationAnswer::State::other) {
        items.push_back({"state", state + "-other"});
    }
    exchange.answer(302, "",
                    {{"Location", withQuery(*valueOf(parameters, "redirect_uri"), items)},
                     {"Cache-Control", "no-store"}});
}

void OAuthServer::approve(Exchange& exchange, const Parameters& parameters) {
    if (authorizationAnswer_.error) {
        std::vector<platform::foundation::QueryItem> items{{"error", *authorizationAnswer_.error}};
        if (authorizationAnswer_.errorDescription) {
            items.push_back({"error_description", *authorizationAnswer_.errorDescription});
        }
        redirect(exchange, parameters, items);
        return;
    }
    if (!authorizationAnswer_.withCode) {
        redirect(exchange, parameters, {});
        return;
    }
    auto code = randomToken("code-");
    codes_[code] = PendingCode{*valueOf(parameters, "redirect_uri"), *valueOf(parameters, "code_challenge")};
    redirect(exchange, parameters, {{"code", code}});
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
