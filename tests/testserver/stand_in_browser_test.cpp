#include "platform/appkit/child_process.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/scoped_environment.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::foundation::QueryItem;
using platform::foundation::Url;
using testserver::ScriptedAnswer;
using testserver::TestServer;
using Calls = std::vector<FakePrograms::Call>;

constexpr const char* callback = "ormvale-drive:/oauth/callback";

class StandInBrowser : public ::testing::Test {
protected:
    StandInBrowser() {
        programs.add("xdg-open");
        environment.set("ORMVALE_BROWSER_RECORD", recordFile().string());
    }
    ~StandInBrowser() override { fs::remove_all(root); }

    fs::path recordFile() const { return root / "opened.txt"; }
    // One address per line; only text closed by a newline counts, so "a\nb\n" gives a and b, and a
    // missing file gives an empty list.
    std::vector<std::string> recorded() const {
        std::vector<std::string> lines;
        auto text = files::readFileIfExists(recordFile()).value_or("");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    static bool open(const std::string& url) { return platform::appkit::runProgram({STAND_IN_BROWSER, url}); }

    // Encoding happens here, so callers pass the state in plain form. The codes are not exchanged
    // for tokens in these tests, so no verifier matching the challenge is needed.
    std::string authorizationUrl(const std::string& state) const {
        return server.baseUrl() + testserver::OAuthServer::authorizationPath + "?" +
               platform::foundation::percent::encodeQuery(
                   {{"response_type", "code"},
                    {"client_id", testserver::DiscoveryConfig::clientId},
                    {"redirect_uri", callback},
                    {"state", state},
                    {"code_challenge", "challenge"},
                    {"code_challenge_method", "S256"}});
    }

    fs::path root = files::makeTemporaryDirectory("stand-in-browser");
    ScopedEnvironment environment;
    FakePrograms programs;
    TestServer server;
};

TEST_F(StandInBrowser, FollowsTheAuthorizationRedirectAndHandsTheCallbackToTheDesktop) {
    // The slash and the plus sign need encoding, so they show whether the state survives the trip:
    // st/ate+1 has to come back as st%2Fate%2B1.
    auto url = authorizationUrl("st/ate+1");
    ASSERT_TRUE(open(url));
    auto calls = programs.calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    auto& handed = calls[0][0];
    EXPECT_TRUE(handed.starts_with(std::string(callback) + "?code=")) << handed;
    EXPECT_TRUE(handed.ends_with("&state=st%2Fate%2B1")) << handed;
    // The record holds the address as it was opened, not the redirect target.
    EXPECT_EQ(recorded(), std::vector<std::string>{url});
}

TEST_F(StandInBrowser, AllowsTheSignInOnTheDemoSystemsAuthorizationPage) {
    // From here the server answers the authorization request with a page instead of a redirect;
    // the single POST checked at the end shows that its form was sent.
    server.oauth().showAuthorizationPage({"Demo", {callback}});
    auto url = authorizationUrl("s-42");
    ASSERT_TRUE(open(url));
    auto calls = programs.calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    ASSERT_EQ(calls[0].size(), 1u);
    EXPECT_TRUE(calls[0][0].starts_with(std::string(callback) + "?code=")) << calls[0][0];
    EXPECT_TRUE(calls[0][0].ends_with("&state=s-42")) << calls[0][0];
    EXPECT_EQ(server.requests("POST", testserver::OAuthServer::authorizationPath).size(), 1u);
}

TEST_F(StandInBrowser, FollowsRedirectsToOtherOriginsThemselves) {
    // A second server on its own port is a different origin. The browser must fetch the redirect
    // target itself, so only the final callback reaches xdg-open.
    TestServer portal;
    portal.script("GET", "/login", {ScriptedAnswer{302, "", {{"Location", authorizationUrl("s1")}}}});
    ASSERT_TRUE(open(portal.baseUrl() + "/login"));
    auto calls = programs.calls("xdg-open");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_TRUE(calls[0][0].ends_with("&state=s1"));
    EXPECT_EQ(server.requests("GET", testserver::OAuthServer::authorizationPath).size(), 1u);
}

TEST_F(StandInBrowser, PressesAllowOnAnAuthorizationPageAndFollowsTheAnswer) {
    // The relative action resolves against /consent/page to /consent/decision. The hidden state is
    // HTML-escaped: its value is "s 1&2", which has to be sent as s%201%262.
    const std::string page = R"(<html><body><p>Ormvale Drive wants to reach Demo.</p>
        <form method="post" action="decision">
          <input type="hidden" name="client_id" value="ormvale-drive">
          <input type="hidden" name="state" value="s 1&amp;2">
          <input type="hidden" name="redirect_uri" value="ormvale-drive:/oauth/callback">
          <button type="submit" name="decision" value="allow">Allow</button>
          <button type="submit" name="decision" value="deny">Deny</button>
        </form></body></html>)";
    const std::string location = std::string(callback) + "?code=c%201&state=s%201%262";
    server.script("GET", "/consent/page",
                  {ScriptedAnswer{200, page, {{"Content-Type", "text/html; charset=utf-8"}}}});
    server.script("POST", "/consent/decision", {ScriptedAnswer{302, "", {{"Location", location}}}});

    ASSERT_TRUE(open(server.baseUrl() + "/consent/page?x=1"));
    auto posts = server.requests("POST", "/consent/decision");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0].header("Content-Type"), "application/x-www-form-urlencoded");
    // Hidden fields come in document order, followed by the pressed button alone; the deny button
    // adds nothing.
    EXPECT_EQ(posts[0].body,
              "client_id=ormvale-drive&state=s%201%262&redirect_uri=ormvale-drive%3A%2Foauth%2Fcallback"
              "&decision=allow");
    EXPECT_EQ(programs.calls("xdg-open"), (Calls{{location}}));
}

TEST_F(StandInBrowser, WhatNeedsAPersonEndsWithAMessageAndNoCallback) {
    server.script("GET", "/deny-only",
                  {ScriptedAnswer{200,
                                  "<form method=post action=/d><button name=decision "
                                  "value=deny>Deny</button></form>",
                                  {{"Content-Type", "text/html"}}}});
    // Without a method attribute a form is sent with GET, so this Allow button must not be
    // pressed.
    server.script("GET", "/get-form",
                  {ScriptedAnswer{200,
                                  "<form action=/d><button name=decision "
                                  "value=allow>Allow</button></form>",
                                  {{"Content-Type", "text/html"}}}});
    // Similar markup, but served as plain text it is not a page to act on.
    server.script("GET", "/plain",
                  {ScriptedAnswer{200,
                                  "<form method=post><button name=decision value=allow>",
                                  {{"Content-Type", "text/plain"}}}});
    server.script("GET", "/to-file", {ScriptedAnswer{302, "", {{"Location", "file:///etc/passwd"}}}});
    // A standing answer, since a queued one would be used up and end the loop after one round.
    server.scriptAlways(
        "GET", "/loop",
        ScriptedAnswer{
            302, "", {{"Location", "http://localhost:" + std::to_string(server.port()) + "/loop"}}});
    const std::string pages[] = {
        "ftp://127.0.0.1/x",
        "not a url",
        server.baseUrl() + "/missing",
        server.baseUrl() + "/deny-only",
        server.baseUrl() + "/get-form",
        server.baseUrl() + "/plain",
        server.baseUrl() + "/to-file",
        server.baseUrl() + "/loop",
        "http://127.0.0.1:1/unreachable",
    };
    for (const auto& page : pages) {
        SCOPED_TRACE(page);
        EXPECT_FALSE(open(page));
    }
    EXPECT_TRUE(programs.calls("xdg-open").empty());
    // Even an address that is no URL is recorded, in the order of opening and whatever the
    // outcome.
    EXPECT_EQ(recorded(), std::vector<std::string>(std::begin(pages), std::end(pages)));
}

TEST_F(StandInBrowser, MakesItselfTheDefaultBrowserOfTheUsersDesktop) {
    // Both directories lie under the temporary root, so the entry and the defaults are looked for
    // there and not in the real user's settings.
    environment.set("XDG_DATA_HOME", (root / "data").string());
    environment.set("XDG_CONFIG_HOME", (root / "config").string());
    // A desktop name can bring in desktop-specific lists; without it the check can rely on
    // mimeapps.list.
    environment.unset("XDG_CURRENT_DESKTOP");
    ASSERT_TRUE(platform::appkit::runProgram({STAND_IN_BROWSER, "--make-default"}));
    auto entry = files::readFile(root / "data" / "applications" / "ormvale-stand-in-browser.desktop");
    // The entry must name the resolved path of the program; %u is where the desktop inserts the
    // address.
    EXPECT_NE(entry.find("Exec=" + fs::canonical(STAND_IN_BROWSER).string() + " %u\n"), std::string::npos)
        << entry;
    auto defaults = files::readFile(root / "config" / "mimeapps.list");
    for (const char* type : {"x-scheme-handler/http", "x-scheme-handler/https", "text/html"}) {
        SCOPED_TRACE(type);
        EXPECT_NE(defaults.find(std::string(type) + "=ormvale-stand-in-browser.desktop"), std::string::npos)
            << defaults;
    }
}

} // namespace
