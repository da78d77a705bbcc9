/*
 * Checks the upload of a large file in parts: start, ask for part addresses in batches, PUT each
 * part, then complete. The fixture's helpers script the server's answer for each of these steps
 * under the upload id u1, and a test runs uploadLarge on a local file. It then reads the recorded
 * requests to see the batches, the bytes and the retries. A failure after the start must end in
 * one abort, which aborts() counts.
 */
#include "drivekit/drive_api_error.h"
#include "platform/foundation/files.h"
#include "sync_api_fixture.h"

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace sync_api_chunked_upload_test {

using namespace drivekit;
using namespace drivekit::testing;
namespace files = platform::foundation::files;
using testserver::ScriptedAnswer;

namespace {

class SyncAPIChunkedUpload : public SyncAPIFixture {
protected:
    // Declared before local, whose path is built from it.
    std::filesystem::path folder = files::makeTemporaryDirectory("chunked-test");
    std::filesystem::path local = folder / "big.bin";
    ~SyncAPIChunkedUpload() override { std::filesystem::remove_all(folder); }

    void writeFile(size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) {
            // The letters repeat every 26 bytes, so a part's text shows the offset it was read
            // from.
            bytes[i] = char('a' + i % 26);
        }
        files::atomicWrite(local, bytes);
    }

    void scriptStart(const std::string& id, std::int64_t partBytes, int parts) {
        server.script("POST", "/api/sync/uploads/start",
                      {{200, R"({"data":{"id":")" + id + R"(","part_bytes":)" + std::to_string(partBytes) +
                                 R"(,"parts":)" + std::to_string(parts) + "}}"}});
    }
    std::string partAddress(int n) { return server.baseUrl() + "/bucket/u1/" + std::to_string(n) + "?sig=s"; }
    // Answers with addresses for the given part numbers, in order of the batches asked.
    void scriptAddresses(std::vector<std::pair<int, int>> ranges) {
        std::vector<ScriptedAnswer> answers;
        // Both ends of a range are included, and each range becomes one answer, so {{1, 40}, {41,
        // 60}} scripts two answers.
        for (auto [first, last] : ranges) {
            nlohmann::json urls = nlohmann::json::object();
            for (int n = first; n <= last; ++n) {
                // The addresses are keyed by the part number written as text.
                urls[std::to_string(n)] = partAddress(n);
            }
            answers.push_back({200, nlohmann::json{{"data", {{"urls", urls}}}}.dump()});
        }
        server.script("POST", "/api/sync/uploads/u1/parts", answers);
    }
    void scriptParts(int count) {
        for (int n = 1; n <= count; ++n) {
            // The quotes belong to the ETag's value and must come back unchanged in the complete
            // request.
            server.scriptAlways("PUT", "/bucket/u1/" + std::to_string(n),
                                {200, "", {{"ETag", "\"e" + std::to_string(n) + "\""}}});
        }
    }
    void scriptComplete() {
        server.script("POST", "/api/sync/uploads/u1/complete", {{200, nodeBody("big")}});
    }

    // One inner list for each address request, in the order they were sent.
    std::vector<std::vector<int>> askedBatches() {
        std::vector<std::vector<int>> out;
        for (const auto& request : sent("POST", "/api/sync/uploads/u1/parts")) {
            out.push_back(nlohmann::json::parse(request.body)["part_numbers"].get<std::vector<int>>());
        }
        return out;
    }
    // Counts aborts of the upload u1 only.
    size_t aborts() { return sent("POST", "/api/sync/uploads/u1/abort").size(); }

    // Runs an upload that should fail and answers its error. The size is what the caller claims
    // and may differ from the real file, which the changed-size test relies on.
    DriveAPIError uploadFailure(std::int64_t size) {
        try {
            api.uploadLarge(local, size, "big.bin", "p", std::nullopt, std::nullopt);
        } catch (const DriveAPIError& error) {
            return error;
        }
        ADD_FAILURE() << "the upload did not fail";
        // Gives the caller an object to compare after the failure is recorded; no test expects the
        // status -1.
        return DriveAPIError(-1, std::nullopt, "");
    }
};

std::vector<int> range(int first, int last) {
    std::vector<int> out;
    for (int n = first; n <= last; ++n) {
        out.push_back(n);
    }
    return out;
}

} // namespace

TEST_F(SyncAPIChunkedUpload, OnePart) {
    writeFile(10);
    scriptStart("u1", 16, 1);
    scriptAddresses({{1, 1}});
    scriptParts(1);
    scriptComplete();
    EXPECT_EQ(api.uploadLarge(local, 10, "big.bin", std::nullopt, std::nullopt, std::nullopt).key, "big");
    auto start = nlohmann::json::parse(sent("POST", "/api/sync/uploads/start")[0].body);
    // Compares the whole object, so a parent or replaced entry that was not given must be left
    // out, not sent as null.
    EXPECT_EQ(start, (nlohmann::json{{"name", "big.bin"}, {"size", 10}}));
    auto put = sent("PUT", "/bucket/u1/1").at(0);
    EXPECT_EQ(put.body, "abcdefghij");
    // The part address is a signed URL outside the API, so the access token must not travel with
    // it.
    EXPECT_FALSE(put.header("Authorization"));
    EXPECT_FALSE(put.header("Content-Type") && put.header("Content-Type") != "application/octet-stream");
    auto complete = nlohmann::json::parse(sent("POST", "/api/sync/uploads/u1/complete")[0].body);
    EXPECT_EQ(complete, nlohmann::json::parse(R"({"parts":[{"part_number":1,"etag":"\"e1\""}]})"));
    EXPECT_EQ(aborts(), 0u);
}

// The server may name any part size, up to the largest 64-bit number, for a file of ten bytes. A
// buffer of that size could not be allocated, so what is read has to follow the file.
TEST_F(SyncAPIChunkedUpload, ThePartSizeTheServerNamesNeverSizesMemory) {
    const std::int64_t partSizes[] = {std::int64_t(1) << 30, std::int64_t(1) << 62,
                                      std::numeric_limits<std::int64_t>::max()};
    writeFile(10);
    for (auto partBytes : partSizes) {
        SCOPED_TRACE(partBytes);
        // Makes at(0) below the request of this round and not of the one before.
        server.clearRequests();
        scriptStart("u1", partBytes, 1);
        scriptAddresses({{1, 1}});
        scriptParts(1);
        scriptComplete();
        EXPECT_EQ(api.uploadLarge(local, 10, "big.bin", "p", std::nullopt, std::nullopt).key, "big");
        EXPECT_EQ(sent("PUT", "/bucket/u1/1").at(0).body, "abcdefghij");
        server.clearScripts();
    }
}

TEST_F(SyncAPIChunkedUpload, TwoHundredFiftyPartsInBatchesOfAHundred) {
    // 999 bytes in parts of 4 make 249 full parts and a last one of 3 bytes.
    writeFile(250 * 4 - 1);
    scriptStart("u1", 4, 250);
    scriptAddresses({{1, 100}, {101, 200}, {201, 250}});
    scriptParts(250);
    scriptComplete();
    api.uploadLarge(local, 999, "big.bin", "p", "old", "\"e0\"");
    EXPECT_EQ(askedBatches(),
              (std::vector<std::vector<int>>{range(1, 100), range(101, 200), range(201, 250)}));
    auto complete = nlohmann::json::parse(sent("POST", "/api/sync/uploads/u1/complete")[0].body);
    ASSERT_EQ(complete["parts"].size(), 250u);
    EXPECT_EQ(complete["parts"][249]["part_number"], 250);
    EXPECT_EQ(sent("PUT", "/bucket/u1/1").at(0).body, "abcd");
    // Part 250 starts at offset 249 * 4 = 996, and 996 % 26 = 8 is the letter "i".
    EXPECT_EQ(sent("PUT", "/bucket/u1/250").at(0).body, "ijk");
    auto start = nlohmann::json::parse(sent("POST", "/api/sync/uploads/start")[0].body);
    EXPECT_EQ(start["replaces"], "old");
    EXPECT_EQ(start["expected_etag"], "\"e0\"");
}

// The client asks for parts 1 to 60 and gets addresses up to 40. It must use those and then ask
// from 41, neither failing nor asking again for the first 40.
TEST_F(SyncAPIChunkedUpload, AShortAddressAnswerStartsTheNextBatchWhereItEnded) {
    writeFile(60 * 2);
    scriptStart("u1", 2, 60);
    scriptAddresses({{1, 40}, {41, 60}});
    scriptParts(60);
    scriptComplete();
    api.uploadLarge(local, 120, "big.bin", "p", std::nullopt, std::nullopt);
    EXPECT_EQ(askedBatches(), (std::vector<std::vector<int>>{range(1, 60), range(41, 60)}));
}

// An address that is absent, unreadable or not a web address gives the same error, and no part is
// sent to it.
TEST_F(SyncAPIChunkedUpload, MissingOrUnusableAddresses) {
    struct Case {
        const char* name;
        std::string urls;
    } cases[] = {
        {"not named", R"({"2":"http://127.0.0.1/x"})"},
        {"not a url", R"({"1":"::::"})"},
        {"file scheme", R"({"1":"file:///etc/passwd"})"},
        {"ftp scheme", R"({"1":"ftp://127.0.0.1/x"})"},
    };
    writeFile(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        scriptStart("u1", 4, 1);
        server.script("POST", "/api/sync/uploads/u1/parts", {{200, R"({"data":{"urls":)" + c.urls + "}}"}});
        auto error = uploadFailure(4);
        // Status 0 marks an error the client found itself, as the server had answered 200.
        EXPECT_EQ(error.status, 0);
        EXPECT_EQ(error.code, "upload_part_missing");
        EXPECT_EQ(error.message, "The server named no address for part 1.");
        EXPECT_EQ(aborts(), 1u);
        // An answer that lacks the very next part is not asked for again, which could otherwise go
        // on forever.
        EXPECT_EQ(askedBatches().size(), 1u);
    }
}

// The statuses 408, 429 and 503 are tried again, up to three attempts in all; 400 and 404 fail at
// once. A 200 without an ETag fails too, because the complete request needs the ETag of each part.
TEST_F(SyncAPIChunkedUpload, PartRetries) {
    struct Case {
        const char* name;
        std::vector<ScriptedAnswer> answers;
        std::optional<std::int64_t> failedStatus;
        size_t attempts;
    } cases[] = {
        {"503 503 200", {{503}, {503}, {200, "", {{"ETag", "\"x\""}}}}, std::nullopt, 3},
        {"503 three times", {{503}, {503}, {503}}, 503, 3},
        {"404", {{404}}, 404, 1},
        {"200 without ETag", {{200}}, 200, 1},
        {"408 then 429 then 200", {{408}, {429}, {200, "", {{"ETag", "\"x\""}}}}, std::nullopt, 3},
        {"400", {{400}}, 400, 1},
    };
    writeFile(4);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        server.clearScripts();
        scriptStart("u1", 4, 1);
        scriptAddresses({{1, 1}});
        server.script("PUT", "/bucket/u1/1", c.answers);
        scriptComplete();
        if (c.failedStatus) {
            auto error = uploadFailure(4);
            // The status is that of the last answer to the part, even when it was 200.
            EXPECT_EQ(error.status, *c.failedStatus);
            EXPECT_EQ(error.code, "upload_part_failed");
            EXPECT_EQ(error.message, "Part 1 was not stored.");
            EXPECT_EQ(aborts(), 1u);
        } else {
            EXPECT_NO_THROW(api.uploadLarge(local, 4, "big.bin", "p", std::nullopt, std::nullopt));
            EXPECT_EQ(aborts(), 0u);
        }
        EXPECT_EQ(sent("PUT", "/bucket/u1/1").size(), c.attempts);
    }
}

// Until the start has answered with an id, there is no upload to abort.
TEST_F(SyncAPIChunkedUpload, AbortOnlyAfterTheStart) {
    writeFile(4);
    server.script("POST", "/api/sync/uploads/start", {{500}});
    EXPECT_EQ(uploadFailure(4).status, 500);
    server.script("POST", "/api/sync/uploads/start", {{200, "{}"}});
    EXPECT_EQ(uploadFailure(4).message, "The answer carried no data.");
    EXPECT_TRUE(sent("POST", "/api/sync/uploads/u1/abort").empty());

    scriptStart("u1", 4, 1);
    scriptAddresses({{1, 1}});
    scriptParts(1);
    server.script("POST", "/api/sync/uploads/u1/complete", {{200, R"({"data":{}})"}});
    // The abort fails as well, yet the caller must still see the error that caused it.
    server.script("POST", "/api/sync/uploads/u1/abort", {{500}});
    EXPECT_EQ(uploadFailure(4).message, "The answer carried no entry.");
    EXPECT_EQ(aborts(), 1u);
}

// The id comes from the server and goes into later paths. Its "/", "?" and "#" must be escaped, or
// "../x?y#z" would lead to a different address.
TEST_F(SyncAPIChunkedUpload, UploadIdentifiersStayOneSegment) {
    writeFile(4);
    server.script("POST", "/api/sync/uploads/start",
                  {{200, R"({"data":{"id":"../x?y#z","part_bytes":4,"parts":1}})"}});
    server.script("POST", "/api/sync/uploads/..%2Fx%3Fy%23z/parts", {{500}});
    EXPECT_EQ(uploadFailure(4).status, 500);
    // Checked by its full path, since aborts() looks only at u1.
    EXPECT_EQ(sent("POST", "/api/sync/uploads/..%2Fx%3Fy%23z/abort").size(), 1u);
}

// Each upload claims 8 bytes in parts of 4. With 9 real bytes one is left over, with 3 the first
// part is already short, and with 4 the second part is empty.
TEST_F(SyncAPIChunkedUpload, AFileThatChangedSizeIsNeverReportedAsStored) {
    struct Case {
        const char* name;
        size_t fileSize;
        int parts;
    } cases[] = {{"bytes left after the last part", 9, 2},
                 {"file ended before the last part", 3, 2},
                 {"last part empty", 4, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        writeFile(c.fileSize);
        scriptStart("u1", 4, c.parts);
        scriptAddresses({{1, c.parts}});
        scriptParts(c.parts);
        scriptComplete();
        auto error = uploadFailure(8);
        EXPECT_EQ(error.status, 0);
        EXPECT_EQ(error.code, "upload_size_changed");
        EXPECT_EQ(aborts(), 1u);
        // The size check must come before the complete request, or the server would store a file
        // that does not match.
        EXPECT_TRUE(sent("POST", "/api/sync/uploads/u1/complete").empty());
        // Drops answers this case did not use, such as the one for complete, before the next case
        // scripts its own.
        server.clearScripts();
    }
}

} // namespace sync_api_chunked_upload_test
