#include "extension_fixture.h"
#include "fileprovider/cursor_anchor.h"
#include "fileprovider/working_set_enumerator.h"
#include "platform/foundation/logger.h"

namespace extension_test {
namespace {

using extension::WorkingSetEnumerator;
using platform::fileprovider::SyncAnchor;

class WorkingSetEnumeratorTest : public ExtensionFixture {
protected:
    WorkingSetEnumerator enumerator() {
        return WorkingSetEnumerator(context(), FileProviderExtension::providerLog());
    }

    // Lists the collections as the collection enumerator would, and takes the anchor of this moment.
    SyncAnchor listedAt(const std::vector<std::string>& keys) {
        for (const auto& key : keys) {
            context()->items(key);
        }
        auto anchor = enumerator().currentAnchor();
        server.clearRequests();
        return *anchor;
    }

    ChangeRecorder changesSince(const SyncAnchor& anchor) {
        ChangeRecorder recorder;
        enumerator().feedChanges(recorder, anchor);
        return recorder;
    }

    platform::foundation::LogCapture log;
};

TEST_F(WorkingSetEnumeratorTest, ReenumeratesInSlicesOfFiveHundredAndCommitsTheStateCursor) {
    auto big = drive.addFolder("root", "Big");
    for (int i = 0; i < 1233; ++i) {
        drive.addFile(big, "f" + std::to_string(i), "");
    }
    context()->index->listed("root", {});
    context()->index->listed(big, {});
    ASSERT_FALSE(context()->index->cursor());

    ListingRecorder recorder;
    enumerator().reenumerate(recorder);
    EXPECT_EQ(recorder.wait(), nullptr);
    std::vector<std::size_t> sizes;
    for (const auto& batch : recorder.batches) {
        sizes.push_back(batch.size());
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{500, 500, 234}));
    EXPECT_EQ(context()->index->cursor(), drive.cursor());
    EXPECT_EQ(context()->index->record(context()->items(big)[7].entry().key)->parent, big);
    EXPECT_TRUE(log.contains("working set re-enumerated: 2 collections, 1234 entries"));
    EXPECT_TRUE(health().lastOkAt.has_value());
}

TEST_F(WorkingSetEnumeratorTest, ReenumeratingNothingStoresTheStateCursor) {
    ListingRecorder recorder;
    enumerator().reenumerate(recorder);
    EXPECT_EQ(recorder.wait(), nullptr);
    EXPECT_TRUE(recorder.batches.empty());
    EXPECT_EQ(context()->index->cursor(), drive.cursor());
    EXPECT_TRUE(log.contains("working set re-enumerated: 0 collections, 0 entries"));
}

TEST_F(WorkingSetEnumeratorTest, ReenumeratingWithACursorKeepsItAndAsksNoStateWithoutRoot) {
    auto docs = drive.addFolder("root", "Docs");
    drive.addFile(docs, "a.txt", "alpha");
    context()->index->listed(docs, {});
    context()->index->setCursor("c-kept");
    ListingRecorder recorder;
    enumerator().reenumerate(recorder);
    EXPECT_EQ(recorder.wait(), nullptr);
    EXPECT_EQ(stateRequests(), 0u);
    EXPECT_EQ(recorder.filenames(), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(context()->index->cursor(), "c-kept");
}

TEST_F(WorkingSetEnumeratorTest, ReenumerationCountsAGoneCollectionAsEmptyAndFailsOnOthers) {
    auto docs = drive.addFolder("root", "Docs");
    auto file = drive.addFile(docs, "a.txt", "alpha");
    context()->items(docs);
    drive.remove(docs);
    ListingRecorder gone;
    enumerator().reenumerate(gone);
    EXPECT_EQ(gone.wait(), nullptr);
    EXPECT_FALSE(context()->index->record(file));

    auto other = drive.addFolder("root", "Other");
    context()->items(other);
    auto cursor = context()->index->cursor();
    server.script("GET", "/api/sync/children", {{503, refusal("busy", "Busy.")}});
    ListingRecorder failing;
    enumerator().reenumerate(failing);
    EXPECT_EQ(frameworkError(failing.wait()), Error::fileProvider(FileProviderErrorCode::serverUnreachable));
    EXPECT_EQ(health().problem, drivekit::ProviderHealth::Problem::unreachable);
    EXPECT_EQ(context()->index->cursor(), cursor);
}

TEST_F(WorkingSetEnumeratorTest, ReReadsOnlyChangedListedCollectionsAndReportsWhatChanged) {
    auto docs = drive.addFolder("root", "Docs");
    auto quiet = drive.addFolder("root", "Quiet");
    auto unlisted = drive.addFolder("root", "Unlisted");
    auto edited = drive.addFile(docs, "a.txt", "alpha");
    auto unchanged = drive.addFile(docs, "b.txt", "beta");
    auto dropped = drive.addFile(docs, "c.txt", "gamma");
    drive.addFile(quiet, "q.txt", "quiet");
    auto anchor = listedAt({"root", docs, quiet});

    drive.touch(edited, "alpha 2");
    drive.remove(dropped);
    drive.addFile(unlisted, "u.txt", "unseen");
    auto recorder = changesSince(anchor);

    EXPECT_EQ(recorder.error, nullptr);
    EXPECT_EQ(listedKeys(), std::vector<std::string>{docs});
    EXPECT_EQ(recorder.updatedKeys(), std::set<std::string>{edited});
    EXPECT_FALSE(recorder.updatedKeys().contains(unchanged));
    EXPECT_EQ(recorder.deletedKeys(), std::set<std::string>{dropped});
    EXPECT_EQ(recorder.anchor, SyncAnchor{drive.cursor()});
    EXPECT_EQ(context()->index->cursor(), drive.cursor());
    EXPECT_TRUE(log.contains("changes " + extension::cursorOf(anchor) + " -> " + drive.cursor() +
                             ": listed [\"" + docs + "\"], updated 1, removed 1"));
    EXPECT_TRUE(health().lastOkAt.has_value());
}

TEST_F(WorkingSetEnumeratorTest, DirtyCollectionsReportEveryChildAndAreHandled) {
    auto docs = drive.addFolder("root", "Docs");
    auto a = drive.addFile(docs, "a.txt", "alpha");
    auto b = drive.addFile(docs, "b.txt", "beta");
    auto anchor = listedAt({docs});
    context()->index->markDirty(docs);

    auto recorder = changesSince(anchor);
    EXPECT_EQ(recorder.updatedKeys(), (std::set<std::string>{a, b}));
    EXPECT_EQ(recorder.updateCalls, 1);
    EXPECT_TRUE(context()->index->dirty().empty());
    EXPECT_TRUE(log.contains("changes " + extension::cursorOf(anchor) + " -> " + drive.cursor() +
                             ": listed [\"" + docs + "\"], updated 2, removed 0"));
}

TEST_F(WorkingSetEnumeratorTest, AMoveBetweenRefreshedCollectionsIsAnUpdateOnly) {
    auto from = drive.addFolder("root", "From");
    auto to = drive.addFolder("root", "To");
    auto moving = drive.addFile(from, "m.txt", "moving");
    auto anchor = listedAt({from, to});

    drive.update(moving, std::nullopt, to);
    auto recorder = changesSince(anchor);
    EXPECT_EQ(recorder.updatedKeys(), std::set<std::string>{moving});
    EXPECT_EQ(static_cast<const DriveItem&>(*recorder.updated[0]).parent(), to);
    EXPECT_TRUE(recorder.deleted.empty());
    EXPECT_EQ(context()->index->record(moving)->parent, to);
}

TEST_F(WorkingSetEnumeratorTest, AGoneCollectionDeletesTheChildrenTheIndexHad) {
    auto docs = drive.addFolder("root", "Docs");
    auto a = drive.addFile(docs, "a.txt", "alpha");
    auto b = drive.addFile(docs, "b.txt", "beta");
    auto anchor = listedAt({docs});
    context()->index->markDirty(docs);
    server.script("GET", "/api/sync/children", {{404, refusal("not_found", "Gone.")}});

    auto recorder = changesSince(anchor);
    EXPECT_EQ(recorder.error, nullptr);
    EXPECT_EQ(recorder.deletedKeys(), (std::set<std::string>{a, b}));
    EXPECT_TRUE(recorder.updated.empty());
    EXPECT_FALSE(context()->index->record(a));
}

TEST_F(WorkingSetEnumeratorTest, ResyncExpiresTheCursorAndReadsNothingMore) {
    auto docs = drive.addFolder("root", "Docs");
    auto anchor = listedAt({docs});
    context()->index->markDirty(docs);
    drive.expireCursors();

    auto recorder = changesSince(anchor);
    EXPECT_EQ(frameworkError(recorder.error), Error::fileProvider(FileProviderErrorCode::syncAnchorExpired));
    EXPECT_FALSE(context()->index->cursor());
    EXPECT_TRUE(listedKeys().empty());
    EXPECT_EQ(context()->index->dirty(), std::vector<std::string>{docs});
    EXPECT_FALSE(health().lastOkAt.has_value());
}

TEST_F(WorkingSetEnumeratorTest, WithNothingToReadStillEndsAtThePageCursor) {
    auto anchor = listedAt({});
    auto recorder = changesSince(anchor);
    EXPECT_EQ(recorder.error, nullptr);
    EXPECT_EQ(recorder.updateCalls + recorder.deleteCalls, 0);
    EXPECT_EQ(recorder.anchor, SyncAnchor{drive.cursor()});
    EXPECT_TRUE(log.contains("changes " + extension::cursorOf(anchor) + " -> " + drive.cursor() +
                             ": listed [], updated 0, removed 0"));
    EXPECT_TRUE(health().lastOkAt.has_value());
}

TEST_F(WorkingSetEnumeratorTest, ACurrentAnchorIsReadOnceThenTakenFromTheIndex) {
    auto first = enumerator().currentAnchor();
    auto second = enumerator().currentAnchor();
    ASSERT_TRUE(first);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first->rawValue, drive.cursor());
    EXPECT_EQ(stateRequests(), 1u);
}

TEST(CursorAnchor, HoldsTheCursorAsUtf8AndReadsInvalidBytesAsReplacement) {
    EXPECT_EQ(extension::anchorFor("c-ä1").rawValue, "c-\xC3\xA4"
                                                     "1");
    EXPECT_EQ(extension::cursorOf(SyncAnchor{"c-\xC3\xA4"
                                             "1"}),
              "c-ä1");
    EXPECT_EQ(extension::cursorOf(SyncAnchor{"a\xFF"
                                             "b"}),
              "a\xEF\xBF\xBD"
              "b");
}

} // namespace
} // namespace extension_test
