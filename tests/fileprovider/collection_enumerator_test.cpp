#include "drivekit/drive_api_error.h"
#include "extension_fixture.h"
#include "fileprovider/collection_enumerator.h"
#include "fileprovider/working_set_enumerator.h"
#include "testserver/node_json.h"

namespace extension_test {
namespace {

using extension::CollectionEnumerator;
using platform::fileprovider::SyncAnchor;

class CollectionEnumeratorTest : public ExtensionFixture {
protected:
    std::exception_ptr list(const std::string& key, ListingRecorder& recorder) {
        CollectionEnumerator(context(), key).list(recorder);
        return recorder.wait();
    }
};

TEST_F(CollectionEnumeratorTest, ListsTheRootFromTheDriveStateInOnePageAndRecordsOk) {
    drive.addFolder("root", "Docs");
    drive.addFile("root", "a.txt", "alpha");
    ListingRecorder recorder;
    EXPECT_EQ(list("root", recorder), nullptr);
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(recorder.filenames(), (std::vector<std::string>{"Docs", "a.txt"}));
    EXPECT_TRUE(listedKeys().empty());
    EXPECT_TRUE(context()->index->isListed("root"));
    EXPECT_TRUE(health().lastOkAt.has_value());
}

TEST_F(CollectionEnumeratorTest, AnEmptyCollectionIsOneEmptyBatchAndListedWithoutChildren) {
    auto empty = drive.addFolder("root", "Empty");
    ListingRecorder recorder;
    EXPECT_EQ(list(empty, recorder), nullptr);
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_TRUE(recorder.batches[0].empty());
    EXPECT_TRUE(context()->index->isListed(empty));
    EXPECT_TRUE(context()->index->removed(empty, {}).empty());
}

TEST_F(CollectionEnumeratorTest, ALargeCollectionStaysOneBatch) {
    auto big = drive.addFolder("root", "Big");
    for (int i = 0; i < 1200; ++i) {
        drive.addFile(big, "f" + std::to_string(i), "");
    }
    ListingRecorder recorder;
    EXPECT_EQ(list(big, recorder), nullptr);
    ASSERT_EQ(recorder.batches.size(), 1u);
    EXPECT_EQ(recorder.batches[0].size(), 1200u);
}

TEST_F(CollectionEnumeratorTest, FailuresAreMappedAndNotedAndLeaveTheIndexAlone) {
    auto docs = drive.addFolder("root", "Docs");
    struct Case {
        int status;
        Error expected;
        bool unreachable;
    };
    const Case cases[] = {
        {503, Error::fileProvider(FileProviderErrorCode::serverUnreachable), true},
        {404, Error::fileProvider(FileProviderErrorCode::noSuchItem), false},
        {403,
         Error::cocoa(platform::foundation::CocoaErrorCode::fileWriteNoPermission,
                      {{"NSLocalizedDescription", "No."}, {"OVCode", "denied"}}),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        server.script("GET", "/api/sync/children", {{c.status, refusal("denied", "No.")}});
        ListingRecorder recorder;
        EXPECT_EQ(frameworkError(list(docs, recorder)), c.expected);
        EXPECT_TRUE(recorder.batches.empty());
        EXPECT_FALSE(context()->index->isListed(docs));
        EXPECT_EQ(health().problem == drivekit::ProviderHealth::Problem::unreachable, c.unreachable);
    }
}

TEST_F(CollectionEnumeratorTest, AnInvalidatedEnumeratorEndsItsListingAtOnceAndNotesNothing) {
    auto docs = drive.addFolder("root", "Docs");
    // Pages without end, each answered late: followed through, they would take minutes.
    auto node = testserver::nodeJson(*drive.find(docs), server.baseUrl());
    std::vector<testserver::ScriptedAnswer> pages;
    for (int page = 1; page <= 1005; ++page) {
        nlohmann::json body{
            {"data", {{"node", node}, {"children", nlohmann::json::array()}}},
            {"meta", {{"current_page", page}, {"per_page", 1000}, {"last_page", 1'000'000'000}}}};
        pages.push_back({.body = body.dump(), .delay = std::chrono::milliseconds(100)});
    }
    server.script("GET", "/api/sync/children", std::move(pages));
    auto asked = [&] { return server.requests("GET", "/api/sync/children").size(); };
    auto recorder = std::make_shared<ListingRecorder>();
    CollectionEnumerator enumerator(context(), docs);
    enumerator.enumerateItems(recorder, platform::fileprovider::Page::initialPageSortedByName);
    ASSERT_TRUE(eventually([&] { return asked() >= 3; }));
    auto askedBeforeTheEnd = asked();

    enumerator.invalidate();
    EXPECT_NE(recorder->wait(), nullptr);
    EXPECT_LE(asked(), askedBeforeTheEnd + 1);
    EXPECT_TRUE(recorder->batches.empty());
    EXPECT_FALSE(context()->index->isListed(docs));
    EXPECT_NE(health().problem, drivekit::ProviderHealth::Problem::unreachable);
    server.clearScripts();
}

TEST_F(CollectionEnumeratorTest, ChangesEndAtTheGivenAnchorAndTheCurrentAnchorIsTheIndexCursor) {
    drive.addFile("root", "a.txt", "alpha");
    CollectionEnumerator enumerator(context(), "root");
    auto changes = std::make_shared<ChangeRecorder>();
    enumerator.enumerateChanges(changes, SyncAnchor{"c-given"});
    EXPECT_EQ(changes->anchor, SyncAnchor{"c-given"});
    EXPECT_FALSE(changes->moreComing);
    EXPECT_EQ(changes->updateCalls + changes->deleteCalls, 0);

    auto current = [&] {
        platform::fileprovider::Completion<std::optional<SyncAnchor>> answer;
        enumerator.currentSyncAnchor([answer](std::optional<SyncAnchor> anchor) { answer.deliver(anchor); });
        return answer.wait(bound, "the anchor");
    };
    EXPECT_EQ(current(), std::nullopt);
    EXPECT_TRUE(server.requests().empty());

    extension::WorkingSetEnumerator workingSet(context(), FileProviderExtension::providerLog());
    auto stored = workingSet.currentAnchor();
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->rawValue, drive.cursor());
    EXPECT_EQ(current(), stored);
}

} // namespace
} // namespace extension_test
