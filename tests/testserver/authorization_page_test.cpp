/*
 * Pins down the test server's OAuth authorization page by sending it real requests: what the HTML
 * holds, what the two buttons lead to, and which requests are refused. Most tests go through a
 * fixture that switches the page on; they build parameters, fetch the page or post a form, then
 * examine the status and the "Location" of the redirect. Codes won this way are exchanged for
 * tokens, and a token is tried on the API. Two tests stand outside the fixture: one for the
 * endpoint with the page left off, one for the check of loopback addresses.
 */
#include "authorization_form.h"
#include "testserver/discovery_config.h"
#include "testserver/loopback_peer.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace {

using namespace testserver::testing;
using Parameters = std::vector<std::pair<std::string, std::string>>;

constexpr const char* clientId = testserver::DiscoveryConfig::clientId;
// Every character that HTML gives a meaning to, and one that a query encodes.
constexpr const char* awkwardState = "s\"1'<b>&amp;+ /";

class AuthorizationPage : public ::testing::Test {
protected:
    // The page has to be switched on explicitly; a server without this call approves at once, as
    // AuthorizationPageOff shows. The system name contains "&" and "<" so that missing escaping
    // would be visible in the HTML.
    AuthorizationPage() {
        server.oauth().showAuthorizationPage({.systemName = "Demo & <Co>", .redirectUris = {appRedirectUri}});
    }

    HttpAnswer page(const Parameters& parameters) {
        return perform({.url = authorizationUrl(server.baseUrl(), parameters)});
    }
    AuthorizationForm form(const Parameters& parameters) {
        return AuthorizationForm::read(page(parameters).body);
    }
    // Takes the body as raw text and the content type separately, so tests can send what press()
    // can't: repeated parameters, or a body that isn't a form.
    HttpAnswer post(const std::string& body, const char* contentType = "application/x-www-form-urlencoded") {
        return perform({.method = "POST",
                        .url = server.baseUrl() + testserver::OAuthServer::authorizationPath,
                        .headers = {std::string("Content-Type: ") + contentType},
                        .body = body});
    }
    // The body is joined by hand, so code and verifier go in without encoding and must not contain
    // characters such as "&" or "+". The redirect URI is appRedirectUri already percent-encoded
    // and has to change together with that constant.
    HttpAnswer exchange(const std::string& code, const std::string& verifier) {
        return perform(
            {.method = "POST",
             .url = server.baseUrl() + testserver::OAuthServer::tokenPath,
             .headers = {"Content-Type: application/x-www-form-urlencoded"},
             .body = std::string("client_id=") + clientId + "&code=" + code + "&code_verifier=" + verifier +
                     "&grant_type=authorization_code&redirect_uri=ormvale-drive%3A%2Foauth%2Fcallback"});
    }
    // Removes every pair of that name, then appends the new value if there is one; std::nullopt
    // therefore drops the parameter. The list is taken by value, so the caller's stays unchanged,
    // and a replaced parameter moves to the end.
    static Parameters with(Parameters parameters, const std::string& name, std::optional<std::string> value) {
        std::erase_if(parameters, [&](const auto& pair) { return pair.first == name; });
        if (value) {
            parameters.emplace_back(name, *value);
        }
        return parameters;
    }

    // GoogleTest builds a new fixture for each test, so each one starts with its own server and no
    // codes or settings carry over.
    testserver::TestServer server;
};

TEST_F(AuthorizationPage, ShowsTheFormThatCarriesTheRequestEscaped) {
    auto answer = page(appParameters(clientId, awkwardState));
    ASSERT_EQ(answer.status, 200);
    EXPECT_TRUE(answer.header("Content-Type").value_or("").starts_with("text/html"))
        << *answer.header("Content-Type");
    // Forbids showing the page inside a frame, where another site could cover it and draw a click
    // on "Allow".
    EXPECT_EQ(answer.header("X-Frame-Options"), "DENY");
    const std::string& html = answer.body;
    EXPECT_NE(html.find("Ormvale Drive"), std::string::npos);
    EXPECT_NE(html.find("Demo &amp; &lt;Co&gt;"), std::string::npos);
    EXPECT_EQ(html.find("<Co>"), std::string::npos);
    EXPECT_NE(html.find(R"(<button type="submit" name="decision" value="allow">Allow</button>)"),
              std::string::npos);
    EXPECT_NE(html.find(R"(<button type="submit" name="decision" value="deny">Deny</button>)"),
              std::string::npos);
    EXPECT_EQ(html.find("<script"), std::string::npos);
    EXPECT_EQ(html.find("src="), std::string::npos);
    // Searches the whole page, so not even a visible text or hidden field may contain "http". The
    // redirect URI sent here passes because it uses the application's own scheme.
    EXPECT_EQ(html.find("http"), std::string::npos) << "nothing is loaded from elsewhere";

    auto form = AuthorizationForm::read(html);
    EXPECT_EQ(form.forms, 1);
    EXPECT_EQ(form.method, "post");
    EXPECT_EQ(form.action, testserver::OAuthServer::authorizationPath);
    // Checks the full round trip: parameters percent-encoded into the query, escaped into the
    // HTML, then read back equal and in the same order.
    EXPECT_EQ(form.hiddenFields, appParameters(clientId, awkwardState));
    // Checks the escaped text itself, since the round trip alone wouldn't show how it was written.
    // The state already contains "&amp;", which must become "&amp;amp;", while "+ /" has no
    // meaning in HTML and stays as it is.
    EXPECT_NE(html.find(R"(value="s&quot;1&#39;&lt;b&gt;&amp;amp;+ /")"), std::string::npos);
}

TEST_F(AuthorizationPage, DenyAnswersAccessDeniedAndAllowACodeForTheVerifier) {
    // The one page read here is pressed three times below, so a decision must not use the form up.
    auto shown = form(appParameters(clientId, awkwardState));

    auto denied = press(server.baseUrl(), shown, "deny");
    EXPECT_EQ(denied.status, 302);
    auto deniedAt = denied.header("Location").value_or("");
    EXPECT_TRUE(deniedAt.starts_with(std::string(appRedirectUri) + "?error=access_denied&state="))
        << deniedAt;
    // Comparing the whole map also shows that no other name, such as "code", comes with the
    // refusal.
    EXPECT_EQ(locationQuery(deniedAt),
              (std::map<std::string, std::string>{{"error", "access_denied"}, {"state", awkwardState}}));

    auto allowed = press(server.baseUrl(), shown, "allow");
    EXPECT_EQ(allowed.status, 302);
    auto allowedAt = allowed.header("Location").value_or("");
    EXPECT_TRUE(allowedAt.starts_with(std::string(appRedirectUri) + "?code=")) << allowedAt;
    auto query = locationQuery(allowedAt);
    EXPECT_EQ(query["state"], awkwardState);
    // The code is genuine, so the refusal can only come from the verifier, which doesn't hash to
    // the challenge sent with the page request.
    EXPECT_EQ(nlohmann::json::parse(exchange(query["code"], "wrong-verifier").body).value("error", ""),
              "invalid_grant");

    // Fetches a new code for the successful exchange, so the test doesn't depend on whether the
    // failed attempt spent the first one.
    auto again = locationQuery(press(server.baseUrl(), shown, "allow").header("Location").value_or(""));
    auto tokens = exchange(again["code"], pkceVerifier);
    ASSERT_EQ(tokens.status, 200) << tokens.body;
    auto accessToken = nlohmann::json::parse(tokens.body).at("access_token").get<std::string>();
    // Uses the token on the API, as a well-formed token response alone wouldn't prove that the
    // server accepts it.
    EXPECT_EQ(
        perform({.url = server.apiBase() + "sync/state", .headers = {"Authorization: Bearer " + accessToken}})
            .status,
        200);
}

TEST_F(AuthorizationPage, RefusesRequestsItCannotVouchFor) {
    // Each case changes one parameter of this valid request, so the outcome can be put down to
    // that parameter.
    const Parameters good = appParameters(clientId, "s1");
    // An unknown client or redirect URI must give a plain 400, because redirecting would send the
    // browser to a place nobody registered. Once both are accepted, other errors travel back in a
    // 302. In the loopback lookalike the part before "@" is user information and the real host
    // follows it, so comparing only the start of the URL would wrongly accept it.
    struct Case {
        const char* name;
        Parameters parameters;
        long status;
        const char* redirectError; // for a 302: the "error" of the redirect, "" for a code
    } cases[] = {
        {"other client", with(good, "client_id", "someone-else"), 400, nullptr},
        {"no client", with(good, "client_id", std::nullopt), 400, nullptr},
        {"no redirect URI", with(good, "redirect_uri", std::nullopt), 400, nullptr},
        {"unregistered redirect URI", with(good, "redirect_uri", "https://evil.example/cb"), 400, nullptr},
        {"loopback lookalike", with(good, "redirect_uri", "http://127.0.0.1:80@evil.example/cb"), 400,
         nullptr},
        {"https on loopback", with(good, "redirect_uri", "https://127.0.0.1:9/cb"), 400, nullptr},
        {"loopback listener", with(good, "redirect_uri", "http://127.0.0.1:5555/cb"), 302, ""},
        {"IPv6 loopback listener", with(good, "redirect_uri", "http://[::1]:5555/cb"), 302, ""},
        {"no challenge", with(good, "code_challenge", std::nullopt), 302, "invalid_request"},
        {"plain challenge", with(good, "code_challenge_method", "plain"), 302, "invalid_request"},
        {"token flow", with(good, "response_type", "token"), 302, "invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto shown = page(c.parameters);
        // Posts the same parameters without using the page's form, so the POST has to check them
        // by itself and can't rely on the earlier GET.
        auto answer = post(AuthorizationForm{.hiddenFields = c.parameters}.body("allow"));
        EXPECT_EQ(answer.status, c.status);
        // This branch has to come first: the 400 cases carry a null redirectError, which the next
        // condition dereferences.
        if (c.status == 400) {
            EXPECT_EQ(shown.status, 400);
            EXPECT_TRUE(shown.header("Content-Type").value_or("").starts_with("text/html"));
            EXPECT_FALSE(answer.header("Location").has_value());
        } else if (*c.redirectError != '\0') {
            EXPECT_EQ(shown.status, 302);
            EXPECT_EQ(locationQuery(answer.header("Location").value_or(""))["error"], c.redirectError);
        } else {
            // For a valid request the GET only shows the form; the code comes with the POST.
            EXPECT_EQ(shown.status, 200);
            EXPECT_TRUE(locationQuery(answer.header("Location").value_or("")).contains("code"));
        }
    }

    // The parameters here are valid, so the decision, the repetition or the content type must
    // cause the 400. "maybe" is neither of the two button values, and the second case sends state
    // as both "s1" and "s2".
    struct PostCase {
        const char* name;
        std::string body;
        const char* contentType;
    } posts[] = {
        {"no decision", AuthorizationForm{.hiddenFields = good}.body("maybe"),
         "application/x-www-form-urlencoded"},
        {"repeated parameter", AuthorizationForm{.hiddenFields = good}.body("allow") + "&state=s2",
         "application/x-www-form-urlencoded"},
        {"JSON body", R"({"decision":"allow"})", "application/json"},
    };
    for (const auto& c : posts) {
        SCOPED_TRACE(c.name);
        auto answer = post(c.body, c.contentType);
        EXPECT_EQ(answer.status, 400);
        EXPECT_FALSE(answer.header("Location").has_value());
    }
}

// Uses TEST and its own server because the fixture would switch the page on. The GET then answers
// with a code directly, and the POST that the page would accept is turned down with 405.
TEST(AuthorizationPageOff, TheEndpointApprovesAtOnceAndTakesNoPost) {
    testserver::TestServer server;
    auto answer = perform({.url = authorizationUrl(server.baseUrl(), appParameters(clientId, "s1"))});
    EXPECT_EQ(answer.status, 302);
    EXPECT_TRUE(locationQuery(answer.header("Location").value_or("")).contains("code"));
    auto posted =
        perform({.method = "POST",
                 .url = server.baseUrl() + testserver::OAuthServer::authorizationPath,
                 .headers = {"Content-Type: application/x-www-form-urlencoded"},
                 .body = AuthorizationForm{.hiddenFields = appParameters(clientId, "s1")}.body("allow")});
    EXPECT_EQ(posted.status, 405);
    EXPECT_FALSE(posted.header("Location").has_value());
}

TEST(LoopbackPeer, OnlyLoopbackAddressesCount) {
    struct Case {
        const char* address;
        bool loopback;
    } cases[] = {
        {"127.0.0.1", true},  {"127.200.3.4", true}, {"::1", true},           {"::ffff:127.0.0.1", true},
        {"128.0.0.1", false}, {"10.0.0.1", false},   {"192.168.1.20", false}, {"::ffff:10.0.0.1", false},
        {"::2", false},       {"0.0.0.0", false},    {"localhost", false},    {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(testserver::isLoopbackAddress(c.address), c.loopback);
    }
}

} // namespace
