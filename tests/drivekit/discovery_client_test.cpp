/*
 * Checks how the discovery client gets from a system's address to its discovery document, using
 * local HTTP servers. fetch() asks the system for the well-known path first; without a usable
 * document there it reads config.js, takes an API address from it and asks that address for the
 * same well-known path. The fixture runs one server for each role, and their request logs show
 * which steps ran and in what order. Unusable answers end in a DriveAPIError, failed connections
 * in a UrlError. The last tests call apiBaseFromConfigText() and usableFor() directly, without any
 * request.
 */
#include "drivekit/discovery_client.h"
#include "drivekit/drive_api_error.h"
#include "parsed_url.h"
#include "testserver/discovery_config.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

using drivekit::DiscoveryDocument;
using drivekit::DriveAPIError;
using platform::foundation::Url;
using platform::foundation::UrlSession;
using testserver::DiscoveryConfig;

namespace {

// A loopback port that nothing listens on.
int closedPort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed port makes bind() choose a free one, and getsockname() then reports which it was.
    // As listen() is never called and the socket is closed before returning, a connection to the
    // port is refused.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace

class DiscoveryClient : public ::testing::Test {
protected:
    Url systemUrl() const { return parsedUrl(system.baseUrl() + "/"); }
    // Keeps the order of arrival. Tests compare the whole list, so an additional request fails
    // them as much as a missing one.
    std::vector<std::string> pathsAsked(const testserver::TestServer& server) const {
        std::vector<std::string> paths;
        for (const auto& request : server.requests()) {
            paths.push_back(request.path);
        }
        return paths;
    }
    // Only DriveAPIError is caught. A UrlError leaves this helper and fails the test, which keeps
    // transport failures apart from unusable answers.
    void expectDiscoveryFailed(const Url& at) {
        try {
            client.fetch(at);
            ADD_FAILURE() << "a document was found";
        } catch (const DriveAPIError& error) {
            EXPECT_EQ(error.status, 0);
            EXPECT_EQ(error.code, "discovery_failed");
            EXPECT_EQ(error.message, "No Ormvale system answered at this address.");
        }
    }

    testserver::TestServer system;
    testserver::TestServer api;
    // Has to be declared before the client, which is constructed from it.
    UrlSession http;
    drivekit::DiscoveryClient client{http};
};

TEST_F(DiscoveryClient, ReadsTheWellKnownDocument) {
    auto document = client.fetch(systemUrl());
    EXPECT_EQ(document, DiscoveryDocument::decode(system.discovery().document()->dump()));
    EXPECT_EQ(document.apiBase, parsedUrl(system.apiBase()));
    EXPECT_EQ(pathsAsked(system), std::vector<std::string>{DiscoveryConfig::wellKnownPath});
    // Discovery has to work without credentials, so no authorization header may be sent.
    EXPECT_EQ(system.requests().at(0).header("Authorization"), std::nullopt);
}

TEST_F(DiscoveryClient, FallsBackToTheAddressInConfigJs) {
    struct Case {
        const char* name;
        std::optional<nlohmann::json> wellKnown;
    } cases[] = {
        {"no document", std::nullopt},
        {"document lacking a member", nlohmann::json{{"enabled", true}}},
        {"mistyped document",
         [] {
             // Starts from a complete document and spoils one member, so the text in place of a
             // boolean is the only reason to reject it.
             auto document = DiscoveryConfig::defaultDocument("http://127.0.0.1:1");
             document["enabled"] = "yes";
             return document;
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The servers live through all cases, so the log is cleared to count only this round's
        // requests.
        system.clearRequests();
        system.discovery().setDocument(c.wellKnown);
        // The script gives an address with the path "/app/", yet the request below arrives at the
        // well-known path of the server's root: the path is dropped.
        system.discovery().setConfigScript("window.config = {\"API_URL\": \"" + api.baseUrl() +
                                           "/app/\"};\n");
        // A name that the system's own document does not carry shows which server the result came
        // from.
        api.discovery().edit([](nlohmann::json& document) { document["name"] = "Found at the API"; });

        auto document = client.fetch(systemUrl());
        EXPECT_EQ(document.name, "Found at the API");
        EXPECT_EQ(pathsAsked(system), (std::vector<std::string>{DiscoveryConfig::wellKnownPath,
                                                                DiscoveryConfig::configScriptPath}));
        // The API server's log is not cleared between rounds, so only its latest request is
        // checked.
        EXPECT_EQ(api.requests().back().path, DiscoveryConfig::wellKnownPath);
    }
}

TEST_F(DiscoveryClient, NoUsableAnswerIsTheDiscoveryError) {
    system.discovery().setDocument(std::nullopt);
    struct Case {
        const char* name;
        std::optional<std::string> script;
    } cases[] = {
        {"no config.js", std::nullopt},
        {"no braces", "var API_URL = 'x';"},
        {"brace never closed", "{ \"API_URL\": \"http://a.example\""},
        {"closing before opening", "} x {"},
        {"names without quotes", "{API_URL: \"" + std::string("http://a.example") + "\"}"},
        {"single quotes", "{'API_URL': 'http://a.example'}"},
        {"address not a string", R"({"API_URL": 5})"},
        {"no address", R"({"api_url": "http://a.example"})"},
        {"the system itself", "{\"API_URL\": \"" + system.baseUrl() + "\"}"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        system.clearRequests();
        system.discovery().setConfigScript(c.script);
        // Every script ends in the same error, whether it has no usable braces, is not valid JSON,
        // or has no text under the exact key "API_URL".
        expectDiscoveryFailed(systemUrl());
        // In the last case the script names the system itself. The list still has two entries, so
        // the address that just failed is not asked again.
        EXPECT_EQ(pathsAsked(system), (std::vector<std::string>{DiscoveryConfig::wellKnownPath,
                                                                DiscoveryConfig::configScriptPath}));
    }
    EXPECT_TRUE(api.requests().empty());
}

TEST_F(DiscoveryClient, NoDocumentAtTheApiAddressIsTheDiscoveryError) {
    system.discovery().setDocument(std::nullopt);
    system.discovery().setConfigScript("{\"API_URL\": \"" + api.baseUrl() + "\"}");
    api.discovery().setDocument(std::nullopt);
    expectDiscoveryFailed(systemUrl());
    // The search ends after one hop: the API server is not asked for a config.js of its own.
    EXPECT_EQ(pathsAsked(api), std::vector<std::string>{DiscoveryConfig::wellKnownPath});
}

TEST_F(DiscoveryClient, TransportFailuresEndTheFetch) {
    auto unreachable = parsedUrl("http://127.0.0.1:" + std::to_string(closedPort()) + "/");
    EXPECT_THROW(client.fetch(unreachable), platform::foundation::UrlError);

    // Without a document the fetch goes on to config.js, so the failure hits the second step.
    system.discovery().setDocument(std::nullopt);
    // libcurl sends a request again once when a kept-alive connection turns out closed.
    system.script("GET", DiscoveryConfig::configScriptPath,
                  {{.dropConnection = true}, {.dropConnection = true}});
    // Both attempts have to be dropped. With a single drop the repeated request could be answered,
    // and no transport error would be seen.
    EXPECT_THROW(client.fetch(systemUrl()), platform::foundation::UrlError);
}

// The text tried as JSON runs from the first opening brace to the last closing one. That finds an
// object inside a script or an array, but makes two objects in a row invalid. One byte that is not
// UTF-8 spoils the whole text.
TEST_F(DiscoveryClient, ConfigTextGivesANormalisedAddress) {
    auto https = parsedUrl("https://erp.example.com/");
    auto http = parsedUrl("http://erp.example.com/");
    struct Case {
        const char* name;
        std::string script;
        const Url& system;
        std::optional<std::string> expected;
    } cases[] = {
        {"plain object", R"({"API_URL":"https://api.example.com/v1"})", https, "https://api.example.com/"},
        {"inside a script", "window.__ENV__ = {\n \"API_URL\": \"API.example.com\", \"X\": {\"y\": 1}\n};",
         https, "https://api.example.com/"},
        {"http address for an https system", R"({"API_URL":"http://api.example.com"})", https, std::nullopt},
        {"https address for an http system", R"({"API_URL":"https://api.example.com"})", http,
         "https://api.example.com/"},
        {"http address for an http system", R"({"API_URL":"localhost:9000"})", http,
         "http://localhost:9000/"},
        {"unusable address", R"({"API_URL":"ftp://api.example.com"})", http, std::nullopt},
        {"empty address", R"({"API_URL":"  "})", http, std::nullopt},
        {"two objects", R"({"API_URL":"https://a.example"}; {"B": 1})", https, std::nullopt},
        {"not UTF-8", "{\"API_URL\":\"https://a.example\", \"x\": \"\xff\"}", https, std::nullopt},
        {"top level array", R"([{"API_URL":"https://a.example"}])", https, "https://a.example/"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto found = drivekit::DiscoveryClient::apiBaseFromConfigText(c.script, c.system);
        // Compared as text, with an empty optional standing for no address found.
        EXPECT_EQ(found ? std::optional(found->absoluteString()) : std::nullopt, c.expected);
    }
}

TEST_F(DiscoveryClient, HttpsSystemsNeedHttpsEndpoints) {
    auto document =
        DiscoveryDocument::decode(DiscoveryConfig::defaultDocument("https://erp.example.com").dump());
    EXPECT_EQ(drivekit::DiscoveryClient::usableFor(document, parsedUrl("https://erp.example.com/")),
              document);
    // Takes a pointer to member, so one lambda can replace any of the three endpoints while the
    // others stay https.
    auto plain = [&](auto member) {
        auto changed = document;
        changed.*member = parsedUrl("http://erp.example.com/x");
        return changed;
    };
    for (auto member : {&DiscoveryDocument::apiBase, &DiscoveryDocument::authorizationEndpoint,
                        &DiscoveryDocument::tokenEndpoint}) {
        // A single http endpoint is enough to refuse the whole document for an https system; an
        // http system gets the same document back unchanged.
        EXPECT_FALSE(
            drivekit::DiscoveryClient::usableFor(plain(member), parsedUrl("https://erp.example.com/")));
        EXPECT_EQ(drivekit::DiscoveryClient::usableFor(plain(member), parsedUrl("http://erp.example.com/")),
                  plain(member));
    }
}

// Downloads are treated more mildly than endpoints: an http download is removed on its own and the
// document stays usable.
TEST_F(DiscoveryClient, HttpsSystemsKeepOnlyHttpsDownloads) {
    auto document =
        DiscoveryDocument::decode(DiscoveryConfig::defaultDocument("https://erp.example.com").dump());
    document.downloads = DiscoveryDocument::Downloads{parsedUrl("http://dl.example.com/win.exe"),
                                                      parsedUrl("https://dl.example.com/mac.dmg"),
                                                      parsedUrl("http://dl.example.com/linux.tar.gz")};
    auto secure = drivekit::DiscoveryClient::usableFor(document, parsedUrl("https://erp.example.com/"));
    // Stops the test here if there is no document, because the next check dereferences it.
    ASSERT_TRUE(secure);
    EXPECT_EQ(secure->downloads,
              (DiscoveryDocument::Downloads{std::nullopt, parsedUrl("https://dl.example.com/mac.dmg"),
                                            std::nullopt}));
    EXPECT_EQ(drivekit::DiscoveryClient::usableFor(document, parsedUrl("http://erp.example.com/")), document);
}
