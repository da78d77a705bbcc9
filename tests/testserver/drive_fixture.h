/*
 * Gives each test a fresh server and turns its HTTP answers into JSON that assertions can read.
 * Calls from get and sendJson go through api, which adds the bearer token and the API base, then
 * through perform and answerOf, which keeps the parsed body beside the raw answer. Tests usually
 * arrange state directly through drive and observe it over HTTP, or the reverse.
 */
#pragma once

#include "http_call.h"
#include "testserver/chunked_uploads.h"
#include "testserver/fake_drive.h"
#include "testserver/test_server.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace testserver_tests {

struct ApiAnswer {
    long status = 0;
    nlohmann::json body; // discarded when the body is not JSON
    testserver::testing::HttpAnswer raw;

    // Gives "" when the object has no "code", but throws when the body is not a JSON object, such
    // as a plain download.
    std::string code() const { return body.value("code", ""); }
    const nlohmann::json& data() const { return body.at("data"); }
    const nlohmann::json& node() const { return body.at("data").at("node"); }
};

// A server with one accepted token, and calls to its sync API that carry that token.
class FakeDrive : public ::testing::Test {
public:
    static constexpr const char* token = "drive-token";

    testserver::TestServer server;
    // Refers into server, so server has to be declared, and thus built, before it.
    testserver::FakeDrive& drive = server.drive();

    FakeDrive() { server.acceptToken(token); }

    // `target` is relative to the API base: "sync/state".
    ApiAnswer api(const std::string& method, const std::string& target, std::vector<std::string> headers = {},
                  std::optional<std::string> body = std::nullopt) {
        headers.push_back(std::string("Authorization: Bearer ") + token);
        return answerOf(testserver::testing::perform(
            {.method = method, .url = server.apiBase() + target, .headers = headers, .body = body}));
    }

    ApiAnswer get(const std::string& target) { return api("GET", target); }

    ApiAnswer sendJson(const std::string& method, const std::string& target, const nlohmann::json& body,
                       std::vector<std::string> headers = {}) {
        headers.push_back("Content-Type: application/json");
        return api(method, target, headers, body.dump());
    }

    static ApiAnswer answerOf(testserver::testing::HttpAnswer raw) {
        ApiAnswer answer{
            .status = raw.status, .body = nlohmann::json::parse(raw.body, nullptr, false), .raw = {}};
        // Moved only after the parse above has read raw.body.
        answer.raw = std::move(raw);
        return answer;
    }

    // `text` with "@current" standing for `etag`.
    static std::string withEtag(std::string text, const std::string& etag) {
        // Replaces the first "@current" only; 8 is its length.
        if (size_t at = text.find("@current"); at != std::string::npos) {
            text.replace(at, 8, etag);
        }
        return text;
    }

    static std::vector<std::string> namesOf(const nlohmann::json& nodes) {
        std::vector<std::string> names;
        for (const auto& node : nodes) {
            names.push_back(node.at("name").get<std::string>());
        }
        return names;
    }
};

} // namespace testserver_tests
