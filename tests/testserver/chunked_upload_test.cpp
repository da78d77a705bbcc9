#include "drive_fixture.h"

namespace testserver_tests {
namespace {

using nlohmann::json;
using testserver::UploadState;
using testserver::testing::HttpAnswer;
using testserver::testing::perform;

class ChunkedUploads : public FakeDrive {
public:
    ChunkedUploads() {
        testserver::DriveSettings settings;
        settings.partBytes = 4;
        drive.configure(settings);
    }

    ApiAnswer start(const json& body) { return sendJson("POST", "sync/uploads/start", body); }

    std::map<std::string, std::string> addresses(const std::string& id, const json& numbers) {
        ApiAnswer answer = sendJson("POST", "sync/uploads/" + id + "/parts", {{"part_numbers", numbers}});
        EXPECT_EQ(answer.status, 200);
        return answer.data().at("urls").get<std::map<std::string, std::string>>();
    }

    static HttpAnswer putPart(const std::string& url, const std::string& bytes) {
        return perform({.method = "PUT", .url = url, .body = bytes});
    }

    // Starts an upload and stores every part; answers the id and the parts list for "complete".
    std::pair<std::string, json> uploadParts(const json& startBody, const std::string& content) {
        ApiAnswer started = start(startBody);
        EXPECT_EQ(started.status, 200);
        std::string id = started.data().at("id");
        std::int64_t parts = started.data().at("parts");
        std::int64_t partBytes = started.data().at("part_bytes");
        json numbers = json::array();
        for (std::int64_t n = 1; n <= parts; ++n) {
            numbers.push_back(n);
        }
        auto urls = addresses(id, numbers);
        json stored = json::array();
        for (std::int64_t n = 1; n <= parts; ++n) {
            std::string bytes = content.substr(std::min<size_t>(content.size(), size_t((n - 1) * partBytes)),
                                               size_t(partBytes));
            HttpAnswer answer = putPart(urls.at(std::to_string(n)), bytes);
            EXPECT_EQ(answer.status, 200);
            stored.push_back({{"part_number", n}, {"etag", answer.header("ETag").value_or("")}});
        }
        return {id, stored};
    }

    ApiAnswer complete(const std::string& id, const json& parts) {
        return sendJson("POST", "sync/uploads/" + id + "/complete", {{"parts", parts}});
    }

    UploadState stateOf(const std::string& id) { return server.uploads().session(id).value().state; }
};

TEST_F(ChunkedUploads, StartCountsPartsOfTheConfiguredSize) {
    struct Case {
        std::int64_t size;
        std::int64_t parts;
    };
    const Case cases[] = {
        {0, 1}, {1, 1}, {4, 1}, {5, 2}, {10, 3}, {12, 3}, {INT64_MAX, INT64_MAX / 4 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ApiAnswer answer = start({{"name", "f"}, {"size", c.size}, {"parent", "root"}});
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.data().at("part_bytes"), 4);
        EXPECT_EQ(answer.data().at("parts"), c.parts);
        EXPECT_EQ(stateOf(answer.data().at("id")), UploadState::open);
    }
}

TEST_F(ChunkedUploads, StartRefusesWhatItCannotPlace) {
    std::string file = drive.addFile("root", "f", "");
    struct Case {
        json body;
        long status;
    };
    const Case cases[] = {
        {{{"size", 1}, {"parent", "root"}}, 400},
        {{{"name", "x"}, {"parent", "root"}}, 400},
        {{{"name", "x"}, {"size", "1"}, {"parent", "root"}}, 400},
        {{{"name", "x"}, {"size", 1}}, 400},
        {{{"name", "x"}, {"size", 1}, {"parent", "missing"}}, 404},
        {{{"name", "x"}, {"size", 1}, {"parent", file}}, 400},
        {{{"name", "x"}, {"size", 1}, {"replaces", "missing"}}, 404},
        {{{"name", "x"}, {"size", 1}, {"replaces", "root"}}, 400},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body.dump());
        EXPECT_EQ(start(c.body).status, c.status);
    }
    EXPECT_TRUE(server.uploads().sessions().empty());
}

TEST_F(ChunkedUploads, CompleteJoinsThePartsInOrderIntoANewFile) {
    std::string folder = drive.addFolder("root", "Big");
    auto [id, parts] = uploadParts({{"name", "joined.bin"}, {"size", 10}, {"parent", folder}}, "0123456789");
    json reversed = json::array();
    for (auto part = parts.rbegin(); part != parts.rend(); ++part) {
        reversed.push_back(*part);
    }

    ApiAnswer answer = complete(id, reversed);

    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.node().at("name"), "joined.bin");
    EXPECT_EQ(answer.node().at("size"), 10);
    EXPECT_EQ(answer.data().at("parent"), folder);
    EXPECT_EQ(drive.readContent(answer.node().at("key")), "0123456789");
    EXPECT_EQ(stateOf(id), UploadState::completed);
    EXPECT_EQ(server.uploads().session(id)->resultKey, answer.node().at("key"));
    EXPECT_EQ(complete(id, parts).code(), "upload_closed");
}

TEST_F(ChunkedUploads, CompleteOfAReplacementChecksTheExpectedEtag) {
    std::string file = drive.addFile("root", "doc", "old");
    const std::string etag = drive.find(file)->etag;
    struct Case {
        std::optional<std::string> expected;
        long status;
    };
    const Case cases[] = {
        {"stale", 409}, {"@current", 200}, {"\"@current\"", 200}, {"*", 200}, {std::nullopt, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected.value_or("none"));
        json body = {{"name", "doc"}, {"size", 6}, {"replaces", file}};
        std::string current = drive.find(file)->etag;
        if (c.expected) {
            body["expected_etag"] = withEtag(*c.expected, current);
        }
        const std::string content = "new " + std::to_string(drive.find(file)->version);
        auto [id, parts] = uploadParts(body, content);

        ApiAnswer answer = complete(id, parts);

        EXPECT_EQ(answer.status, c.status);
        if (c.status == 200) {
            EXPECT_EQ(answer.node().at("key"), file);
            EXPECT_NE(answer.node().at("etag"), current);
            EXPECT_EQ(drive.readContent(file), content);
            EXPECT_EQ(stateOf(id), UploadState::completed);
        } else {
            EXPECT_EQ(answer.code(), "version_conflict");
            EXPECT_EQ(stateOf(id), UploadState::open);
            EXPECT_EQ(drive.find(file)->etag, current);
        }
    }
    EXPECT_EQ(drive.find(file)->version, 5);
    EXPECT_NE(drive.find(file)->etag, etag);
}

TEST_F(ChunkedUploads, CompleteRefusesPartsThatDoNotMatch) {
    auto [id, parts] = uploadParts({{"name", "f"}, {"size", 8}, {"parent", "root"}}, "abcdefgh");
    json wrongEtag = parts;
    wrongEtag[1]["etag"] = "\"other\"";
    json unquoted = parts;
    const std::string quoted = parts[0]["etag"];
    unquoted[0]["etag"] = quoted.substr(1, quoted.size() - 2);
    struct Case {
        const char* name;
        json parts;
    };
    const Case cases[] = {
        {"wrong etag", wrongEtag},
        {"etag without its quotes", unquoted},
        {"missing part", json::array({parts[0]})},
        {"part named twice", json::array({parts[0], parts[0], parts[1]})},
        {"part beyond the last", json::array({parts[0], parts[1], {{"part_number", 3}, {"etag", "\"x\""}}})},
        {"no parts", json::array()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiAnswer answer = complete(id, c.parts);
        EXPECT_EQ(answer.status, 400);
        EXPECT_EQ(answer.code(), "invalid_parts");
    }
    EXPECT_EQ(stateOf(id), UploadState::open);
    EXPECT_EQ(complete(id, parts).status, 200);
}

TEST_F(ChunkedUploads, PartAddressesAreSignedAndNeedNoToken) {
    ApiAnswer started = start({{"name", "f"}, {"size", 8}, {"parent", "root"}});
    std::string id = started.data().at("id");
    auto urls = addresses(id, json::array({2}));
    ASSERT_EQ(urls.size(), 1u);
    const std::string url = urls.at("2");
    ASSERT_EQ(url.rfind(server.baseUrl() + "/bucket/" + id + "/2?sig=", 0), 0u) << url;
    const std::string unsignedPart =
        server.baseUrl() + "/bucket/" + id + "/1?sig=" + url.substr(url.find("sig=") + 4);
    struct Case {
        std::string url;
        long status;
    };
    const Case cases[] = {
        {url + "x", 403},    {url.substr(0, url.find("?")), 403},
        {unsignedPart, 403}, {server.baseUrl() + "/bucket/nope/2?sig=x", 404},
        {url, 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        HttpAnswer answer = putPart(c.url, "4567");
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.header("ETag").has_value(), c.status == 200);
    }
    EXPECT_EQ(addresses(id, json::array({2})).at("2"), url);
    EXPECT_EQ(sendJson("POST", "sync/uploads/" + id + "/parts", {{"part_numbers", json::array({3})}}).code(),
              "invalid_parts");
    EXPECT_EQ(sendJson("POST", "sync/uploads/" + id + "/parts", {{"part_numbers", json::array({0})}}).code(),
              "invalid_parts");
}

TEST_F(ChunkedUploads, AbortClosesTheUploadForGood) {
    ApiAnswer started = start({{"name", "f"}, {"size", 4}, {"parent", "root"}});
    std::string id = started.data().at("id");
    std::string url = addresses(id, json::array({1})).at("1");

    ApiAnswer aborted = sendJson("POST", "sync/uploads/" + id + "/abort", json::object());
    ApiAnswer again = api("POST", "sync/uploads/" + id + "/abort");

    EXPECT_EQ(aborted.body, json({{"data", json::object()}}));
    EXPECT_EQ(again.status, 200);
    EXPECT_EQ(stateOf(id), UploadState::aborted);
    EXPECT_EQ(putPart(url, "data").status, 409);
    EXPECT_EQ(complete(id, json::array()).code(), "upload_closed");
    EXPECT_EQ(api("POST", "sync/uploads/unknown/abort").status, 404);
    EXPECT_TRUE(drive.list("root").empty());
}

TEST_F(ChunkedUploads, ScriptedFaultsReachPartAddresses) {
    ApiAnswer started = start({{"name", "f"}, {"size", 4}, {"parent", "root"}});
    std::string id = started.data().at("id");
    std::string url = addresses(id, json::array({1})).at("1");
    server.script("PUT", "/bucket/" + id + "/1", {{.status = 503}});

    HttpAnswer refused = putPart(url, "abcd");
    HttpAnswer stored = putPart(url, "abcd");

    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(stored.status, 200);
    EXPECT_EQ(server.requests("PUT", "/bucket/" + id + "/1").size(), 2u);
    EXPECT_EQ(server.requests("PUT", "/bucket/" + id + "/1").back().header("Authorization"), std::nullopt);
}

} // namespace
} // namespace testserver_tests
