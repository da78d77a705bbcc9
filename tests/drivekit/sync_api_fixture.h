/*
 * Gives tests a SyncAPI joined to a running test server, with a token source that records how it
 * was asked. The helpers write the JSON answers that tests script on that server.
 */
#pragma once

#include "drivekit/sync_api.h"
#include "recording_token_source.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>

namespace drivekit::testing {

// The key serves as the name too. Both go into the JSON unescaped, so a key must hold no quotes or
// backslashes.
inline std::string entryJson(const std::string& key, bool collection = false) {
    return R"({"key":")" + key + R"(","kind":")" + (collection ? "folder" : "file") + R"(","name":")" + key +
           R"(","is_collection":)" + (collection ? "true" : "false") + "}";
}

inline std::string nodeBody(const std::string& key) {
    return R"({"data":{"node":)" + entryJson(key) + "}}";
}

// A client on the fake server's API base with a recording token source.
class SyncAPIFixture : public ::testing::Test {
protected:
    testserver::TestServer server;
    std::shared_ptr<RecordingTokenSource> tokens = std::make_shared<RecordingTokenSource>();
    std::shared_ptr<platform::foundation::UrlSession> session =
        std::make_shared<platform::foundation::UrlSession>();
    // Must stay the last member: it is built from the three above, and members are built in the
    // order they are declared.
    SyncAPI api{*platform::foundation::Url::parse(server.apiBase()), tokens, session, session};

    SyncAPIFixture() {
        // Forced renewals move on to the next token, so a few generations are accepted in advance.
        for (int generation = 1; generation <= 5; ++generation) {
            server.acceptToken("token-" + std::to_string(generation));
        }
    }

    std::vector<testserver::RecordedRequest> sent(const std::string& method, const std::string& path) {
        return server.requests(method, path);
    }
};

} // namespace drivekit::testing
