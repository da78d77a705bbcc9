/*
 * Exercises the in-process TestServer over real HTTP: its request log, the bearer check on sync
 * paths, scripted answers, dropped connections and delays. Together the tests pin down the order
 * of work for a request: it is logged, then a matching script answers, and only without one do the
 * token check and the endpoints have their turn. The two delay tests use a server of their own,
 * because they destroy it while requests are pending.
 */
#include "http_call.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <thread>

namespace {

using testserver::RecordedRequest;
using testserver::testing::HttpAnswer;
using testserver::testing::perform;

constexpr const char* token = "token-1";

class TestServerTest : public ::testing::Test {
protected:
    testserver::TestServer server;

    void SetUp() override { server.acceptToken(token); }

    HttpAnswer call(const std::string& method, const std::string& target,
                    std::vector<std::string> headers = {}, std::optional<std::string> body = std::nullopt) {
        return perform(
            {.method = method, .url = server.baseUrl() + target, .headers = headers, .body = body});
    }

    HttpAnswer authorizedGet(const std::string& target) {
        return call("GET", target, {std::string("Authorization: Bearer ") + token});
    }

    // nullopt covers both a body that is not JSON and an object without a code, so a test can
    // compare the result without parsing first.
    static std::optional<std::string> refusalCode(const HttpAnswer& answer) {
        auto body = nlohmann::json::parse(answer.body, nullptr, false);
        if (!body.is_object() || !body.contains("code")) {
            return std::nullopt;
        }
        return body["code"].get<std::string>();
    }
};

TEST_F(TestServerTest, AddressesNameTheListeningPort) {
    EXPECT_GT(server.port(), 0);
    EXPECT_EQ(server.baseUrl(), "http://127.0.0.1:" + std::to_string(server.port()));
    EXPECT_EQ(server.apiBase(), server.baseUrl() + "/api/");
}

TEST_F(TestServerTest, RecordsRequestsAsReceived) {
    // One target covers the forms a query can take: an escaped '&' inside a value, an empty value
    // and a name without '='.
    call("PUT", "/api/sync/items/a%2Fb%20c/content?name=x%26y&empty=&flag",
         {"X-Probe: One", "If-Match: \"e1\""}, "payload");

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    const RecordedRequest& request = requests[0];
    EXPECT_EQ(request.method, "PUT");
    EXPECT_EQ(request.target, "/api/sync/items/a%2Fb%20c/content?name=x%26y&empty=&flag");
    // Target, path and query keep their escapes; queryValue() decodes, turning x%26y into x&y.
    EXPECT_EQ(request.path, "/api/sync/items/a%2Fb%20c/content");
    EXPECT_EQ(request.query, "name=x%26y&empty=&flag");
    EXPECT_EQ(request.body, "payload");
    EXPECT_EQ(request.bodySize, 7u);
    EXPECT_EQ(request.header("x-probe"), "One");
    EXPECT_EQ(request.header("IF-MATCH"), "\"e1\"");
    EXPECT_EQ(request.header("X-Missing"), std::nullopt);
    EXPECT_EQ(request.queryValue("name"), "x&y");
    EXPECT_EQ(request.queryValue("empty"), "");
    // A bare name counts as present with an empty value, unlike a missing one, which gives
    // nullopt.
    EXPECT_EQ(request.queryValue("flag"), "");
    EXPECT_EQ(request.queryValue("other"), std::nullopt);
}

TEST_F(TestServerTest, KeepsOnlyTheSizeOfLargeBodies) {
    // The limit is inclusive: a body of exactly that size is kept, and one byte more leaves an
    // empty body with the true size rather than a cut-off text.
    const std::string small(RecordedRequest::keptBodyLimit, 's');
    const std::string large(RecordedRequest::keptBodyLimit + 1, 'l');
    call("PUT", "/small", {}, small);
    call("PUT", "/large", {}, large);

    auto smallRequests = server.requests("PUT", "/small");
    auto largeRequests = server.requests("PUT", "/large");
    ASSERT_EQ(smallRequests.size(), 1u);
    ASSERT_EQ(largeRequests.size(), 1u);
    EXPECT_EQ(smallRequests[0].body, small);
    EXPECT_EQ(smallRequests[0].bodySize, small.size());
    EXPECT_TRUE(largeRequests[0].body.empty());
    EXPECT_EQ(largeRequests[0].bodySize, large.size());
}

TEST_F(TestServerTest, FiltersAndClearsTheLog) {
    call("GET", "/api/sync/state");
    call("POST", "/api/sync/state", {}, "{}");
    call("GET", "/api/sync/state?x=1");
    call("GET", "/other");

    EXPECT_EQ(server.requests().size(), 4u);
    // The filter compares the path without its query, so the call with ?x=1 matches too.
    auto gets = server.requests("GET", "/api/sync/state");
    ASSERT_EQ(gets.size(), 2u);
    EXPECT_EQ(gets[0].target, "/api/sync/state");
    EXPECT_EQ(gets[1].target, "/api/sync/state?x=1");
    EXPECT_EQ(server.requests("POST", "/api/sync/state").size(), 1u);

    server.clearRequests();
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(TestServerTest, SyncRequestsNeedAnAcceptedBearerToken) {
    server.acceptToken("revoked");
    // Accepted first, so the case below shows that revoking takes effect and not just that the
    // token is unknown.
    server.revokeToken("revoked");
    struct Case {
        const char* name;
        std::vector<std::string> headers;
        bool refused;
    };
    const Case cases[] = {
        {"no header", {}, true},
        {"other scheme", {"Authorization: Basic dG9rZW4tMQ=="}, true},
        {"unknown token", {"Authorization: Bearer token-2"}, true},
        {"revoked token", {"Authorization: Bearer revoked"}, true},
        {"token with a suffix", {"Authorization: Bearer token-1x"}, true},
        {"accepted token", {"Authorization: Bearer token-1"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The endpoint does not exist, which keeps the outcomes apart: 401 means the token check
        // stopped the request, 404 that it got past it.
        HttpAnswer answer = call("GET", "/api/sync/no-such-endpoint", c.headers);
        ASSERT_EQ(answer.error, CURLE_OK);
        if (c.refused) {
            EXPECT_EQ(answer.status, 401);
            EXPECT_EQ(refusalCode(answer), "unauthenticated");
        } else {
            EXPECT_EQ(answer.status, 404);
            EXPECT_EQ(refusalCode(answer), "not_found");
        }
    }
    // Refused requests are logged as well.
    EXPECT_EQ(server.requests().size(), std::size(cases));
}

TEST_F(TestServerTest, PathsOutsideTheSyncApiNeedNoToken) {
    HttpAnswer answer = call("GET", "/api/other");
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(refusalCode(answer), "not_found");
}

TEST_F(TestServerTest, ScriptedAnswersServeInOrderThenNormalHandlingResumes) {
    // Two queued answers for three calls, so the third falls through to normal handling without a
    // token.
    server.script(
        "GET", "/api/sync/state",
        {{.status = 503, .body = R"({"code":"busy","message":"later"})"},
         {.status = 200, .body = "plain", .headers = {{"Content-Type", "text/plain"}, {"X-Tag", "two"}}}});

    HttpAnswer first = call("GET", "/api/sync/state");
    HttpAnswer second = call("GET", "/api/sync/state");
    HttpAnswer third = call("GET", "/api/sync/state");

    EXPECT_EQ(first.status, 503);
    EXPECT_EQ(refusalCode(first), "busy");
    EXPECT_EQ(second.status, 200);
    EXPECT_EQ(second.body, "plain");
    EXPECT_EQ(second.header("Content-Type"), "text/plain");
    EXPECT_EQ(second.header("X-Tag"), "two");
    EXPECT_EQ(third.status, 401) << "scripted answers come before the bearer check, normal ones after it";
    EXPECT_EQ(server.requests("GET", "/api/sync/state").size(), 3u);
}

TEST_F(TestServerTest, ScriptsMatchMethodAndRawPath) {
    server.script("GET", "/api/sync/items/a%2Fb", {{.status = 418}});
    struct Case {
        const char* method;
        const char* target;
        long status;
    };
    // The order matters: the first two cases must leave the single scripted answer unused, the
    // third takes it in spite of its query, and the fourth finds the queue empty and gets the 401
    // for a missing token.
    const Case cases[] = {
        {"GET", "/api/sync/items/a/b", 401},
        {"DELETE", "/api/sync/items/a%2Fb", 401},
        {"GET", "/api/sync/items/a%2Fb?page=2", 418},
        {"GET", "/api/sync/items/a%2Fb", 401},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(call(c.method, c.target).status, c.status);
    }
}

TEST_F(TestServerTest, StandingScriptsServeUntilCleared) {
    // The queued answer goes first, then the standing one repeats: 500, 429, 429. With the scripts
    // cleared the endpoint answers again, and the token earns the final 200.
    server.script("GET", "/api/sync/state", {{.status = 500}});
    server.scriptAlways("GET", "/api/sync/state", {.status = 429});

    std::vector<long> statuses;
    for (int i = 0; i < 3; ++i) {
        statuses.push_back(authorizedGet("/api/sync/state").status);
    }
    server.clearScripts();
    statuses.push_back(authorizedGet("/api/sync/state").status);

    EXPECT_EQ(statuses, (std::vector<long>{500, 429, 429, 200}));
}

TEST_F(TestServerTest, DroppedConnectionsAnswerNothingAndAreLogged) {
    // The connection closes without a byte of response, which curl reports as CURLE_GOT_NOTHING;
    // the script is then used up and the same call gets an answer.
    server.script("PUT", "/bucket/u1/1", {{.dropConnection = true}});

    HttpAnswer dropped = call("PUT", "/bucket/u1/1", {}, "part");
    HttpAnswer next = call("PUT", "/bucket/u1/1", {}, "part");

    EXPECT_EQ(dropped.error, CURLE_GOT_NOTHING);
    EXPECT_EQ(next.error, CURLE_OK);
    EXPECT_EQ(server.requests("PUT", "/bucket/u1/1").size(), 2u);
}

TEST_F(TestServerTest, DelayedAnswerIsLoggedFirstAndShutdownCutsTheDelayShort) {
    auto slowServer = std::make_unique<testserver::TestServer>();
    slowServer->script("GET", "/slow", {{.status = 299, .delay = std::chrono::hours(1)}});
    const std::string url = slowServer->baseUrl() + "/slow";

    HttpAnswer answer;
    std::thread client([&] { answer = perform({.url = url}); });
    // Once the request is in the log the server has it in hand, so the reset below strikes during
    // the hour of delay and not before the request arrived.
    while (slowServer->requests("GET", "/slow").empty()) {
        std::this_thread::yield();
    }
    // Destroying the server ends the delay early, yet the client must still receive the scripted
    // answer.
    slowServer.reset();
    client.join();

    // The client thread writes answer, so it may be read only after the join.
    EXPECT_EQ(answer.error, CURLE_OK);
    EXPECT_EQ(answer.status, 299);
}

TEST_F(TestServerTest, HoldsManyConnectionsAtOnce) {
    constexpr size_t held = 16;
    auto busyServer = std::make_unique<testserver::TestServer>();
    busyServer->scriptAlways("GET", "/held", {.status = 200, .delay = std::chrono::hours(1)});
    const std::string url = busyServer->baseUrl() + "/held";

    // Sized in advance, so each thread writes to its own element and the vector does not move them
    // meanwhile.
    std::vector<HttpAnswer> answers(held);
    std::vector<std::thread> clients;
    for (size_t i = 0; i < held; ++i) {
        // The index is captured by value because the loop changes it while the threads run.
        clients.emplace_back([&, i] { answers[i] = perform({.url = url}); });
    }
    // Each request is logged by the thread that then waits out its delay, so all are logged only when
    // all are served at the same time.
    while (busyServer->requests().size() < held) {
        std::this_thread::yield();
    }
    busyServer.reset();
    for (auto& client : clients) {
        client.join();
    }
    for (const auto& answer : answers) {
        EXPECT_EQ(answer.status, 200);
    }
}

} // namespace
