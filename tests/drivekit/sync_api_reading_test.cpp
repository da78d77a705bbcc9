/*
 * Scripts the server's answers to check how the client's reading calls deal with them: listings in
 * pages, repeats after a 401, missing data, downloads to disk, and answers or listings without
 * end. Answers given to script are used up in order, one for each request to that method and path,
 * while scriptAlways gives the same answer again and again. Many tests then look at the requests
 * the server recorded, since how often the client asked matters as much as what it returned.
 */
#include "drivekit/drive_api_error.h"
#include "drivekit/signed_out_error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/url_error.h"
#include "sync_api_fixture.h"

#include <future>
#include <thread>

// A namespace of its own keeps the directives below out of the sources built beside this one.
namespace sync_api_reading_test {

using namespace drivekit;
using namespace drivekit::testing;
namespace files = platform::foundation::files;

namespace {

// Builds one page of a listing. The meta member is written only when lastPage is given, so that a
// test can also answer without it: page("c", {"a"}, 2) has node c, one child a and a last_page of
// 2.
std::string page(const std::string& node, std::vector<std::string> children, std::optional<int> lastPage) {
    std::string list;
    for (const auto& child : children) {
        list += (list.empty() ? "" : ",") + entryJson(child);
    }
    std::string body = R"({"data":{"node":)" + entryJson(node, true) + R"(,"children":[)" + list + "]}";
    if (lastPage) {
        body += R"(,"meta":{"last_page":)" + std::to_string(*lastPage) + "}";
    }
    return body + "}";
}

// Keeps the order of the answer, unlike a sorted list, so the tests also see whether pages were
// joined in order.
std::vector<std::string> keys(const std::vector<DriveEntry>& entries) {
    std::vector<std::string> out;
    for (const auto& entry : entries) {
        out.push_back(entry.key);
    }
    return out;
}

class SyncAPIReading : public SyncAPIFixture {};

} // namespace

TEST_F(SyncAPIReading, ListingFollowsPagesUntilTheLast) {
    // Page two names another node. The listing must still answer with c, and keep that page's
    // child b.
    server.script("GET", "/api/sync/children",
                  {{200, page("c", {"a"}, 3)}, {200, page("other", {"b"}, 3)}, {200, page("c", {"d"}, 3)}});
    auto listing = api.children("c");
    EXPECT_EQ(listing.node.key, "c");
    EXPECT_EQ(keys(listing.children), (std::vector<std::string>{"a", "b", "d"}));
    auto requests = sent("GET", "/api/sync/children");
    ASSERT_EQ(requests.size(), 3u);
    for (size_t i = 0; i < requests.size(); ++i) {
        // Pages count from 1, and the query's names come in sorted order.
        EXPECT_EQ(requests[i].query, "key=c&page=" + std::to_string(i + 1) + "&per_page=1000");
        EXPECT_EQ(requests[i].header("Accept"), "application/json");
    }
}

TEST_F(SyncAPIReading, ListingEnds) {
    // Each of these means that the first page is also the last.
    struct Case {
        const char* name;
        std::optional<int> lastPage;
    } cases[] = {{"no meta", std::nullopt}, {"last page 0", 0}, {"last page 1", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        server.clearRequests();
        // The second page is there as bait: a client that asked once too often would return b as
        // well.
        server.script("GET", "/api/sync/children",
                      {{200, page("c", {"a"}, c.lastPage)}, {200, page("c", {"b"}, 2)}});
        EXPECT_EQ(keys(api.children("c").children), std::vector<std::string>{"a"});
        EXPECT_EQ(sent("GET", "/api/sync/children").size(), 1u);
        // The bait was not used up, so it is dropped before it can answer the next round's
        // request.
        server.clearScripts();
    }
}

TEST_F(SyncAPIReading, ListingFailsWholeOnALaterPage) {
    // The second answer has its meta but no data. The children of page one must not come back as
    // if they were the whole listing.
    server.script("GET", "/api/sync/children",
                  {{200, page("c", {"a"}, 2)}, {200, R"({"meta":{"last_page":2}})"}});
    try {
        api.children("c");
        FAIL();
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.message, "The answer carried no data.");
    }
}

TEST_F(SyncAPIReading, A401OnPageTwoIsRepeatedOnce) {
    server.script("GET", "/api/sync/children",
                  {{200, page("c", {"a"}, 2)}, {401}, {200, page("c", {"b"}, 2)}});
    EXPECT_EQ(keys(api.children("c").children), (std::vector<std::string>{"a", "b"}));
    // One value for each time a token was asked for, true when a new one was forced: page one,
    // page two, and page two again after its 401.
    EXPECT_EQ(tokens->calls(), (std::vector<bool>{false, false, true}));

    // The repeat is refused as well, and there is no third try: the call ends as signed out.
    server.script("GET", "/api/sync/children", {{200, page("c", {"a"}, 2)}, {401}, {401}});
    EXPECT_THROW(api.children("c"), SignedOutError);
}

TEST_F(SyncAPIReading, ItemAnswers) {
    server.script("GET", "/api/sync/items/k", {{200, R"({"data":{"node":)" + entryJson("k") + "}}"}});
    auto withoutParent = api.itemWithParent("k");
    EXPECT_EQ(withoutParent.entry.key, "k");
    // A parent missing from the answer reads as an empty string, not as an error.
    EXPECT_EQ(withoutParent.parent, "");
    server.script("GET", "/api/sync/items/k",
                  {{200, R"({"data":{"node":)" + entryJson("k") + R"(,"parent":"p"}})"}});
    EXPECT_EQ(api.itemWithParent("k").parent, "p");

    struct Case {
        const char* body;
        const char* message;
    } cases[] = {{R"({"data":{}})", "The answer carried no entry."}, {"{}", "The answer carried no data."}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        for (bool withParent : {false, true}) {
            server.script("GET", "/api/sync/items/k", {{200, c.body}});
            try {
                // Both calls must fail alike. Only the exception matters; taking .entry gives the
                // two branches of the conditional one type.
                withParent ? api.itemWithParent("k").entry : api.item("k");
                ADD_FAILURE();
            } catch (const DriveAPIError& error) {
                EXPECT_EQ(error.message, c.message);
                // The server did answer 200. The error comes from what the body lacks, and keeps
                // that status.
                EXPECT_EQ(error.status, 200);
            }
        }
    }
}

TEST_F(SyncAPIReading, StateAndChanges) {
    server.script("GET", "/api/sync/state",
                  {{200, R"({"data":{"cursor":"c1","user_name":"Ada","max_upload_bytes":100,)"
                         R"("direct_upload_from_bytes":50,"root":)" +
                             entryJson("root", true) + R"(,"children":[)" + entryJson("a") + "]}}"}});
    auto state = api.state();
    EXPECT_EQ(state.cursor, "c1");
    EXPECT_EQ(state.children.size(), 1u);
    // The second answer, without data, is for the second call to changes, which must throw.
    server.script("GET", "/api/sync/changes",
                  {{200, R"({"data":{"cursor":"c2","changed":["x"],"resync_required":false,"more":true}})"},
                   {200, "{}"}});
    auto changes = api.changes("");
    EXPECT_EQ(changes.changed, std::vector<std::string>{"x"});
    EXPECT_TRUE(changes.more);
    // An empty cursor is still sent as a parameter, not left out of the query.
    EXPECT_EQ(sent("GET", "/api/sync/changes")[0].query, "cursor=");
    EXPECT_THROW(api.changes("c2"), DriveAPIError);
}

TEST_F(SyncAPIReading, DownloadReplacesCreatesOrLeavesTheDestination) {
    auto folder = files::makeTemporaryDirectory("download-test");
    auto destination = folder / "file.bin";
    // The key's slash is sent as %2F, so that the key stays one segment of the path.
    server.script("GET", "/api/sync/items/a%2Fb/content", {{200, "new contents"}});
    api.download("a/b", destination);
    EXPECT_EQ(files::readFile(destination), "new contents");
    // A download asks for the file's bytes, so it must not claim to want JSON.
    EXPECT_NE(sent("GET", "/api/sync/items/a%2Fb/content")[0].header("Accept"), "application/json");

    // The repeat after a 401 holds for downloads too, and the file must hold the second answer
    // only.
    server.script("GET", "/api/sync/items/a%2Fb/content", {{401}, {200, "second"}});
    api.download("a/b", destination);
    EXPECT_EQ(files::readFile(destination), "second");

    server.script("GET", "/api/sync/items/a%2Fb/content",
                  {{404, R"({"code":"not_found","message":"The file is gone."})"}});
    try {
        api.download("a/b", destination);
        FAIL();
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.status, 404);
        EXPECT_EQ(error.code, "not_found");
        EXPECT_EQ(error.message, "The file is gone.");
    }
    // The failed download must leave the earlier contents, not the error's JSON or an empty file.
    EXPECT_EQ(files::readFile(destination), "second");
    // One entry in the folder: no partial file was left beside the destination by any of the three
    // downloads.
    EXPECT_EQ(
        std::distance(std::filesystem::directory_iterator(folder), std::filesystem::directory_iterator()), 1);
    std::filesystem::remove_all(folder);
}

// A file listed as 5 bytes that never ends: the download stops past its bound and keeps nothing.
TEST_F(SyncAPIReading, DownloadWithoutLengthIsBoundedByTheListedSize) {
    auto folder = files::makeTemporaryDirectory("download-test");
    // A folder apart from the destination's, so that a leftover partial file can be seen by
    // itself.
    auto temporary = folder / "temporary";
    std::filesystem::create_directory(temporary);
    auto destination = folder / "file.bin";
    files::atomicWrite(destination, "before");
    server.scriptAlways("GET", "/api/sync/items/a/content",
                        {.body = std::string(64 * 1024, 'x'), .endless = true});
    try {
        // 5 is the listed size. The first piece of the body alone is 64 KiB, far past it.
        api.download("a", destination, temporary, 5);
        ADD_FAILURE() << "an endless download ended";
    } catch (const DriveAPIError& error) {
        // The script sets no such status: the 502 is the client's own way to report an answer that
        // is too large.
        EXPECT_EQ(error.status, 502);
        EXPECT_EQ(error.code, "answer_too_large");
    }
    EXPECT_EQ(files::readFile(destination), "before");
    EXPECT_TRUE(std::filesystem::is_empty(temporary));

    // A length given ends the body where it says, whatever follows.
    server.scriptAlways("GET", "/api/sync/items/a/content",
                        {.body = "hello", .endless = true, .contentLength = 5});
    api.download("a", destination, temporary, 5);
    EXPECT_EQ(files::readFile(destination), "hello");
    std::filesystem::remove_all(folder);
}

TEST_F(SyncAPIReading, HugeAnswerFailsAsAServerErrorWithoutBeingReadWhole) {
    // The body opens a JSON string that is never closed, so no parser could finish it. The client
    // must give up by size.
    server.scriptAlways("GET", "/api/sync/state",
                        {.body = R"({"data":{"cursor":")" + std::string(1024 * 1024, 'c'), .endless = true});
    try {
        api.state();
        ADD_FAILURE() << "an endless answer was read";
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.status, 502);
        EXPECT_EQ(error.code, "answer_too_large");
        // Counted as transient, like a server's own failure, so a caller may try again later.
        EXPECT_TRUE(error.isTransient());
    } catch (const std::exception& error) {
        ADD_FAILURE() << "failed otherwise: " << error.what();
    }
}

TEST_F(SyncAPIReading, EndlessListingStops) {
    // The same page again and again, claiming ever more.
    server.scriptAlways("GET", "/api/sync/children", {200, page("c", {"a"}, 1'000'000'000)});
    try {
        api.children("c");
        ADD_FAILURE() << "a repeating listing ended";
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.code, "repeated_page");
    }
    // The second page equals the first, and that is enough to stop: two requests, whatever
    // last_page claims.
    EXPECT_EQ(sent("GET", "/api/sync/children").size(), 2u);

    // New pages without end.
    server.clearScripts();
    server.clearRequests();
    std::vector<testserver::ScriptedAnswer> pages;
    // Each page has a child of its own, so the check for repeated pages doesn't end this listing.
    // The limit on pages must: it stops after 1000 requests and leaves five answers unused.
    for (int i = 0; i < 1005; ++i) {
        pages.push_back({200, page("c", {"a" + std::to_string(i)}, 1'000'000'000)});
    }
    server.script("GET", "/api/sync/children", std::move(pages));
    try {
        api.children("c");
        ADD_FAILURE() << "an endless listing ended";
    } catch (const DriveAPIError& error) {
        EXPECT_EQ(error.code, "too_many_pages");
    }
    EXPECT_EQ(sent("GET", "/api/sync/children").size(), 1000u);
}

TEST_F(SyncAPIReading, AListingStopsAtOnceWhenItsCallerGivesUp) {
    // Pages without end, each answered late: followed through, they would take minutes.
    std::vector<testserver::ScriptedAnswer> pages;
    for (int i = 0; i < 1005; ++i) {
        pages.push_back({.body = page("c", {"a" + std::to_string(i)}, 1'000'000'000),
                         .delay = std::chrono::milliseconds(100)});
    }
    server.script("GET", "/api/sync/children", std::move(pages));
    std::stop_source caller;
    // The lambda borrows api and caller. The future from std::async waits for its thread when
    // destroyed, and caller is declared before it, so both outlive the call even if an assertion
    // leaves the test early.
    auto listing = std::async(std::launch::async, [&] { return api.children("c", caller.get_token()); });
    auto asked = [&] { return sent("GET", "/api/sync/children").size(); };
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Waits until the listing is under way, so that the stop falls between pages or within one and
    // not before the first. The deadline keeps a stuck client from holding the loop forever.
    while (asked() < 3 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_GE(asked(), 3u);
    auto askedBeforeTheStop = asked();
    caller.request_stop();

    // Waits with a limit first, since get() alone would wait as long as the listing runs.
    ASSERT_EQ(listing.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    try {
        listing.get();
        ADD_FAILURE() << "a stopped listing ended as if whole";
    } catch (const platform::foundation::UrlError& error) {
        // Giving up is reported as the session's cancelled error, not as a DriveAPIError, so a
        // caller can tell it from a server's refusal.
        EXPECT_EQ(error.code(), platform::foundation::UrlError::Code::cancelled);
    }
    // One more request may slip out between the count and the moment the stop takes effect.
    EXPECT_LE(asked(), askedBeforeTheStop + 1);
    server.clearScripts();
}

} // namespace sync_api_reading_test
