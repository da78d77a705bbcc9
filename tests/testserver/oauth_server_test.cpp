/*
 * Drives the OAuth and discovery endpoints of an in-process TestServer through real HTTP calls.
 * The helpers build on each other: code() sends an authorization request and cuts the code out of
 * the redirect, exchangeForm() puts a code into a form, and token() posts it. Tests also use the
 * server object directly to set lifetimes, issue or revoke tokens and change the discovery
 * document, then check the effect over HTTP. Each test has its own server, so codes, tokens and
 * counts do not carry over.
 */
#include "http_call.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using testserver::testing::HttpAnswer;
using testserver::testing::perform;

namespace {

// The pair belongs together: under S256 the challenge is the unpadded base64url form of the
// verifier's SHA-256, so changing one without the other makes the valid exchange fail too.
constexpr const char* verifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
constexpr const char* challenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";
// Already percent-encoded, because it is pasted unchanged into queries and form bodies; decoded it
// reads ormvale-drive:/oauth/callback.
constexpr const char* redirect = "ormvale-drive%3A%2Foauth%2Fcallback";

// Returns the raw value without percent-decoding, or an empty string when the name is absent. In
// "?code=ab&state=s1", "code" gives "ab"; after "state" no '&' follows, so the count is huge and
// substr stops at the end.
std::string queryValue(const std::string& location, const std::string& name) {
    auto start = location.find(name + "=");
    if (start == std::string::npos) {
        return "";
    }
    start += name.size() + 1;
    return location.substr(start, location.find('&', start) - start);
}

} // namespace

// Shares its name with testserver::OAuthServer, so the server's class has to be written with its
// namespace in here.
class OAuthServer : public ::testing::Test {
protected:
    HttpAnswer authorize(const std::string& query) {
        return perform({.url = server.baseUrl() + testserver::OAuthServer::authorizationPath + "?" + query});
    }
    HttpAnswer token(const std::string& form, const char* contentType = "application/x-www-form-urlencoded") {
        return perform({.method = "POST",
                        .url = server.baseUrl() + testserver::OAuthServer::tokenPath,
                        .headers = {std::string("Content-Type: ") + contentType},
                        .body = form});
    }
    std::string authorizationQuery(const std::string& method = "S256") {
        return std::string("response_type=code&client_id=") + testserver::DiscoveryConfig::clientId +
               "&redirect_uri=" + redirect + "&scope=drive&state=s1&code_challenge=" + challenge +
               "&code_challenge_method=" + method;
    }
    // Each call makes a new authorization request, so a test gets a code that no earlier step has
    // used. Without a Location header the result is empty.
    std::string code() {
        auto answer = authorize(authorizationQuery());
        return queryValue(answer.header("Location").value_or(""), "code");
    }
    std::string exchangeForm(const std::string& code, const std::string& codeVerifier = verifier) {
        return std::string("client_id=") + testserver::DiscoveryConfig::clientId + "&code=" + code +
               "&code_verifier=" + codeVerifier + "&grant_type=authorization_code&redirect_uri=" + redirect;
    }
    // With exceptions off, a body that is not JSON parses to a discarded value, which is no
    // object; the test then sees an empty error instead of an exception.
    static std::string oauthError(const HttpAnswer& answer) {
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        return body.is_object() ? body.value("error", "") : "";
    }

    testserver::TestServer server;
};

TEST_F(OAuthServer, AuthorizationRedirectsWithCodeAndState) {
    auto answer = authorize(authorizationQuery());
    EXPECT_EQ(answer.status, 302);
    auto location = answer.header("Location").value_or("");
    EXPECT_TRUE(location.starts_with("ormvale-drive:/oauth/callback?code=")) << location;
    EXPECT_EQ(queryValue(location, "state"), "s1");

    // Client and redirect URI are valid here, so the refusal travels back through the redirect, as
    // an error and without a code.
    auto plain = authorize(authorizationQuery("plain")).header("Location").value_or("");
    EXPECT_EQ(queryValue(plain, "error"), "invalid_request");
    EXPECT_EQ(queryValue(plain, "code"), "");

    // Without a known client and its redirect URI the refusal is a plain 400 rather than a
    // redirect.
    EXPECT_EQ(authorize("response_type=code&client_id=other&redirect_uri=x").status, 400);
    EXPECT_EQ(authorize(std::string("response_type=code&client_id=") + testserver::DiscoveryConfig::clientId)
                  .status,
              400);
}

TEST_F(OAuthServer, CodesServeOnceWithTheirVerifier) {
    auto wrongVerifier = token(exchangeForm(code(), "wrong-verifier"));
    EXPECT_EQ(wrongVerifier.status, 400);
    EXPECT_EQ(oauthError(wrongVerifier), "invalid_grant");

    auto issued = code();
    auto answer = token(exchangeForm(issued));
    ASSERT_EQ(answer.status, 200);
    auto body = nlohmann::json::parse(answer.body);
    EXPECT_EQ(body.at("expires_in"), 3600);
    auto accessToken = body.at("access_token").get<std::string>();
    EXPECT_EQ(
        perform({.url = server.apiBase() + "sync/state", .headers = {"Authorization: Bearer " + accessToken}})
            .status,
        200);

    EXPECT_EQ(oauthError(token(exchangeForm(issued))), "invalid_grant");
    // A fresh code with the right verifier leaves the changed redirect URI as the one reason for
    // the refusal.
    auto otherRedirect = exchangeForm(code());
    otherRedirect.replace(otherRedirect.find(redirect), std::string(redirect).size(),
                          "https%3A%2F%2Fevil.example%2F");
    EXPECT_EQ(oauthError(token(otherRedirect)), "invalid_grant");
}

TEST_F(OAuthServer, RefreshTokensRotate) {
    server.oauth().setExpiresIn(120);
    // Issued directly, without a token request, and so not part of the count checked at the end.
    auto issued = server.oauth().issue();
    auto form = [&](const std::string& refreshToken) {
        return std::string("client_id=") + testserver::DiscoveryConfig::clientId +
               "&grant_type=refresh_token&refresh_token=" + refreshToken;
    };
    auto first = token(form(issued.refreshToken));
    ASSERT_EQ(first.status, 200);
    auto renewed = nlohmann::json::parse(first.body);
    EXPECT_EQ(renewed.at("expires_in"), 120);
    EXPECT_NE(renewed.at("refresh_token"), issued.refreshToken);

    // The first renewal used this token up, so a second try is refused.
    EXPECT_EQ(oauthError(token(form(issued.refreshToken))), "invalid_grant");
    server.oauth().revokeRefreshToken(renewed.at("refresh_token"));
    EXPECT_EQ(oauthError(token(form(renewed.at("refresh_token")))), "invalid_grant");
    // One renewal and two refusals: refused requests count as well.
    EXPECT_EQ(server.oauth().tokenRequestCount(), 3u);
}

TEST_F(OAuthServer, MalformedTokenRequests) {
    // A valid refresh token, so the client cases fail for their client_id and not for the token.
    auto refresh = server.oauth().issue().refreshToken;
    struct Case {
        const char* name;
        std::string form;
        const char* contentType;
        int status;
        const char* error;
    } cases[] = {
        {"JSON body", R"({"grant_type":"refresh_token"})", "application/json", 400, "invalid_request"},
        {"unknown grant", "grant_type=password&client_id=x", "application/x-www-form-urlencoded", 400,
         "unsupported_grant_type"},
        {"other client", "client_id=other&grant_type=refresh_token&refresh_token=" + refresh,
         "application/x-www-form-urlencoded", 401, "invalid_client"},
        {"no client", "client_id=&grant_type=refresh_token&refresh_token=" + refresh,
         "application/x-www-form-urlencoded", 400, "invalid_request"},
        {"repeated name", "grant_type=refresh_token&grant_type=refresh_token",
         "application/x-www-form-urlencoded", 400, "invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = token(c.form, c.contentType);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(oauthError(answer), c.error);
    }
}

TEST(DiscoveryConfig, ServesTheDocumentAndTheScriptAsConfigured) {
    testserver::TestServer server;
    auto get = [&](const char* path) { return perform({.url = server.baseUrl() + path}); };
    auto document = get(testserver::DiscoveryConfig::wellKnownPath);
    ASSERT_EQ(document.status, 200);
    // Compared as parsed JSON, so key order and spacing in the served text do not matter.
    EXPECT_EQ(nlohmann::json::parse(document.body),
              testserver::DiscoveryConfig::defaultDocument(server.baseUrl()));
    EXPECT_EQ(get(testserver::DiscoveryConfig::configScriptPath).status, 404);

    server.discovery().edit([](nlohmann::json& value) { value["enabled"] = false; });
    EXPECT_EQ(nlohmann::json::parse(get(testserver::DiscoveryConfig::wellKnownPath).body).at("enabled"),
              false);
    server.discovery().setDocument(std::nullopt);
    EXPECT_EQ(get(testserver::DiscoveryConfig::wellKnownPath).status, 404);
    server.discovery().setConfigScript("window.x = {\"API_URL\": \"a\"};");
    auto script = get(testserver::DiscoveryConfig::configScriptPath);
    EXPECT_EQ(script.status, 200);
    EXPECT_EQ(script.body, "window.x = {\"API_URL\": \"a\"};");
}
