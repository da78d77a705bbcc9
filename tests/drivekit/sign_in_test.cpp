/*
 * Runs the OAuth sign-in and the token refresh against a local test server and checks both what is
 * sent and how answers are read. The fixture holds the server, an HTTP session, a fake clock and
 * the sign-in under test; discovery() supplies the endpoints from the server's current document.
 * One authenticator really fetches the authorization page, the other makes up the callback from
 * the state it was shown. Tests that need only the token endpoint call refresh, which involves no
 * authenticator. The server's recorded requests then show what reached it.
 */
#include "drivekit/decoding_error.h"
#include "drivekit/pkce.h"
#include "drivekit/sign_in.h"
#include "drivekit/sign_in_error.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <functional>
#include <gtest/gtest.h>

using drivekit::DiscoveryDocument;
using drivekit::SignInError;
using drivekit::TokenSet;
using platform::foundation::FakeClock;
using platform::foundation::Instant;
using platform::foundation::Url;
using platform::foundation::UrlRequest;
using platform::foundation::UrlSession;
using namespace std::chrono_literals;

namespace {

// Shows the authorization page by fetching it over HTTP, as a browser would, and answers where the
// server's redirect pointed.
class BrowserAuthenticator : public drivekit::WebAuthenticator {
public:
    // Keeps a reference to the session, which must outlive the authenticator.
    BrowserAuthenticator(UrlSession& http, std::string redirect)
        : http_(http), redirect_(std::move(redirect)) {}

    std::string redirectUri() override { return redirect_; }
    std::string authenticate(const Url& url, const std::optional<std::string>& callbackScheme) override {
        shown.push_back(url);
        schemes.push_back(callbackScheme);
        auto result = http_.data(UrlRequest(url));
        auto location = result.response.headers.value("Location");
        // A redirect that the session hands back unfollowed, such as a 302 to the app's own
        // scheme, is answered by its Location text.
        if (result.response.status / 100 == 3 && location) {
            return *location;
        }
        // Without such a redirect, the callback is the address the response came from.
        return result.response.url.absoluteString();
    }

    // One entry for each call in both lists, so the same index in shown and schemes belongs to the
    // same call.
    std::vector<Url> shown;
    std::vector<std::optional<std::string>> schemes;

private:
    UrlSession& http_;
    std::string redirect_;
};

// Answers a callback made from the state of the authorization URL it was shown.
class ScriptedAuthenticator : public drivekit::WebAuthenticator {
public:
    explicit ScriptedAuthenticator(std::function<std::string(const std::string& state)> callback)
        : callback_(std::move(callback)) {}

    std::string redirectUri() override { return drivekit::SignIn::appRedirectUri; }
    std::string authenticate(const Url& url, const std::optional<std::string>&) override {
        // Counted before the callback runs, so a test can tell a refusal ahead of the browser (0)
        // from a failure after it (1).
        ++shown;
        for (const auto& item : url.queryItems()) {
            if (item.name == "state") {
                return callback_(item.value);
            }
        }
        // A URL without a state item still gets its callback, made with an empty state.
        return callback_("");
    }

    int shown = 0;

private:
    std::function<std::string(const std::string&)> callback_;
};

// Answers the SignInError that run throws, or nothing when it succeeds. Exceptions of other types
// pass through and fail the test.
std::optional<SignInError> signInError(auto run) {
    try {
        run();
    } catch (const SignInError& error) {
        return error;
    }
    return std::nullopt;
}

// Reads a form body by placing it as the query of a made-up URL, so the URL parser does the
// splitting and percent-decoding. Of a repeated name, emplace keeps the first value.
std::map<std::string, std::string> formOf(const std::string& body) {
    std::map<std::string, std::string> form;
    for (const auto& item : Url::parse("http://form.example/?" + body)->queryItems()) {
        form.emplace(item.name, item.value);
    }
    return form;
}

// Keeps the order and any repeated names, both of which the map from formOf loses.
std::vector<std::string> namesInOrder(const std::string& encoded) {
    std::vector<std::string> names;
    for (const auto& item : Url::parse("http://form.example/?" + encoded)->queryItems()) {
        names.push_back(item.name);
    }
    return names;
}

// The fixture takes the name SignIn, so the class under test is written as drivekit::SignIn in the
// tests.
class SignIn : public ::testing::Test {
protected:
    // Decodes the document anew on each call, so an edit on the server shows from the next call
    // on. The answer is a copy that a test may change without touching the server.
    DiscoveryDocument discovery() { return DiscoveryDocument::decode(server.discovery().document()->dump()); }
    std::vector<testserver::RecordedRequest> tokenRequests() const {
        return server.requests("POST", testserver::OAuthServer::tokenPath);
    }

    testserver::TestServer server;
    UrlSession http;
    // No test moves this clock, so expiry times can be compared exactly.
    FakeClock clock{Instant(1'700'000'000s)};
    // Declared last because members are built in order: the session and the clock exist before the
    // sign-in that uses them.
    drivekit::SignIn signIn{http, [this] { return clock.now(); }};
};

} // namespace

TEST_F(SignIn, RunsTheBrowserFlowAndExchangesTheCode) {
    BrowserAuthenticator browser(http, drivekit::SignIn::appRedirectUri);
    auto tokens = signIn.signIn(discovery(), browser);

    // Stops the test here if no page was shown, since the next line reads the first entry.
    ASSERT_EQ(browser.shown.size(), 1u);
    EXPECT_EQ(browser.schemes[0], "ormvale-drive");
    EXPECT_EQ(tokens.expiresAt, clock.now() + 3600s);
    EXPECT_TRUE(tokens.accessToken.starts_with("at-"));
    EXPECT_TRUE(tokens.refreshToken.starts_with("rt-"));

    auto authorization = server.requests("GET", testserver::OAuthServer::authorizationPath);
    ASSERT_EQ(authorization.size(), 1u);
    // The order is part of the expectation, not only the set of names.
    EXPECT_EQ(namesInOrder(authorization[0].query),
              (std::vector<std::string>{"response_type", "client_id", "redirect_uri", "scope", "state",
                                        "code_challenge", "code_challenge_method"}));
    auto state = authorization[0].queryValue("state").value_or("");
    auto challenge = authorization[0].queryValue("code_challenge").value_or("");
    // 22 letters are the base64url form of 16 bytes.
    EXPECT_EQ(state.size(), 22u);
    EXPECT_EQ(authorization[0].queryValue("redirect_uri"), "ormvale-drive:/oauth/callback");
    EXPECT_EQ(authorization[0].queryValue("scope"), "drive");
    EXPECT_EQ(authorization[0].queryValue("code_challenge_method"), "S256");

    auto requests = tokenRequests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].header("Content-Type"), "application/x-www-form-urlencoded");
    EXPECT_EQ(requests[0].header("Accept"), "application/json");
    // The client names itself by client_id in the form and sends no credentials in a header.
    EXPECT_EQ(requests[0].header("Authorization"), std::nullopt);
    EXPECT_EQ(namesInOrder(requests[0].body),
              (std::vector<std::string>{"client_id", "code", "code_verifier", "grant_type", "redirect_uri"}));
    auto form = formOf(requests[0].body);
    EXPECT_EQ(form["grant_type"], "authorization_code");
    EXPECT_EQ(form["client_id"], testserver::DiscoveryConfig::clientId);
    EXPECT_EQ(form["code_verifier"].size(), 43u);
    // Derives the challenge again from the verifier in the token request. It must equal the one
    // sent with the authorization request, or the two requests would not belong to one key pair.
    EXPECT_EQ(drivekit::PKCE(form["code_verifier"]).challenge, challenge);
    // Looks at the raw body, because formOf would decode the escapes: ":" must travel as %3A and
    // "/" as %2F.
    EXPECT_NE(requests[0].body.find("redirect_uri=ormvale-drive%3A%2Foauth%2Fcallback"), std::string::npos);
}

TEST_F(SignIn, IssuedAccessTokensAndOnlyThoseOpenTheSyncApi) {
    BrowserAuthenticator browser(http, drivekit::SignIn::appRedirectUri);
    auto tokens = signIn.signIn(discovery(), browser);
    // Asks the sync API for its state with the given bearer token and answers the bare HTTP
    // status.
    auto statusWith = [&](const std::string& token) {
        UrlRequest request(*Url::parse(server.apiBase() + "sync/state"));
        request.headers.set("Authorization", "Bearer " + token);
        return http.data(request).response.status;
    };
    // Whatever else the API answers, only a 401 would mean that the token was refused.
    EXPECT_NE(statusWith(tokens.accessToken), 401);
    // A refresh token is a real token of the same sign-in, yet it must not work as an access
    // token.
    EXPECT_EQ(statusWith(tokens.refreshToken), 401);
    EXPECT_EQ(statusWith("at-made-up"), 401);
}

TEST_F(SignIn, AnHttpRedirectUriEndsOnThatAddress) {
    BrowserAuthenticator browser(http, server.baseUrl() + "/oauth/done");
    auto answer = signIn.signIn(discovery(), browser);
    ASSERT_EQ(browser.schemes.size(), 1u);
    // An http redirect has no scheme of the app's own to wait for, so none is passed on.
    EXPECT_EQ(browser.schemes[0], std::nullopt);
    // The token request must repeat the redirect address that the authenticator named, not the
    // app's default one.
    EXPECT_EQ(formOf(tokenRequests().at(0).body)["redirect_uri"], server.baseUrl() + "/oauth/done");
    EXPECT_FALSE(answer.accessToken.empty());
}

TEST_F(SignIn, ReplacesAQueryTheEndpointCarried) {
    // The edit comes before discovery() is called, which is what brings the new endpoint into the
    // document.
    server.discovery().edit([&](nlohmann::json& document) {
        document["authorization_endpoint"] = server.baseUrl() + "/oauth/authorize?prompt=login&scope=all";
    });
    BrowserAuthenticator browser(http, drivekit::SignIn::appRedirectUri);
    signIn.signIn(discovery(), browser);
    auto query = browser.shown.at(0).queryItems();
    // Seven items are the sign-in's own. Had they been added to the endpoint's prompt and scope,
    // there would be nine.
    ASSERT_EQ(query.size(), 7u);
    EXPECT_EQ(query[0].name, "response_type");
    EXPECT_EQ(query[3].name, "scope");
    // The endpoint's "all" is gone, not merely placed behind the sign-in's own scope.
    EXPECT_EQ(query[3].value, "drive");
}

// The state is judged first: an error that arrives without the right state counts as a mismatch,
// and its code is not reported. A missing description falls back to the error code, while an empty
// one stays empty.
TEST_F(SignIn, AuthorizationAnswersThatFailTheSignIn) {
    using State = testserver::AuthorizationAnswer::State;
    struct Case {
        const char* name;
        testserver::AuthorizationAnswer answer;
        SignInError expected;
    } cases[] = {
        {"other state", {.state = State::other}, SignInError::stateMismatch()},
        {"no state", {.state = State::leftOut}, SignInError::stateMismatch()},
        {"error without state",
         {.error = "access_denied", .state = State::leftOut},
         SignInError::stateMismatch()},
        {"error", {.error = "access_denied"}, SignInError("access_denied", "access_denied")},
        {"error with description",
         {.error = "access_denied", .errorDescription = "The user said no."},
         SignInError("access_denied", "The user said no.")},
        {"empty description",
         {.error = "server_error", .errorDescription = ""},
         SignInError("server_error", "")},
        {"no code", {.withCode = false}, SignInError::noCode()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the browser runs, since the server gives this answer when the authorization
        // page is fetched.
        server.oauth().setAuthorizationAnswer(c.answer);
        BrowserAuthenticator browser(http, drivekit::SignIn::appRedirectUri);
        EXPECT_EQ(signInError([&] { signIn.signIn(discovery(), browser); }), c.expected);
    }
    // Covers all the cases above: none of them may go on to exchange a code.
    EXPECT_TRUE(tokenRequests().empty());
    EXPECT_EQ(SignInError::noCode().message, "The sign-in answered without a code.");
    EXPECT_EQ(SignInError::stateMismatch().message, "The answer did not belong to this sign-in.");
}

// An error wins over a code in the same callback, and of repeated items the first counts. An item
// named code without a value still counts as present, so that case ends in invalid_request instead
// of noCode. A state in the fragment is not read, and a text that is no URL is a mismatch.
TEST_F(SignIn, CallbacksAreReadByTheirFirstItems) {
    struct Case {
        const char* name;
        std::function<std::string(const std::string&)> callback;
        SignInError expected;
    } cases[] = {
        {"error before code",
         [](auto& s) { return "ormvale-drive:/oauth/callback?code=c&state=" + s + "&error=e"; },
         SignInError("e", "e")},
        {"first state wins",
         [](auto& s) { return "ormvale-drive:/oauth/callback?state=" + s + "&state=x&error=e"; },
         SignInError("e", "e")},
        {"first state is other",
         [](auto& s) { return "ormvale-drive:/oauth/callback?state=x&state=" + s + "&error=e"; },
         SignInError::stateMismatch()},
        {"first error wins",
         [](auto& s) { return "ormvale-drive:/oauth/callback?state=" + s + "&error=one&error=two"; },
         SignInError("one", "one")},
        {"percent-encoded",
         [](auto& s) {
             // Decoding must follow the split into items: %26 becomes the "&" in "c&d" and does
             // not end the description.
             return "ormvale-drive:/oauth/callback?state=" + s + "&error=a%20b&error_description=c%26d";
         },
         SignInError("a b", "c&d")},
        {"state in the fragment", [](auto& s) { return "ormvale-drive:/oauth/callback?code=c#state=" + s; },
         SignInError::stateMismatch()},
        {"no query", [](auto&) { return std::string("ormvale-drive:/oauth/callback"); },
         SignInError::stateMismatch()},
        {"not a URL", [](auto&) { return std::string(); }, SignInError::stateMismatch()},
        {"state alone", [](auto& s) { return "ormvale-drive:/oauth/callback?state=" + s + "&code"; },
         SignInError("invalid_request", "The parameter code is missing.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedAuthenticator authenticator(c.callback);
        EXPECT_EQ(signInError([&] { signIn.signIn(discovery(), authenticator); }), c.expected);
    }
}

// A switched-off drive and a missing client id are both refused up front. An empty client id
// counts as present and goes on to the browser.
TEST_F(SignIn, DisabledDriveIsRefusedBeforeTheBrowser) {
    auto disabled = discovery();
    disabled.enabled = false;
    auto noClient = discovery();
    noClient.clientId.reset();
    for (const auto& document : {disabled, noClient}) {
        // If the browser were reached, this empty callback would end in stateMismatch, so
        // driveDisabled can only come from the earlier check.
        ScriptedAuthenticator authenticator([](auto&) { return std::string(); });
        EXPECT_EQ(signInError([&] { signIn.signIn(document, authenticator); }), SignInError::driveDisabled());
        EXPECT_EQ(authenticator.shown, 0);
    }
    auto emptyClient = discovery();
    emptyClient.clientId = "";
    ScriptedAuthenticator authenticator([](auto&) { return std::string(); });
    EXPECT_EQ(signInError([&] { signIn.signIn(emptyClient, authenticator); }), SignInError::stateMismatch());
    // The page was shown once, so the mismatch comes from the empty callback and not from a check
    // on the client id.
    EXPECT_EQ(authenticator.shown, 1);
}

TEST_F(SignIn, OnlyWebAddressesReachTheBrowser) {
    auto document = discovery();
    // Changes only the decoded copy; the address is never contacted, as the scheme alone decides.
    document.authorizationEndpoint = *Url::parse("ftp://erp.example.com/authorize");
    ScriptedAuthenticator authenticator([](auto&) { return std::string(); });
    auto error = signInError([&] { signIn.signIn(document, authenticator); });
    // Must hold before error is dereferenced below.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->code, "invalid_authorization_endpoint");
    EXPECT_EQ(authenticator.shown, 0);
}

TEST_F(SignIn, FailuresOfTheAuthenticatorPassUnchanged) {
    // Unrelated to SignInError, so the test would notice if the sign-in caught it and threw an
    // error of its own.
    struct Cancelled : std::exception {};
    struct Throwing : drivekit::WebAuthenticator {
        std::string redirectUri() override { return drivekit::SignIn::appRedirectUri; }
        std::string authenticate(const Url&, const std::optional<std::string>&) override {
            throw Cancelled();
        }
    } authenticator;
    EXPECT_THROW(signIn.signIn(discovery(), authenticator), Cancelled);
}

// A textual error field becomes the code, and its description the message; without a description
// the message names the status. When the body gives no usable error, the code is token_failed and
// a description beside it is ignored. Success means exactly 200: even a 201 with complete tokens
// is refused.
TEST_F(SignIn, TokenEndpointRefusals) {
    struct Case {
        const char* name;
        testserver::ScriptedAnswer answer;
        SignInError expected;
    } cases[] = {
        {"OAuth error without description",
         {400, R"({"error":"invalid_grant"})"},
         SignInError("invalid_grant", "The token request answered 400.")},
        {"OAuth error with description",
         {401, R"({"error":"invalid_client","error_description":"Who?"})"},
         SignInError("invalid_client", "Who?")},
        {"HTML",
         {500, "<html>down</html>", {{"Content-Type", "text/html"}}},
         SignInError("token_failed", "The token request answered 500.")},
        {"mistyped error",
         {400, R"({"error":7,"error_description":"x"})"},
         SignInError("token_failed", "The token request answered 400.")},
        {"created is no success",
         {201, R"({"access_token":"a","refresh_token":"r","expires_in":60})"},
         SignInError("token_failed", "The token request answered 201.")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.script("POST", testserver::OAuthServer::tokenPath, {c.answer});
        EXPECT_EQ(signInError([&] { signIn.refresh(discovery(), "rt-any"); }), c.expected);
    }
}

// The bodies come with status 200 but cannot be read as tokens: a field is missing, the expiry is
// text, or the body is not JSON. Error messages may end up in logs, so they must not carry token
// text.
TEST_F(SignIn, UnreadableTokenAnswersNeverQuoteTheBody) {
    const char* bodies[] = {
        R"({"access_token":"at-secret","expires_in":3600})",
        R"({"access_token":"at-secret","refresh_token":"rt-secret","expires_in":"3600"})",
        R"({"access_token":"at-secret","refresh_token":"rt-secret"})",
        R"(at-secret rt-secret)",
    };
    for (const char* body : bodies) {
        SCOPED_TRACE(body);
        server.script("POST", testserver::OAuthServer::tokenPath, {{200, body}});
        try {
            signIn.refresh(discovery(), "rt-any");
            // Reached only if the broken body was accepted.
            ADD_FAILURE() << "read";
        } catch (const drivekit::DecodingError& error) {
            // Each body above has "secret" in its token texts, so one search finds a leak of any
            // of them.
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
}

// Each refresh answers a new refresh token and uses up the old one, so a caller has to store the
// new one.
TEST_F(SignIn, RefreshRotatesTheRefreshToken) {
    // The server issues this pair directly, without a browser flow.
    auto issued = server.oauth().issue();
    auto renewed = signIn.refresh(discovery(), issued.refreshToken);
    EXPECT_NE(renewed.refreshToken, issued.refreshToken);
    EXPECT_EQ(renewed.expiresAt, clock.now() + 3600s);
    // Taken before the later refreshes, though at(0) would still be the first request.
    auto request = tokenRequests().at(0);
    EXPECT_EQ(namesInOrder(request.body),
              (std::vector<std::string>{"client_id", "grant_type", "refresh_token"}));
    EXPECT_EQ(formOf(request.body)["refresh_token"], issued.refreshToken);

    // The first refresh has already spent this token.
    EXPECT_EQ(signInError([&] { signIn.refresh(discovery(), issued.refreshToken); })->code, "invalid_grant");
    // The renewed token was still unused, so its refusal comes from the revocation and not from
    // rotation.
    server.oauth().revokeRefreshToken(renewed.refreshToken);
    EXPECT_EQ(signInError([&] { signIn.refresh(discovery(), renewed.refreshToken); })->code, "invalid_grant");
}

// Unlike signIn, refresh does not check whether the drive is enabled or a client id is present.
TEST_F(SignIn, RefreshWithoutClientIdSendsItEmpty) {
    auto document = discovery();
    document.clientId.reset();
    document.enabled = false;
    // Whether the server accepts the token is beside the point; signInError keeps a refusal from
    // ending the test.
    signInError([&] { signIn.refresh(document, "rt-x y+z"); });
    auto body = tokenRequests().at(0).body;
    // A space is sent as %20 and not as "+", and a real "+" as %2B, so the two stay apart after
    // decoding.
    EXPECT_EQ(body, "client_id=&grant_type=refresh_token&refresh_token=rt-x%20y%2Bz");
}

// Zero and negative lifetimes are kept as they are: -5 gives an expiry five seconds before now,
// not an error.
TEST_F(SignIn, ExpiryFollowsExpiresIn) {
    struct Case {
        std::int64_t expiresIn;
        std::chrono::seconds expected;
    } cases[] = {{3600, 3600s}, {0, 0s}, {-5, -5s}, {86400 * 365, 86400s * 365}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        server.oauth().setExpiresIn(c.expiresIn);
        EXPECT_EQ(signIn.refresh(discovery(), server.oauth().issue().refreshToken).expiresAt,
                  clock.now() + c.expected);
    }
    // However far the server sets the expiry, what the sign-in answers is kept and loads again.
    for (std::int64_t farOff : {std::int64_t(7'500'000'000), std::numeric_limits<std::int64_t>::max()}) {
        SCOPED_TRACE(farOff);
        server.oauth().setExpiresIn(farOff);
        auto far = signIn.refresh(discovery(), server.oauth().issue().refreshToken);
        // Both lifetimes end at the latest expiry. The first would give 1,700,000,000 +
        // 7,500,000,000 = 9,200,000,000 seconds; adding the clock's time to the second would
        // overflow 64 bits.
        EXPECT_EQ(far.expiresAt, drivekit::TokenSet::latestExpiry);
        // An expiry that had wrapped around into the past would ask for a refresh at once.
        EXPECT_FALSE(far.needsRefresh(clock.now()));
        EXPECT_EQ(drivekit::TokenSet::decode(far.encode()), far);
    }
}

TEST_F(SignIn, TransportFailuresPassUnchanged) {
    // Two drops are queued, so a second attempt would fail in the same way.
    server.script("POST", testserver::OAuthServer::tokenPath,
                  {{.dropConnection = true}, {.dropConnection = true}});
    EXPECT_THROW(signIn.refresh(discovery(), "rt-any"), platform::foundation::UrlError);
}

// A scheme that begins with lowercase "http" gives none, which takes in "httpx" as well. The
// comparison minds case, so "HTTP" is answered as a scheme, and a text without a colon is answered
// whole.
TEST_F(SignIn, CallbackSchemeFromTheRedirectUri) {
    struct Case {
        const char* redirectUri;
        std::optional<std::string> expected;
    } cases[] = {
        {"ormvale-drive:/oauth/callback", "ormvale-drive"},
        {"http://127.0.0.1:8000/callback", std::nullopt},
        {"https://erp.example.com/callback", std::nullopt},
        {"httpx:/callback", std::nullopt},
        {"callback", "callback"},
        {"HTTP://example.com/", "HTTP"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.redirectUri);
        EXPECT_EQ(drivekit::SignIn::callbackScheme(c.redirectUri), c.expected);
    }
}
