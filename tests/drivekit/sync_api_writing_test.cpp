#include "drivekit/drive_api_error.h"
#include "platform/foundation/files.h"
#include "sync_api_fixture.h"

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace sync_api_writing_test {

using namespace drivekit;
using namespace drivekit::testing;
namespace files = platform::foundation::files;

namespace {

class SyncAPIWriting : public SyncAPIFixture {
protected:
    std::filesystem::path folder = files::makeTemporaryDirectory("writing-test");
    std::filesystem::path local = folder / "local.bin";
    SyncAPIWriting() { files::atomicWrite(local, "file body"); }
    ~SyncAPIWriting() override { std::filesystem::remove_all(folder); }
};

} // namespace

TEST(SyncAPIEtag, Normalisation) {
    struct Case {
        const char* etag;
        const char* sent;
    } cases[] = {
        {"*", "*"},       {"abc", "\"abc\""}, {"\"abc\"", "\"abc\""},       {"\"\"abc\"\"\"", "\"abc\""},
        {"", "\"\""},     {"\"\"", "\"\""},   {"W/\"abc\"", "\"W/\"abc\""}, {"a\"b", "\"a\"b\""},
        {"**", "\"**\""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.etag);
        EXPECT_EQ(SyncAPI::normalisedEtag(c.etag), c.sent);
    }
}

TEST_F(SyncAPIWriting, CreateFileStreamsTheFileWithItsHeaders) {
    server.script("PUT", "/api/sync/items/p/new", {{401}, {200, nodeBody("n1")}});
    auto entry = api.createFile("p", "Q&A + notes.txt", local, "item-7");
    EXPECT_EQ(entry.key, "n1");
    auto requests = sent("PUT", "/api/sync/items/p/new");
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& request : requests) {
        EXPECT_EQ(request.body, "file body");
        EXPECT_EQ(request.queryValue("name"), "Q&A + notes.txt");
        EXPECT_EQ(request.header("Idempotency-Key"), "item-7");
        EXPECT_EQ(request.header("Content-Type"), "application/octet-stream");
        EXPECT_EQ(request.header("Accept"), "application/json");
    }
}

TEST_F(SyncAPIWriting, CreatesWithoutOnceSendNoIdempotencyHeader) {
    server.script("PUT", "/api/sync/items/p/new", {{200, nodeBody("n1")}});
    server.script("POST", "/api/sync/items/p/folders", {{200, nodeBody("f1")}});
    api.createFile("p", "a", local, std::nullopt);
    api.createFolder("p", "Folder", std::nullopt);
    EXPECT_FALSE(sent("PUT", "/api/sync/items/p/new")[0].header("Idempotency-Key"));
    auto folderRequest = sent("POST", "/api/sync/items/p/folders")[0];
    EXPECT_FALSE(folderRequest.header("Idempotency-Key"));
    EXPECT_EQ(folderRequest.body, R"({"name":"Folder"})");
}

TEST_F(SyncAPIWriting, ReplaceSendsIfMatchAndNeedsAnEntry) {
    server.script("PUT", "/api/sync/items/k/content", {{200, nodeBody("k")}});
    api.replace("k", local, "e1");
    EXPECT_EQ(sent("PUT", "/api/sync/items/k/content")[0].header("If-Match"), "\"e1\"");

    for (const char* body : {R"({"data":{}})", "{}"}) {
        SCOPED_TRACE(body);
        server.script("PUT", "/api/sync/items/k/content", {{200, body}});
        try {
            api.replace("k", local, "*");
            ADD_FAILURE();
        } catch (const DriveAPIError& error) {
            EXPECT_EQ(error.message, "The answer carried no entry.");
        }
    }
    server.clearRequests();
    EXPECT_THROW(api.replace("k", local, "e1\r\nX-Injected: 1"), DriveAPIError);
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(SyncAPIWriting, UpdateBodies) {
    struct Case {
        std::optional<std::string> name;
        std::optional<std::string> parent;
        const char* body;
    } cases[] = {
        {"New.txt", std::nullopt, R"({"name":"New.txt"})"},
        {std::nullopt, "p2", R"({"parent":"p2"})"},
        {std::nullopt, std::nullopt, "{}"},
        {"N", "p2", R"({"name":"N","parent":"p2"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        server.clearRequests();
        server.script("PATCH", "/api/sync/items/k", {{200, nodeBody("k")}});
        api.update("k", c.name, c.parent);
        auto request = sent("PATCH", "/api/sync/items/k").at(0);
        EXPECT_EQ(nlohmann::json::parse(request.body), nlohmann::json::parse(c.body));
        EXPECT_EQ(request.header("Content-Type"), "application/json");
    }
}

TEST_F(SyncAPIWriting, DeleteOutcomes) {
    server.script("DELETE", "/api/sync/items/k", {{200, R"({"data":{"anything":1}})"}});
    EXPECT_NO_THROW(api.remove("k"));
    server.script("DELETE", "/api/sync/items/k", {{404, "gone"}});
    EXPECT_NO_THROW(api.remove("k"));
    server.script("DELETE", "/api/sync/items/k", {{403, R"({"code":"file_is_evidence","message":"Kept."})"}});
    try {
        api.remove("k");
        FAIL();
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.code, "file_is_evidence");
    }
    server.script("DELETE", "/api/sync/items/k", {{204}});
    EXPECT_THROW(api.remove("k"), DecodingError);
}

} // namespace sync_api_writing_test
