#pragma once

#include "testserver/recorded_request.h"
#include "testserver/scripted_answer.h"

#include <memory>
#include <string>
#include <vector>

namespace testserver {

class ChunkedUploads;
class FakeDrive;
class DiscoveryConfig;
class OAuthServer;

// A fake Ormvale server on 127.0.0.1, serving on its own threads from construction to destruction.
// Every request is logged. Scripted answers come first (unless the server does not answer at all); then every
// "/api/sync/..." request needs "Authorization: Bearer <accepted token>"; then the server's own handlers
// answer.
class TestServer {
public:
    TestServer(); // an ephemeral port
    explicit TestServer(int port);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    int port() const;
    std::string baseUrl() const; // "http://127.0.0.1:PORT"
    std::string apiBase() const; // baseUrl() + "/api/"

    void acceptToken(const std::string& token);
    void revokeToken(const std::string& token);
    // Every access token accepted and every refresh token issued so far is refused from now on; a new
    // sign-in works.
    void revokeAllTokens();

    // While false, every request but the control road's is dropped unanswered, as if the server were down.
    void setAnswering(bool answering);
    // Opens the control road (control_road.h) and answers its secret.
    std::string openControlRoad();

    // The discovery document with "/config.js", and the OAuth endpoints, whose access tokens the sync
    // API accepts as well.
    DiscoveryConfig& discovery();
    OAuthServer& oauth();

    // `path` is the raw, percent-encoded path without query ("/api/sync/items/a%2Fb"). Queued answers serve
    // one request each, in order; after them the path is handled normally again.
    void script(const std::string& method, const std::string& path, std::vector<ScriptedAnswer> answers);
    // Serves every later request to the path (after any queued answers) until clearScripts().
    void scriptAlways(const std::string& method, const std::string& path, ScriptedAnswer answer);
    void clearScripts();

    std::vector<RecordedRequest> requests() const;
    std::vector<RecordedRequest> requests(const std::string& method, const std::string& path) const;
    void clearRequests();

    // The drive the sync API serves, and its chunked uploads (fake_drive.h, chunked_uploads.h).
    FakeDrive& drive();
    ChunkedUploads& uploads();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace testserver
