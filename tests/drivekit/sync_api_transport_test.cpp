/*
 * Checks what lies under the client's named calls: how addresses, queries and item paths are
 * formed, what a request carries, and which entry or exception an answer becomes. The address
 * tests only build text and send nothing. The tests on SyncAPITransport script an answer, call
 * nodeRequest or send, and compare the outcome with the requests the server recorded. The last
 * test connects to a port that refuses, so its failure comes from the network and not from a
 * status.
 */
#include "drivekit/drive_api_error.h"
#include "drivekit/signed_out_error.h"
#include "drivekit/sync_api.h"
#include "recording_token_source.h"
#include "testserver/test_server.h"

#include <arpa/inet.h>
#include <cerrno>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <system_error>
#include <unistd.h>

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace sync_api_transport_test {

using namespace drivekit;
using platform::foundation::Url;
using platform::foundation::UrlError;
using platform::foundation::UrlSession;
using testserver::ScriptedAnswer;
using testserver::TestServer;

namespace {

// Makes a recording token source when none is given, and passes one session for both of the
// client's session parameters. The base must be an address that Url::parse accepts.
SyncAPI apiAt(const std::string& base, std::shared_ptr<AccessTokenSource> tokens = nullptr) {
    if (!tokens) {
        tokens = std::make_shared<drivekit::testing::RecordingTokenSource>();
    }
    auto session = std::make_shared<UrlSession>();
    return SyncAPI(*Url::parse(base), tokens, session, session);
}

const std::string entryJson = R"({"key":"k1","kind":"file","name":"a.txt","is_collection":false})";
// Built from entryJson, so it must stay below it: constants in one source file are initialised in
// the order they are defined.
const std::string nodeBody = R"({"data":{"node":)" + entryJson + "}}";

class SyncAPITransport : public ::testing::Test {
protected:
    TestServer server;
    std::shared_ptr<drivekit::testing::RecordingTokenSource> tokens =
        std::make_shared<drivekit::testing::RecordingTokenSource>();
    // Must follow server and tokens, which it is built from.
    SyncAPI api = apiAt(server.apiBase(), tokens);

    // Gives one value for each request, in order. A request without the header counts as an empty
    // string, so it shows as a mismatch and doesn't shorten the list.
    std::vector<std::string> bearers(const std::string& method, const std::string& path) {
        std::vector<std::string> out;
        for (const auto& request : server.requests(method, path)) {
            out.push_back(request.header("Authorization").value_or(""));
        }
        return out;
    }
};

} // namespace

TEST(SyncAPIAddress, BaseAndPathForming) {
    // The base counts as a folder whether or not it ends in a slash, and its own query and
    // fragment are dropped: /api, /api/ and /api/?v=1 all lead to /api/sync/state. By the usual
    // rules for relative addresses, a base of /api without the slash would lose its last segment
    // and give /sync/state.
    struct Case {
        const char* base;
        const char* path;
        const char* expected;
    } cases[] = {
        {"https://x.example/api", "sync/state", "https://x.example/api/sync/state"},
        {"https://x.example/api/", "sync/state", "https://x.example/api/sync/state"},
        {"https://x.example", "sync/state", "https://x.example/sync/state"},
        {"https://x.example/", "sync/state", "https://x.example/sync/state"},
        {"http://127.0.0.1:8080/a/b", "sync/changes", "http://127.0.0.1:8080/a/b/sync/changes"},
        {"http://host.example/api/#frag", "sync/state", "http://host.example/api/sync/state"},
        {"http://host.example/api#frag", "sync/state", "http://host.example/api/sync/state"},
        {"http://host.example/api/?v=1", "sync/state", "http://host.example/api/sync/state"},
        {"http://host.example/?v=1#frag", "sync/state", "http://host.example/sync/state"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        auto api = apiAt(c.base);
        EXPECT_EQ(api.makeURL(c.path).absoluteString(), c.expected);
        // The base is kept with a closing slash, however it was given.
        EXPECT_EQ(api.base().absoluteString().back(), '/');
    }
}

TEST(SyncAPIAddress, QueryIsSortedAndEncoded) {
    auto api = apiAt("https://x.example/api");
    // The parameters are given out of order. Sorting them by name gives one fixed text for a
    // query, which tests can compare.
    EXPECT_EQ(
        api.makeURL("sync/children", {{"per_page", "1000"}, {"page", "2"}, {"key", "k"}}).absoluteString(),
        "https://x.example/api/sync/children?key=k&page=2&per_page=1000");
    // An empty query must not leave a bare question mark behind.
    EXPECT_EQ(api.makeURL("sync/state", {}).absoluteString(), "https://x.example/api/sync/state");
    // Left as they are, & and = would split the value, and a plus sign is widely read as a space
    // in queries.
    EXPECT_EQ(api.makeURL("sync/changes", {{"cursor", "a+b&c=d e"}}).absoluteString(),
              "https://x.example/api/sync/changes?cursor=a%2Bb%26c%3Dd%20e");
}

TEST(SyncAPIAddress, ItemPathKeepsAKeyOneSegment) {
    // A key is data and must not change the shape of the path: slashes, question marks and hash
    // signs are encoded, and letters outside ASCII become their UTF-8 bytes, so ü turns into
    // %C3%BC. The keys "." and ".." are encoded although dots are plain characters, because as
    // bare segments they mean this folder and the one above, and would be folded away. Three dots
    // have no such meaning and stay.
    struct Case {
        const char* key;
        const char* path;
    } cases[] = {
        {"a/b c", "sync/items/a%2Fb%20c"},
        {"Grüße", "sync/items/Gr%C3%BC%C3%9Fe"},
        {"a;b%c", "sync/items/a%3Bb%25c"},
        {"x:y=z", "sync/items/x:y=z"},
        {"q?#", "sync/items/q%3F%23"},
        {".", "sync/items/%2E"},
        {"..", "sync/items/%2E%2E"},
        {"...", "sync/items/..."},
        {"a@!$&'()*+,-._~", "sync/items/a@!$&'()*+,-._~"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(SyncAPI::itemPath(c.key), c.path);
    }
}

TEST_F(SyncAPITransport, DotKeysReachTheServerAsOneSegment) {
    // The scripts are set for the encoded paths. Were the dots folded on the way, the requests
    // would arrive at another path and the counts below would be 0.
    for (const char* encoded : {"/api/sync/items/%2E", "/api/sync/items/%2E%2E"}) {
        server.script("GET", encoded, {{200, nodeBody}});
    }
    EXPECT_EQ(api.nodeRequest(SyncAPI::itemPath("."), "GET").key, "k1");
    EXPECT_EQ(api.nodeRequest(SyncAPI::itemPath(".."), "GET").key, "k1");
    EXPECT_EQ(server.requests("GET", "/api/sync/items/%2E").size(), 1u);
    EXPECT_EQ(server.requests("GET", "/api/sync/items/%2E%2E").size(), 1u);
}

TEST_F(SyncAPITransport, QueryValuesReachTheServerAsGiven) {
    server.script("GET", "/api/sync/changes",
                  {{200, R"({"data":{"cursor":"c","changed":[],"resync_required":false,"more":false}})"}});
    api.send<ChangesPage>("sync/changes", {{"cursor", "a+b&c=d é"}}, "GET");
    auto seen = server.requests("GET", "/api/sync/changes");
    ASSERT_EQ(seen.size(), 1u);
    // Compared after the server has decoded it, so this covers the whole way, including a letter
    // outside ASCII.
    EXPECT_EQ(seen[0].queryValue("cursor"), "a+b&c=d é");
}

TEST_F(SyncAPITransport, RepeatsOnceAfter401WithAForcedToken) {
    // The first 401 carries a readable refusal, which must not keep the client from trying again.
    server.script("POST", "/api/sync/items/p/folders",
                  {{401, R"({"code":"x","message":"y"})"}, {200, nodeBody}});
    auto entry = api.nodeRequest("sync/items/p/folders", "POST", nlohmann::json{{"name", "A"}}, "once-1");
    EXPECT_EQ(entry.key, "k1");
    // The first token is asked for normally, the second is forced. Without forcing, the source
    // could hand out the refused token again.
    EXPECT_EQ(tokens->calls(), (std::vector<bool>{false, true}));
    EXPECT_EQ(bearers("POST", "/api/sync/items/p/folders"),
              (std::vector<std::string>{"Bearer token-1", "Bearer token-2"}));
    // Both requests must match in all but the token. The same Idempotency-Key lets a server see
    // the repeat as the same action, so that a folder isn't made twice.
    for (const auto& request : server.requests("POST", "/api/sync/items/p/folders")) {
        EXPECT_EQ(request.header("Idempotency-Key"), "once-1");
        EXPECT_EQ(request.header("Content-Type"), "application/json");
        EXPECT_EQ(request.header("Accept"), "application/json");
        EXPECT_EQ(request.body, R"({"name":"A"})");
    }
}

TEST_F(SyncAPITransport, StatusOutcomes) {
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        // Two where the first answer is a 401, otherwise one: no other status here is tried again.
        size_t requests;
        std::optional<std::int64_t> status; // none: SignedOutError
        std::optional<std::string> code;
        // The server's own message where the refusal can be read, otherwise a sentence made from
        // the status. A missing code doesn't spoil the message, as with "Taken.", but a code of
        // the wrong type discards the whole refusal: with a code of 5, the message "m" is lost
        // too.
        std::string message;
    } cases[] = {
        {"401 twice", {{401}, {401}}, 2, std::nullopt, std::nullopt, ""},
        {"401 with refusal",
         {{401, R"({"code":"c","message":"m"})"}, {401, R"({"code":"c"})"}},
         2,
         std::nullopt,
         std::nullopt,
         ""},
        {"401 then 500", {{401}, {500}}, 2, 500, std::nullopt, "The server answered 500."},
        {"500", {{500}}, 1, 500, std::nullopt, "The server answered 500."},
        {"403", {{403, R"({"code":"forbidden","message":"No."})"}}, 1, 403, "forbidden", "No."},
        {"502 html", {{502, "<html>bad gateway</html>"}}, 1, 502, std::nullopt, "The server answered 502."},
        {"message only", {{409, R"({"message":"Taken."})"}}, 1, 409, std::nullopt, "Taken."},
        {"code is a number",
         {{400, R"({"code":5,"message":"m"})"}},
         1,
         400,
         std::nullopt,
         "The server answered 400."},
    };
    int round = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A path for each case keeps its answers and its count of requests apart from the others.
        std::string path = "sync/items/case" + std::to_string(round++);
        server.script("GET", "/api/" + path, c.answers);
        try {
            api.nodeRequest(path, "GET");
            ADD_FAILURE() << "no failure";
        } catch (const SignedOutError&) {
            // Being signed out is right only for the cases that name no status, those with a
            // second 401.
            EXPECT_FALSE(c.status);
        } catch (const DriveAPIError& error) {
            // Asserted, because the status is dereferenced on the next line.
            ASSERT_TRUE(c.status);
            EXPECT_EQ(error.status, *c.status);
            EXPECT_EQ(error.code, c.code);
            EXPECT_EQ(error.message, c.message);
        }
        EXPECT_EQ(server.requests("GET", "/api/" + path).size(), c.requests);
    }
}

TEST_F(SyncAPITransport, AnswersWithoutDataOrEntry) {
    // A data member of null counts as none at all. Data that is there but lacks a node is a
    // different failure, even if it names a parent.
    struct Case {
        const char* body;
        const char* message;
    } cases[] = {
        {"{}", "The answer carried no data."},
        {R"({"data":null})", "The answer carried no data."},
        {R"({"data":{}})", "The answer carried no entry."},
        {R"({"data":{"parent":"p"}})", "The answer carried no entry."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.script("GET", "/api/sync/items/x", {{200, c.body}});
        try {
            api.nodeRequest("sync/items/x", "GET");
            ADD_FAILURE() << "no failure";
        } catch (const DriveAPIError& error) {
            EXPECT_EQ(error.status, 200);
            // No code, because no server refused anything: the client found the fault in an answer
            // of 200.
            EXPECT_FALSE(error.code);
            EXPECT_EQ(error.message, c.message);
        }
    }
}

TEST_F(SyncAPITransport, TypedSendNeedsAnObjectBody) {
    // EmptyAnswer asks nothing of the data's shape, so even an array will do. The result only says
    // whether data was there, and null counts as absent without being an error.
    server.script("DELETE", "/api/sync/items/a", {{200, R"({"data":[1,2]})"}});
    EXPECT_TRUE(api.send<SyncAPI::EmptyAnswer>("sync/items/a", {}, "DELETE"));
    server.script("DELETE", "/api/sync/items/a", {{200, R"({"data":null})"}});
    EXPECT_FALSE(api.send<SyncAPI::EmptyAnswer>("sync/items/a", {}, "DELETE"));
    // The body as a whole must be a JSON object. Nothing at all, an array, a bare null and broken
    // text must each fail as a DecodingError.
    for (const char* body : {"", "[]", "null", "not json"}) {
        SCOPED_TRACE(body);
        // The empty string's first character is its terminating zero, so that case is answered
        // with 204 and the others with 200.
        server.script("DELETE", "/api/sync/items/a", {{body[0] ? 200 : 204, body}});
        EXPECT_THROW(api.send<SyncAPI::EmptyAnswer>("sync/items/a", {}, "DELETE"), DecodingError);
    }
    auto sent = server.requests("DELETE", "/api/sync/items/a");
    ASSERT_FALSE(sent.empty());
    // A request given neither a once-key nor a body must not carry the headers that go with them.
    EXPECT_FALSE(sent[0].header("Idempotency-Key"));
    EXPECT_FALSE(sent[0].header("Content-Type"));
}

TEST_F(SyncAPITransport, WrongMemberTypesFailAsDecodingErrors) {
    server.script("GET", "/api/sync/items/x",
                  {{200, R"({"data":{"node":{"key":"k","kind":"f","name":"n","is_collection":"no"}}})"}});
    try {
        api.nodeRequest("sync/items/x", "GET");
        FAIL();
    } catch (const DecodingError& error) {
        EXPECT_EQ(error.kind(), DecodingError::Kind::typeMismatch);
        // The path runs from the outermost member of the answer, so it also shows that the error
        // passed through data and node without losing its place.
        EXPECT_EQ(error.path(), "data.node.is_collection");
    }
}

TEST_F(SyncAPITransport, TokenFailureSendsNothing) {
    // The token is fetched before anything is sent, so when that fails the server must have seen
    // no request at all, and the source's error reaches the caller.
    tokens->failWith(std::make_exception_ptr(SignedOutError()));
    EXPECT_THROW(api.nodeRequest("sync/items/x", "GET"), SignedOutError);
    EXPECT_TRUE(server.requests().empty());
}

// A loopback port bound and never listened on: connecting to it is refused, and while it is held no
// other test's server can start on it.
class RefusingPort {
public:
    RefusingPort() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        if (fd_ < 0) {
            throw std::system_error(errno, std::generic_category(), "socket");
        }
        // Zeroed, so the port is 0, which asks the system to choose a free one. getsockname then
        // tells which port it chose.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            // Saved first, because close may overwrite errno. The socket must be closed here,
            // since the destructor doesn't run when the constructor throws.
            int error = errno;
            ::close(fd_);
            throw std::system_error(error, std::generic_category(), "bind");
        }
        // The system gives the port in network byte order.
        port_ = ntohs(address.sin_port);
    }
    ~RefusingPort() { ::close(fd_); }
    // A copy would close the same descriptor a second time.
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;

    int port() const { return port_; }

private:
    int fd_;
    int port_ = 0;
};

TEST(SyncAPINetwork, ConnectionFailurePassesUnchanged) {
    // Must outlive the request: once it is destroyed the port is free, and another server could
    // answer on it.
    RefusingPort refusing;
    auto api = apiAt("http://127.0.0.1:" + std::to_string(refusing.port()) + "/api/");
    try {
        api.nodeRequest("sync/items/x", "GET");
        FAIL();
    } catch (const UrlError& error) {
        // The session's error must arrive as it is, not turned into a DriveAPIError, since there
        // was no answer to take a status from.
        EXPECT_EQ(error.code(), UrlError::Code::cannotConnect);
    }
}

} // namespace sync_api_transport_test
