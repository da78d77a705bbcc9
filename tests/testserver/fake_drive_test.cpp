/*
 * Exercises the fake drive's sync API over HTTP: state, paging, downloads, creation, replacement,
 * patching, deletion and refusals. Tests seed items through drive, call the API with the fixture's
 * helpers, then compare the answers with the seeded values or with what drive reports afterwards.
 * Several tests run a table of cases against one drive, and in the replace and patch tables later
 * rows depend on what earlier rows left behind, so their order matters.
 */
#include "drive_fixture.h"
#include "platform/foundation/files.h"
#include "platform/foundation/iso8601.h"

#include <fstream>

namespace testserver_tests {
namespace {

using nlohmann::json;
using testserver::DriveSettings;

// Accepts only a string that ends in Z and that the ISO 8601 parser can read. The type check comes
// first because get<std::string>() would throw on a number or null.
bool isWholeSecondUtc(const json& value) {
    if (!value.is_string()) {
        return false;
    }
    const std::string text = value.get<std::string>();
    return text.ends_with('Z') && platform::foundation::iso8601::parse(text).has_value();
}

TEST_F(FakeDrive, StateNamesCursorSettingsRootAndItsChildren) {
    DriveSettings settings;
    settings.userName = "Ada Lovelace";
    settings.maxUploadBytes = 1234;
    settings.directUploadFromBytes = 99;
    drive.configure(settings);
    std::string folder = drive.addFolder("root", "Docs");
    std::string file = drive.addFile("root", "notes.txt", "hello");
    // Sits one level below the root's children, so it must stay out of the listing: the state
    // shows only direct children of the root.
    drive.addFile(folder, "deeper.txt", "not listed");

    ApiAnswer answer = get("sync/state");

    ASSERT_EQ(answer.status, 200);
    const json& state = answer.data();
    EXPECT_EQ(state.at("cursor"), drive.cursor());
    EXPECT_EQ(state.at("user_name"), "Ada Lovelace");
    EXPECT_EQ(state.at("max_upload_bytes"), 1234);
    EXPECT_EQ(state.at("direct_upload_from_bytes"), 99);
    EXPECT_EQ(state.at("root").at("key"), "root");
    EXPECT_EQ(state.at("root").at("is_collection"), true);
    EXPECT_EQ(state.at("root").at("fixed"), true);
    // The order counts as well as the names, because the checks below take the folder from index 0
    // and the file from index 1.
    EXPECT_EQ(namesOf(state.at("children")), (std::vector<std::string>{"Docs", "notes.txt"}));

    const json& folderNode = state.at("children").at(0);
    EXPECT_EQ(folderNode.at("key"), folder);
    EXPECT_EQ(folderNode.at("is_collection"), true);
    EXPECT_EQ(folderNode.at("can_contain"), true);
    // A folder leaves these fields out altogether instead of sending them as null.
    EXPECT_FALSE(folderNode.contains("etag"));
    EXPECT_FALSE(folderNode.contains("size"));

    const json& fileNode = state.at("children").at(1);
    EXPECT_EQ(fileNode.at("key"), file);
    EXPECT_EQ(fileNode.at("kind"), "file");
    EXPECT_EQ(fileNode.at("is_collection"), false);
    // The five bytes of "hello".
    EXPECT_EQ(fileNode.at("size"), 5);
    EXPECT_EQ(fileNode.at("mime"), "text/plain");
    EXPECT_EQ(fileNode.at("etag"), drive.find(file)->etag);
    EXPECT_EQ(fileNode.at("version"), 1);
    EXPECT_EQ(fileNode.at("read_only"), false);
    EXPECT_EQ(fileNode.at("fixed"), false);
    EXPECT_EQ(fileNode.at("can_contain"), false);
    EXPECT_TRUE(isWholeSecondUtc(fileNode.at("created_at"))) << fileNode.at("created_at");
    EXPECT_TRUE(isWholeSecondUtc(fileNode.at("modified_at"))) << fileNode.at("modified_at");
    EXPECT_EQ(fileNode.at("web_url"), server.baseUrl() + "/drive/" + file);
}

TEST_F(FakeDrive, ChildrenArePagedAndNotEnveloped) {
    std::string folder = drive.addFolder("root", "Five");
    for (const char* name : {"a", "b", "c", "d", "e"}) {
        drive.addFile(folder, name, name);
    }
    std::string empty = drive.addFolder("root", "Empty");
    struct Case {
        std::string query;
        std::vector<std::string> names;
        int lastPage;
    };
    // Five children at two per page make three pages (2 + 2 + 1), so page 3 holds just "e", and
    // page 4 is empty yet still answers 200 with last page 3. The huge values are the largest
    // signed 64-bit integer, where multiplying page by page size would overflow. An empty folder
    // still reports last page 1, not 0.
    const Case cases[] = {
        {"key=" + folder, {"a", "b", "c", "d", "e"}, 1},
        {"key=" + folder + "&page=1&per_page=2", {"a", "b"}, 3},
        {"key=" + folder + "&page=3&per_page=2", {"e"}, 3},
        {"key=" + folder + "&page=4&per_page=2", {}, 3},
        {"key=" + folder + "&page=9223372036854775807&per_page=9223372036854775807", {}, 1},
        {"key=" + folder + "&page=1&per_page=5", {"a", "b", "c", "d", "e"}, 1},
        {"key=" + empty + "&page=1&per_page=1000", {}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ApiAnswer answer = get("sync/children?" + c.query);
        ASSERT_EQ(answer.status, 200);
        // Cuts the key out of the query: 4 skips "key=", and the count stops before the first "&".
        // Without an "&", find gives npos, so the count is huge and substr runs to the end. This
        // works only while the keys need no percent-encoding.
        EXPECT_EQ(answer.data().at("node").at("key"), c.query.substr(4, c.query.find('&') - 4));
        EXPECT_EQ(namesOf(answer.data().at("children")), c.names);
        EXPECT_EQ(answer.body.at("meta").at("last_page"), c.lastPage);
    }
}

TEST_F(FakeDrive, ChildrenRefuseUnknownKeysAndBadPaging) {
    std::string file = drive.addFile("root", "f", "");
    struct Case {
        std::string query;
        long status;
        std::string code;
    };
    // A well-formed key that names nothing gets 404. A file's key, a missing key parameter, a page
    // size of zero and a page that is not a number get 400, told apart by the code.
    const Case cases[] = {
        {"key=missing", 404, "not_found"},           {"key=" + file, 400, "not_a_collection"},
        {"page=1", 400, "invalid_request"},          {"key=root&per_page=0", 400, "invalid_request"},
        {"key=root&page=x", 400, "invalid_request"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        ApiAnswer answer = get("sync/children?" + c.query);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.code(), c.code);
    }
}

TEST_F(FakeDrive, ItemNamesItsParentAndTakesTheKeyDecoded) {
    // The last argument sets the key, so the test can use characters that the targets below must
    // percent-encode: a slash and a space here, and non-ASCII letters, a semicolon and a percent
    // sign for the file.
    std::string folder = drive.addFolder("root", "Odd", "a/b c");
    std::string file = drive.addFile(folder, "x", "", "Grüße;%");
    struct Case {
        std::string target;
        std::string key;
        std::optional<std::string> parent;
    };
    // "%2F" must turn into a slash within the key, not a path separator. "%C3%BC" and "%C3%9F" are
    // the UTF-8 bytes of "ü" and "ß", and "%3B%25" gives ";%". The root has no parent, so its
    // answer must lack the field entirely.
    const Case cases[] = {
        {"sync/items/a%2Fb%20c", folder, "root"},
        {"sync/items/Gr%C3%BC%C3%9Fe%3B%25", file, folder},
        {"sync/items/root", "root", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        ApiAnswer answer = get(c.target);
        ASSERT_EQ(answer.status, 200);
        EXPECT_EQ(answer.node().at("key"), c.key);
        EXPECT_EQ(answer.data().contains("parent"), c.parent.has_value());
        if (c.parent) {
            EXPECT_EQ(answer.data().at("parent"), *c.parent);
        }
    }
    // With a bare slash the path has one more segment, so it no longer names the folder whose key
    // contains that slash.
    EXPECT_EQ(get("sync/items/a/b%20c").status, 404);
    EXPECT_EQ(get("sync/items/nothing").code(), "not_found");
}

TEST_F(FakeDrive, DownloadAnswersTheRawContent) {
    // The explicit length keeps the leading NUL byte; without it the string would end there and be
    // empty. The NUL and the 0xFF byte show that content passes through untouched by text
    // handling.
    const std::string binary("\0\x01\xff text\n", 9);
    std::string file = drive.addFile("root", "b.bin", binary);
    std::string empty = drive.addFile("root", "empty", "");

    ApiAnswer full = get("sync/items/" + file + "/content");
    ApiAnswer none = get("sync/items/" + empty + "/content");
    ApiAnswer folder = get("sync/items/root/content");
    ApiAnswer missing = get("sync/items/gone/content");

    EXPECT_EQ(full.status, 200);
    EXPECT_EQ(full.raw.body, binary);
    EXPECT_EQ(none.status, 200);
    EXPECT_EQ(none.raw.body, "");
    EXPECT_EQ(folder.code(), "not_a_file");
    EXPECT_EQ(missing.status, 404);
}

TEST_F(FakeDrive, CreatesRepeatedUnderOneIdempotencyKeyCreateOnce) {
    struct Case {
        const char* name;
        // Takes the headers as a parameter so that the same request can be sent with the same,
        // another or no idempotency key.
        std::function<ApiAnswer(FakeDrive&, std::vector<std::string>)> create;
    };
    const Case cases[] = {
        {"folder",
         [](FakeDrive& test, std::vector<std::string> headers) {
             return test.sendJson("POST", "sync/items/root/folders", {{"name", "Made"}}, headers);
         }},
        {"file",
         [](FakeDrive& test, std::vector<std::string> headers) {
             headers.push_back("Content-Type: application/octet-stream");
             return test.api("PUT", "sync/items/root/new?name=Made", headers, "bytes");
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Built from the case name, so the file case cannot be answered with the result remembered
        // for the folder case.
        const std::string once = std::string("Idempotency-Key: ") + c.name;
        ApiAnswer first = c.create(*this, {once});
        ApiAnswer repeated = c.create(*this, {once});
        ApiAnswer otherKey = c.create(*this, {once + "-other"});
        ApiAnswer noKey = c.create(*this, {});

        ASSERT_EQ(first.status, 200);
        EXPECT_EQ(first.node().at("name"), "Made");
        EXPECT_EQ(first.data().at("parent"), "root");
        EXPECT_EQ(repeated.status, 200);
        EXPECT_EQ(repeated.node(), first.node());
        // Another key makes this a new request, and "Made" already exists in the root, so it
        // conflicts. Sending no key behaves the same way.
        EXPECT_EQ(otherKey.code(), "name_taken");
        EXPECT_EQ(otherKey.status, 409);
        EXPECT_EQ(noKey.code(), "name_taken");
        EXPECT_EQ(drive.list("root").size(), 1u);

        // Removing the item directly on the drive shows that a repeat is answered from the
        // remembered result, not by looking the item up. It also empties the root, which the next
        // case needs because it creates the same name.
        drive.remove(first.node().at("key"));
        ApiAnswer afterRemoval = c.create(*this, {once});
        EXPECT_EQ(afterRemoval.node(), first.node()) << "the first result stands, nothing is made again";
        EXPECT_TRUE(drive.list("root").empty());
    }
}

TEST_F(FakeDrive, NewFileTakesItsBodyAndName) {
    std::string folder = drive.addFolder("root", "In");

    // The "&" is sent as "%26"; a bare one would end the name parameter after "a".
    ApiAnswer answer = api("PUT", "sync/items/" + folder + "/new?name=a%26b.txt",
                           {"Content-Type: application/octet-stream"}, "contents");

    ASSERT_EQ(answer.status, 200);
    EXPECT_EQ(answer.node().at("name"), "a&b.txt");
    EXPECT_EQ(answer.node().at("size"), 8);
    EXPECT_EQ(answer.node().at("version"), 1);
    EXPECT_EQ(drive.readContent(answer.node().at("key")), "contents");
    // Without a name parameter the request is malformed and gets an error code, whereas a parent
    // that does not exist gives 404.
    EXPECT_EQ(api("PUT", "sync/items/" + folder + "/new", {}, "x").code(), "invalid_request");
    EXPECT_EQ(api("PUT", "sync/items/missing/new?name=x", {}, "x").status, 404);
}

TEST_F(FakeDrive, ReplaceChecksIfMatchAgainstTheCurrentEtag) {
    std::string file = drive.addFile("root", "f.txt", "v1");
    const std::string firstEtag = drive.find(file)->etag;
    struct Case {
        std::string ifMatch; // "" sends no If-Match
        bool replaces;
    };
    // The strong current etag, "*" and no header at all let the write through. The weak form is
    // refused even though its value is current, because If-Match compares strongly.
    const Case cases[] = {
        {"If-Match: *", true},
        {"If-Match: \"" + firstEtag + "\"", false}, // no longer current after the first case
        {"If-Match: W/\"@current\"", false},
        {"If-Match: \"@current\"", true},
        {"", true},
    };
    // Counts successful writes only. Rows one, four and five replace the content, so the version
    // goes from 1 to 4, and the two refused rows leave it alone.
    std::int64_t version = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ifMatch);
        // Read again for each row because a successful write changes the etag; "@current" in the
        // row is filled in from this value.
        std::string current = drive.find(file)->etag;
        std::string header = withEtag(c.ifMatch, current);
        std::vector<std::string> headers{"Content-Type: application/octet-stream"};
        if (!header.empty()) {
            headers.push_back(header);
        }
        // Named after the version this write would produce, so it differs from what the file holds
        // and a write that did nothing would show.
        const std::string content = "content " + std::to_string(version + 1);

        ApiAnswer answer = api("PUT", "sync/items/" + file + "/content", headers, content);

        if (c.replaces) {
            ASSERT_EQ(answer.status, 200);
            ++version;
            EXPECT_EQ(answer.node().at("version"), version);
            EXPECT_NE(answer.node().at("etag"), current);
            EXPECT_EQ(answer.node().at("etag"), drive.find(file)->etag);
            EXPECT_EQ(drive.readContent(file), content);
        } else {
            EXPECT_EQ(answer.status, 409);
            EXPECT_EQ(answer.code(), "version_conflict");
            // An unchanged etag shows that the refused write did not touch the file.
            EXPECT_EQ(drive.find(file)->etag, current);
        }
    }
}

TEST_F(FakeDrive, WriteRequestsRefuseMalformedBodies) {
    struct Case {
        const char* name;
        std::string body;
        long status;
        std::string code;
    };
    // The last body is valid JSON with a name of 17 MiB, so its size alone accounts for the 413
    // and not its form.
    const Case cases[] = {
        {"not JSON", "name=x", 400, "invalid_request"},
        {"an array", R"(["x"])", 400, "invalid_request"},
        {"name missing", R"({"title":"x"})", 400, "invalid_request"},
        {"name empty", R"({"name":""})", 400, "invalid_request"},
        {"too large", R"({"name":")" + std::string(17 * 1024 * 1024, 'x') + R"("})", 413,
         "payload_too_large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiAnswer answer = api("POST", "sync/items/root/folders", {"Content-Type: application/json"}, c.body);
        EXPECT_EQ(answer.status, c.status);
        EXPECT_EQ(answer.code(), c.code);
    }
    // The refused requests must not have left a folder behind.
    EXPECT_TRUE(drive.list("root").empty());
}

TEST_F(FakeDrive, FlagsRefuseWhatTheyForbid) {
    std::string locked = drive.addFile("root", "locked", "x");
    std::string fixedFolder = drive.addFolder("root", "Fixed");
    std::string closed = drive.addFolder("root", "Closed");
    // The flags are set on the drive after the items exist, one flag per item, so each refusal
    // below can be traced to a single flag.
    drive.setReadOnly(locked, true);
    drive.setFixed(fixedFolder, true);
    drive.setCanContain(closed, false);
    struct Case {
        const char* name;
        std::function<ApiAnswer(FakeDrive&)> attempt;
    };
    // "If-Match: *" matches whatever etag the file has, so the first refusal comes from the
    // read-only flag and not from a version conflict. The root is refused deletion without a flag
    // being set here. The lambdas hold the keys by reference, which works because they run before
    // this test returns.
    const Case cases[] = {
        {"replace read-only",
         [&](FakeDrive& t) {
             return t.api("PUT", "sync/items/" + locked + "/content", {"If-Match: *"}, "y");
         }},
        {"rename read-only",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + locked, {{"name", "n"}});
         }},
        {"delete read-only", [&](FakeDrive& t) { return t.api("DELETE", "sync/items/" + locked); }},
        {"rename fixed",
         [&](FakeDrive& t) {
             return t.sendJson("PATCH", "sync/items/" + fixedFolder, {{"name", "n"}});
         }},
        {"delete fixed", [&](FakeDrive& t) { return t.api("DELETE", "sync/items/" + fixedFolder); }},
        {"delete root", [&](FakeDrive& t) { return t.api("DELETE", "sync/items/root"); }},
        {"folder in closed",
         [&](FakeDrive& t) {
             return t.sendJson("POST", "sync/items/" + closed + "/folders", {{"name", "n"}});
         }},
        {"file in closed",
         [&](FakeDrive& t) { return t.api("PUT", "sync/items/" + closed + "/new?name=n", {}, "z"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiAnswer answer = c.attempt(*this);
        EXPECT_EQ(answer.status, 403);
        EXPECT_EQ(answer.code(), "forbidden");
    }
    // The tree maps a path to the file's content, or to nullopt for a folder. Nothing from the
    // eight attempts may show in it: no "n", no "y" and no missing item.
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::optional<std::string>>{
                                {"Closed", std::nullopt}, {"Fixed", std::nullopt}, {"locked", "x"}}));
}

TEST_F(FakeDrive, PatchRenamesAndMoves) {
    std::string a = drive.addFolder("root", "A");
    std::string b = drive.addFolder("root", "B");
    std::string inner = drive.addFolder(a, "Inner");
    std::string file = drive.addFile(a, "f", "1");
    drive.addFile(b, "taken", "2");
    struct Case {
        const char* name;
        std::string key;
        json body;
        long status;
        std::string code;
        // The whole drive expected after this row, so a side effect on an unrelated item fails
        // too.
        std::map<std::string, std::optional<std::string>> tree;
    };
    // Taken before the loop; the first five rows must leave the drive exactly like this.
    const std::map<std::string, std::optional<std::string>> before = drive.tree();
    // The rows share one drive and run in order: "rename" turns A/f into A/g, "move and rename"
    // takes it on to B/h, and "move folder" expects B/h to be there. The clash row changes parent
    // and name together, so the name has to be checked in B, where "taken" exists, and neither
    // change may be kept. "into itself" would put A below its own child and cut both off from the
    // root.
    const Case cases[] = {
        {"nothing", file, json::object(), 200, "", before},
        {"name clash", file, {{"name", "taken"}, {"parent", b}}, 409, "name_taken", before},
        {"unknown parent", file, {{"parent", "nowhere"}}, 404, "not_found", before},
        {"into itself", a, {{"parent", inner}}, 400, "invalid_request", before},
        {"name not text", file, {{"name", 7}}, 400, "invalid_request", before},
        {"rename",
         file,
         {{"name", "g"}},
         200,
         "",
         {{"A", std::nullopt},
          {"A/Inner", std::nullopt},
          {"A/g", "1"},
          {"B", std::nullopt},
          {"B/taken", "2"}}},
        {"move and rename",
         file,
         {{"name", "h"}, {"parent", b}},
         200,
         "",
         {{"A", std::nullopt},
          {"A/Inner", std::nullopt},
          {"B", std::nullopt},
          {"B/h", "1"},
          {"B/taken", "2"}}},
        {"move folder",
         inner,
         {{"parent", b}},
         200,
         "",
         {{"A", std::nullopt},
          {"B", std::nullopt},
          {"B/Inner", std::nullopt},
          {"B/h", "1"},
          {"B/taken", "2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ApiAnswer answer = sendJson("PATCH", "sync/items/" + c.key, c.body);
        EXPECT_EQ(answer.status, c.status);
        // A successful answer carries no code, so code() gives "", which is what the 200 rows
        // expect.
        EXPECT_EQ(answer.code(), c.code);
        if (c.status == 200) {
            EXPECT_EQ(answer.node().at("key"), c.key);
            EXPECT_EQ(answer.data().at("parent"), drive.find(c.key)->parent);
        }
        EXPECT_EQ(drive.tree(), c.tree);
    }
}

TEST_F(FakeDrive, DeleteRemovesTheWholeSubtreeThenAnswersNotFound) {
    std::string folder = drive.addFolder("root", "Gone");
    std::string child = drive.addFile(folder, "child", "c");
    drive.addFile("root", "kept", "k");

    ApiAnswer first = api("DELETE", "sync/items/" + folder);
    ApiAnswer again = api("DELETE", "sync/items/" + folder);

    EXPECT_EQ(first.status, 200);
    // Success answers with an empty data object, not with the deleted node. The second call then
    // finds nothing and gives 404, so deletion is not silently repeatable.
    EXPECT_EQ(first.body, json({{"data", json::object()}}));
    EXPECT_EQ(again.status, 404);
    // The child was never named in a request; it must go along with its folder.
    EXPECT_FALSE(drive.find(child));
    EXPECT_EQ(drive.tree(), (std::map<std::string, std::optional<std::string>>{{"kept", "k"}}));
}

TEST_F(FakeDrive, RefusedDeletionAnswersTheRefusalAndKeepsTheItem) {
    std::string file = drive.addFile("root", "evidence.pdf", "e");
    // Sets the status, code and message that a later DELETE of this file must answer with.
    drive.refuseDeletion(file, 423, "file_is_evidence", "This file is evidence.");

    ApiAnswer answer = api("DELETE", "sync/items/" + file);

    EXPECT_EQ(answer.status, 423);
    // Compares the whole body, so an extra field would fail as well.
    EXPECT_EQ(answer.body, json({{"code", "file_is_evidence"}, {"message", "This file is evidence."}}));
    EXPECT_TRUE(drive.find(file));
}

TEST_F(FakeDrive, LargeContentStreamsThroughFilesBothWays) {
    const std::filesystem::path folder = platform::foundation::files::temporaryDirectory();
    // The port is part of the name so that servers running at the same time work on different
    // files.
    const std::filesystem::path source = folder / ("large-upload-" + std::to_string(server.port()));
    const std::filesystem::path target = source.string() + ".down";
    {
        std::ofstream out(source, std::ios::binary);
        std::string block(1024 * 1024, '\0');
        for (int i = 0; i < 40; ++i) {
            // Makes each of the 40 blocks different, so lost or swapped blocks show. The letters
            // repeat after 26 blocks, but byte i holds the value i: blocks 0 and 26 are both
            // filled with "a", yet one is marked at byte 0 and the other at byte 26. The fill also
            // wipes the previous block's mark.
            std::fill(block.begin(), block.end(), char('a' + i % 26));
            block[size_t(i)] = char(i);
            out.write(block.data(), std::streamsize(block.size()));
        }
    }

    // Calls perform directly because api can send a body only from a string, so the token header
    // is added by hand.
    ApiAnswer uploaded = answerOf(testserver::testing::perform({
        .method = "PUT",
        .url = server.apiBase() + "sync/items/root/new?name=large.bin",
        .headers = {std::string("Authorization: Bearer ") + token, "Content-Type: application/octet-stream"},
        .bodyFile = source,
    }));
    ASSERT_EQ(uploaded.status, 200);
    std::string key = uploaded.node().at("key");
    testserver::testing::HttpAnswer downloaded = testserver::testing::perform({
        .url = server.apiBase() + "sync/items/" + key + "/content",
        .headers = {std::string("Authorization: Bearer ") + token},
        .downloadFile = target,
    });

    EXPECT_EQ(downloaded.status, 200);
    EXPECT_EQ(uploaded.node().at("size"), 40 * 1024 * 1024);
    // The stored copy is compared by itself first, which tells a broken upload from a broken
    // download.
    EXPECT_EQ(platform::foundation::files::readFile(drive.find(key)->content->path()),
              platform::foundation::files::readFile(source));
    EXPECT_EQ(platform::foundation::files::readFile(target), platform::foundation::files::readFile(source));
    auto logged = server.requests("PUT", "/api/sync/items/root/new");
    ASSERT_EQ(logged.size(), 1u);
    // The request log keeps the size of this upload, 41943040 bytes, but not its bytes.
    EXPECT_EQ(logged[0].bodySize, size_t(40 * 1024 * 1024));
    EXPECT_TRUE(logged[0].body.empty());
    std::filesystem::remove(source);
    std::filesystem::remove(target);
}

TEST_F(FakeDrive, SeededContentLivesInPrivateFilesRemovedWithTheServer) {
    // A separate server, because the fixture's own lives until the test has ended and its clean-up
    // could not be checked here.
    auto owned = std::make_unique<testserver::TestServer>();
    std::string key = owned->drive().addFile("root", "f", "secret");
    std::filesystem::path file = owned->drive().find(key)->content->path();
    // Copied out while the server exists, since the drive can't be asked once it is destroyed.
    std::filesystem::path folder = file.parent_path();

    // Only the owner may read or write the file, and only the owner may enter the folder.
    EXPECT_EQ(std::filesystem::status(file).permissions(), std::filesystem::perms(0600));
    EXPECT_EQ(std::filesystem::status(folder).permissions(), std::filesystem::perms(0700));
    owned.reset();
    EXPECT_FALSE(std::filesystem::exists(folder));
}

} // namespace
} // namespace testserver_tests
