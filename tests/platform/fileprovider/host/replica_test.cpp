/*
 * Tests how a host keeps its replica of a file provider domain in step with a server tree held in
 * memory. Local operations go through the replica to a scripted extension, and a test then
 * compares three views of the outcome: what the replica shows, which calls were recorded, and what
 * the tree holds. Changes made directly on the tree stay unseen until a working set signal or a
 * followed pass brings them in, and the first such pass also takes the sync anchor that later ones
 * start from. Tests about concurrency hold an extension method, wait until a call is stuck in it,
 * check the rest of the system, then release it before joining the thread. Restart tests drop the
 * host and start another for the same domain, so what survives must come from the store.
 */
#include "host_fixture.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/foundation/logger.h"

#include <future>
#include <gmock/gmock.h>
#include <thread>

namespace fileprovider_test {
namespace {

using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::LogCapture;
using platform::foundation::Progress;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Wraps the error as an exception pointer because that is the form in which the script is given
// the failure for a coming call.
std::exception_ptr fileProviderError(FileProviderErrorCode code) {
    return std::make_exception_ptr(Error::fileProvider(code));
}

// Fills the server tree but starts no host. Each test does that itself, so it can set page sizes,
// failures or capabilities before the replica makes its first call.
class ReplicaTest : public HostFixture {
protected:
    void SetUp() override {
        docs = tree->addFolder(MemoryTree::rootKey, "Docs");
        first = tree->addFile(docs, "a.txt", "one");
        second = tree->addFile(docs, "b.txt", "two");
        top = tree->addFile(MemoryTree::rootKey, "top.txt", "top");
    }

    // Keeps call order and duplicates, so a comparison with the result shows both which containers
    // were opened and that none was opened twice.
    std::vector<std::string> enumeratedContainers() const {
        std::vector<std::string> found;
        for (const auto& call : calls->named("enumerator")) {
            found.push_back(call.identifier.rawValue);
        }
        return found;
    }

    // Server identifiers of the four starting items. They stay the same through renames and moves,
    // so tests can follow an item by them after its path has changed.
    std::string docs, first, second, top;
};

TEST_F(ReplicaTest, ListsAFolderThroughItsEnumeratorPageByPageOnlyTheFirstTime) {
    // With one entry per page, the two entries of the root need two calls: the initial page, then
    // the page named "1".
    script->containerPageSize = 1;
    serve();

    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));

    // The root was listed twice above but appears once here: the second listing is answered
    // locally, and one enumerator serves both pages of the first.
    EXPECT_THAT(enumeratedContainers(), ElementsAre(ItemIdentifier::rootContainer.rawValue, docs));
    std::vector<std::string> rootPages;
    for (const auto& call : calls->named("enumerateItems")) {
        if (call.identifier == ItemIdentifier::rootContainer) {
            rootPages.push_back(call.anchor);
        }
    }
    EXPECT_THAT(rootPages, ElementsAre(Page::initialPageSortedByName.rawValue, "1"));
}

TEST_F(ReplicaTest, ReadFetchesOnDemandAndAgainAfterTheContentVersionChanged) {
    Replica& replica = serve();
    // Takes the first anchor now, so the content change below is reported as a change since that
    // anchor.
    replica.followWorkingSet();

    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "one");
    // Offset 1 and length 1 of "one" give "n". The first read brought the whole file, so this one
    // is served locally and the fetch count stays at 1.
    EXPECT_EQ(replica.read("/Docs/a.txt", 1, 1), "n");
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);

    tree->setContents(first, "changed");
    signalWorkingSet();
    // The signal brings only the new version, not the bytes. The local copy stops counting as
    // materialised, and the next read has to fetch.
    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "changed");

    auto fetches = calls->named("fetchContents");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].identifier.rawValue, first);
    // The file started at content version "c1" and the change made it "c2". The second fetch must
    // ask for that version and not for the one the replica held before.
    EXPECT_EQ(fetches[1].version->contentVersion, "c2");
    EXPECT_EQ(replica.stat("/Docs/a.txt").size, 7);
}

TEST_F(ReplicaTest, ANewFileReachesTheExtensionAtItsFlush) {
    Replica& replica = serve();
    auto local = replica.createFile("/Docs/new.txt");
    replica.write("/Docs/new.txt", 0, "hello");
    // Creating and writing are purely local. The flush is the point where the file is sent, so the
    // extension sees one creation with complete contents instead of an empty file and a later
    // change.
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_EQ(replica.stat("/Docs/new.txt").syncState, SyncState::pending);

    replica.flush("/Docs/new.txt");

    auto creations = calls->named("createItem");
    ASSERT_EQ(creations.size(), 1u);
    // The creation carries the provisional identifier that createFile returned. Once the extension
    // answers, the entry takes over the server's identifier, which is checked further down.
    EXPECT_EQ(creations[0].identifier, local.identifier);
    EXPECT_EQ(creations[0].parent.rawValue, docs);
    EXPECT_EQ(creations[0].filename, "new.txt");
    EXPECT_EQ(creations[0].contentType, "public.plain-text");
    EXPECT_EQ(creations[0].fields,
              ItemFields::contents | ItemFields::filename | ItemFields::parentItemIdentifier);
    // A first attempt carries no options; mayAlreadyExist is kept for creations that are sent
    // again.
    EXPECT_EQ(creations[0].options, 0u);
    EXPECT_EQ(creations[0].contents, "hello");

    auto made = tree->childNamed(docs, "new.txt");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->contents, "hello");
    auto entry = replica.stat("/Docs/new.txt");
    EXPECT_EQ(entry.identifier.rawValue, made->identifier);
    EXPECT_EQ(entry.syncState, SyncState::synced);
    EXPECT_EQ(replica.read("/Docs/new.txt", 0, 10), "hello");
    // The bytes written locally remain valid after the upload, so reading them back must not cause
    // a download.
    EXPECT_THAT(calls->named("fetchContents"), IsEmpty());
}

TEST_F(ReplicaTest, ANewFolderReachesTheExtensionAtOnceAndParentsItsNewFiles) {
    Replica& replica = serve();
    // A folder has no contents to wait for, so no flush is needed. The call returns after the
    // extension has answered, which is why the result already carries the server's identifier.
    auto folder = replica.createFolder("/Sub");

    auto creations = calls->named("createItem");
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].parent, ItemIdentifier::rootContainer);
    EXPECT_EQ(creations[0].contentType, "public.folder");
    EXPECT_EQ(creations[0].fields, ItemFields::filename | ItemFields::parentItemIdentifier);
    EXPECT_FALSE(creations[0].contents);
    auto made = tree->childNamed(MemoryTree::rootKey, "Sub");
    ASSERT_TRUE(made);
    EXPECT_TRUE(made->isFolder);
    EXPECT_EQ(folder.identifier.rawValue, made->identifier);

    replica.createFile("/Sub/x.txt");
    replica.flush("/Sub/x.txt");
    // The new file must name the folder by its server identifier, since the provisional one means
    // nothing to the server once the folder exists there.
    EXPECT_EQ(calls->named("createItem").back().parent.rawValue, made->identifier);
    EXPECT_THAT(names("/Sub"), ElementsAre("x.txt"));
}

TEST_F(ReplicaTest, WritingAFileSendsItsContentsWithTheBaseVersion) {
    Replica& replica = serve();
    // Writing at offset 3 appends to "one" and gives "one!". The file was never read before, so
    // its old bytes have to be fetched first, which is the single fetch counted at the end.
    replica.write("/Docs/a.txt", 3, "!");
    replica.flush("/Docs/a.txt");

    auto modifications = calls->named("modifyItem");
    ASSERT_EQ(modifications.size(), 1u);
    EXPECT_EQ(modifications[0].identifier.rawValue, first);
    EXPECT_EQ(modifications[0].fields, ItemFields::contents);
    // The base version is the one the edit was made on, not a newer one. It lets the receiver
    // notice that the server has moved on in the meantime.
    EXPECT_EQ(modifications[0].version, (ItemVersion{"c1", "m1"}));
    EXPECT_EQ(modifications[0].contents, "one!");
    EXPECT_EQ(tree->node(first)->contents, "one!");
    EXPECT_EQ(replica.stat("/Docs/a.txt").syncState, SyncState::synced);
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);
}

TEST_F(ReplicaTest, RenamesAndMovesSendTheChangedFields) {
    struct Case {
        const char* from;
        const char* to;
        ItemFields fields;
        const char* parent;
        const char* name;
    };
    std::string folder = tree->addFolder(MemoryTree::rootKey, "Other");
    // Each case uses a different file, so none depends on a path that an earlier one left behind.
    // Together they cover a name change, a parent change, and both in a single call.
    const Case cases[] = {
        {"/Docs/a.txt", "/Docs/renamed.txt", ItemFields::filename, "Docs", "renamed.txt"},
        {"/Docs/b.txt", "/Other/b.txt", ItemFields::parentItemIdentifier, "Other", "b.txt"},
        {"/top.txt", "/Other/moved.txt", ItemFields::filename | ItemFields::parentItemIdentifier, "Other",
         "moved.txt"},
    };
    Replica& replica = serve();
    for (const auto& test : cases) {
        SCOPED_TRACE(test.from);
        std::string identifier = replica.stat(test.from).identifier.rawValue;
        // Drops the listings and the modification of the previous case, so that exactly one
        // modifyItem is expected in each round.
        calls->clear();
        replica.rename(test.from, test.to);

        auto modifications = calls->named("modifyItem");
        ASSERT_EQ(modifications.size(), 1u);
        EXPECT_EQ(modifications[0].identifier.rawValue, identifier);
        EXPECT_EQ(modifications[0].fields, test.fields);
        EXPECT_EQ(modifications[0].filename, test.name);
        std::string parent = std::string(test.parent) == "Docs" ? docs : folder;
        EXPECT_EQ(modifications[0].parent.rawValue, parent);
        // A rename or move must not upload the bytes again, even when the parent changes.
        EXPECT_FALSE(modifications[0].contents);
        EXPECT_EQ(tree->node(identifier)->parent, parent);
        EXPECT_EQ(tree->node(identifier)->name, test.name);
        EXPECT_EQ(replica.stat(test.to).identifier.rawValue, identifier);
        // The old path must stop resolving at once, without waiting for a working set pass.
        EXPECT_EQ(errorCodeOf([&] { replica.stat(test.from); }), std::errc::no_such_file_or_directory);
    }
}

TEST_F(ReplicaTest, DeletionsSendTheIdentifierAndTheBaseVersion) {
    Replica& replica = serve();
    // Makes the children of the folder known to the replica, so the last check proves that
    // removing the folder also removes entries already held locally.
    replica.list("/Docs");
    replica.remove("/top.txt");
    replica.remove("/Docs");

    auto deletions = calls->named("deleteItem");
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_EQ(deletions[0].identifier.rawValue, top);
    EXPECT_EQ(deletions[0].version, (ItemVersion{"c1", "m1"}));
    EXPECT_EQ(deletions[0].options, 0u);
    EXPECT_EQ(deletions[1].identifier.rawValue, docs);
    // The folder still has two children, so its deletion must be marked recursive, while the plain
    // file above is deleted with no options.
    EXPECT_EQ(deletions[1].options, DeleteItemOptions::recursive.rawValue());
    EXPECT_THAT(tree->all(), IsEmpty());
    EXPECT_THAT(names("/"), IsEmpty());
    EXPECT_EQ(errorCodeOf([&] { replica.stat("/Docs/a.txt"); }), std::errc::no_such_file_or_directory);
}

// An edit of a file the server no longer has is saved by the extension as a file of its own, which only
// a listing of the folder brings. When that listing fails and the host ends before another, the next
// host still lists the folder: the edit is not hidden behind a folder taken as listed.
TEST_F(ReplicaTest, AnEditSavedAsAFileOfItsOwnShowsAfterARestartThatCameBeforeTheListing) {
    Replica& replica = serve();
    ASSERT_THAT(names("/Docs"), ElementsAre("a.txt", "b.txt"));
    ASSERT_EQ(replica.read("/Docs/a.txt", 0, 10), "one");
    // Puts the server in the state the edit would lead to: the original item is gone and a
    // separate item of the same name holds the edited text.
    tree->remove(first);
    tree->addFile(docs, "a.txt", "mine");
    // Fails the listing that follows the flush, so this host never learns of the separate file.
    script->failNext("enumerateItems", fileProviderError(FileProviderErrorCode::serverUnreachable));
    replica.write("/Docs/a.txt", 0, "mine");
    replica.flush("/Docs/a.txt");
    // Waits for the work that follows the flush, so the scripted failure is used up by this host
    // and not by the listing of the next one.
    replica.drain();

    // Keeps the change feed failing for the new host as well. The file can then appear only if the
    // folder itself is listed again.
    script->failNext("enumerateChanges", fileProviderError(FileProviderErrorCode::serverUnreachable), 100);
    host.reset();
    Replica& again = serve();

    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "b.txt"));
    EXPECT_EQ(again.read("/Docs/a.txt", 0, 10), "mine");
}

TEST_F(ReplicaTest, AWorkingSetSignalAppliesUpdatesAndDeletions) {
    Replica& replica = serve();
    replica.list("/Docs");
    // Takes the anchor before the tree changes. Without it the changes below would lie before the
    // first anchor and would not come through the feed.
    signalWorkingSet();

    tree->rename(first, "renamed.txt");
    tree->remove(second);
    tree->addFile(docs, "c.txt", "new");
    // A move between two listed folders must remove the entry from the root and add it to the
    // other folder, not show it in both or in neither.
    tree->move(top, docs);
    signalWorkingSet();

    EXPECT_THAT(names("/"), ElementsAre("Docs"));
    EXPECT_THAT(names("/Docs"), ElementsAre("c.txt", "renamed.txt", "top.txt"));
    EXPECT_EQ(replica.read("/Docs/c.txt", 0, 10), "new");
    EXPECT_EQ(calls->named("currentSyncAnchor").size(), 1u);
    auto changes = calls->named("enumerateChanges");
    ASSERT_EQ(changes.size(), 2u);
    // The first pass found nothing new, so the anchor did not advance and the second pass starts
    // from the same one.
    EXPECT_EQ(changes[0].anchor, changes[1].anchor);
}

TEST_F(ReplicaTest, ChangesThatComeInBatchesAreFollowedToTheLast) {
    script->changeBatchSize = 1;
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();

    tree->remove(first);
    tree->remove(second);
    tree->rename(top, "last.txt");
    replica.followWorkingSet();

    EXPECT_THAT(names("/"), ElementsAre("Docs", "last.txt"));
    EXPECT_THAT(names("/Docs"), IsEmpty());
    // The first pass takes one call and finds nothing. The second has three changes in batches of
    // one and so takes three calls, which makes four.
    EXPECT_EQ(calls->named("enumerateChanges").size(), 4u);
}

// A feed that always says "more" while its anchor stands still ends the pass instead of asking forever.
TEST_F(ReplicaTest, AFeedThatAlwaysHasMoreEndsThePass) {
    script->endlessFeed = true;
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();

    tree->rename(first, "renamed.txt");
    replica.followWorkingSet();

    EXPECT_THAT(names("/Docs"), ElementsAre("b.txt", "renamed.txt"));
    // One call belongs to the first pass. The second pass makes two: one that brings the rename
    // and moves the anchor, and one that claims more while the anchor stays put, where the pass
    // stops.
    EXPECT_EQ(calls->named("enumerateChanges").size(), 3u);
}

TEST_F(ReplicaTest, AnExpiredAnchorLeadsToAFreshEnumerationOfTheWorkingSet) {
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();

    tree->remove(second);
    tree->addFile(docs, "c.txt", "new");
    // Makes the anchor the replica holds unusable, so the removal and the addition above can no
    // longer be learned as changes since that anchor.
    tree->expireAnchors();
    replica.followWorkingSet();

    // A full enumeration reports no deletions as such. The missing b.txt has to be recognised by
    // its absence from the listing.
    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "c.txt"));
    std::vector<std::string> listings;
    for (const auto& call : calls->named("enumerateItems")) {
        listings.push_back(call.identifier.rawValue);
    }
    // The folders listed before the first anchor are listed again when it is taken.
    EXPECT_THAT(listings, ElementsAre(ItemIdentifier::rootContainer.rawValue, docs,
                                      ItemIdentifier::rootContainer.rawValue, docs,
                                      ItemIdentifier::workingSet.rawValue));
    EXPECT_EQ(calls->named("currentSyncAnchor").size(), 2u);

    // Proves that the anchor taken after the full enumeration works: the rename arrives as a
    // change, and the number of listings stays at five.
    tree->rename(first, "after.txt");
    replica.followWorkingSet();
    EXPECT_THAT(names("/Docs"), ElementsAre("after.txt", "c.txt"));
    EXPECT_EQ(calls->named("enumerateItems").size(), 5u);
}

TEST_F(ReplicaTest, GlobalProgressCountsRunningTransfersPerKind) {
    using Kind = Progress::FileOperationKind;
    struct Case {
        const char* method;
        Kind kind;
        Kind other;
    };
    const Case cases[] = {{"fetchContents", Kind::downloading, Kind::uploading},
                          {"createItem", Kind::uploading, Kind::downloading}};
    Replica& replica = serve();
    // Stays local until the flush in the second round, so there is a creation waiting to be
    // uploaded at that point.
    replica.createFile("/new.txt");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.method);
        // The hold has to be in place before the thread starts, or the transfer could finish
        // before its progress is looked at.
        script->hold(test.method);
        std::thread transfer([&] {
            if (test.kind == Kind::downloading) {
                replica.read("/top.txt", 0, 10);
            } else {
                replica.flush("/new.txt");
            }
        });
        ASSERT_TRUE(script->waitUntilHeld(test.method, bound));

        auto running = manager().globalProgress(test.kind);
        // The held transfer counts as one file and one unit, with nothing completed, and only
        // under its own kind.
        EXPECT_EQ(running->totalUnitCount(), 1);
        EXPECT_EQ(running->completedUnitCount(), 0);
        EXPECT_EQ(running->fileTotalCount(), 1);
        EXPECT_EQ(running->fileCompletedCount(), 0);
        EXPECT_FALSE(running->isFinished());
        EXPECT_EQ(manager().globalProgress(test.other)->totalUnitCount(), 0);

        script->release(test.method);
        transfer.join();
        // A finished transfer leaves the totals altogether instead of staying as a completed unit,
        // so the count returns to zero.
        EXPECT_EQ(manager().globalProgress(test.kind)->totalUnitCount(), 0);
    }
}

TEST_F(ReplicaTest, AnItemExcludedFromSyncStaysLocal) {
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::excludedFromSync));
    Replica& replica = serve();
    replica.createFile("/.DS_Store");
    replica.write("/.DS_Store", 0, "local");
    // The refusal does not reach the caller as an error. The file stays usable locally, with its
    // contents and a state of its own.
    replica.flush("/.DS_Store");
    replica.followWorkingSet();

    EXPECT_EQ(replica.stat("/.DS_Store").syncState, SyncState::excluded);
    EXPECT_EQ(replica.read("/.DS_Store", 0, 10), "local");
    // Exclusion is final for the item: the pass after the flush does not send it again, unlike a
    // creation that failed because the server was unreachable.
    EXPECT_EQ(calls->named("createItem").size(), 1u);
    EXPECT_FALSE(tree->childNamed(MemoryTree::rootKey, ".DS_Store"));
}

TEST_F(ReplicaTest, NotAuthenticatedSuspendsTheDomainUntilTheErrorIsResolved) {
    script->failNext("modifyItem", fileProviderError(FileProviderErrorCode::notAuthenticated));
    Replica& replica = serve();
    replica.write("/top.txt", 0, "TOP");
    // The flush returns normally although the upload was refused. The edit is kept as pending and
    // the whole domain is suspended.
    replica.flush("/top.txt");

    EXPECT_TRUE(replica.isSuspended());
    EXPECT_EQ(replica.stat("/top.txt").syncState, SyncState::pending);
    // This folder has not been listed yet, so the answer would have to come from the extension. A
    // suspended domain refuses with the original error instead.
    auto refused = frameworkErrorOf([&] { replica.list("/Docs"); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(FileProviderErrorCode::notAuthenticated));
    calls->clear();
    signalWorkingSet();
    // While the domain is suspended, a signal must cause no calls at all, neither for the pending
    // edit nor for the change feed.
    EXPECT_THAT(calls->all(), IsEmpty());

    manager().signalErrorResolved(Error::fileProvider(FileProviderErrorCode::notAuthenticated));
    // The pending edit is sent again while the signal is being handled, so the checks below must
    // wait for that to end.
    ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));

    EXPECT_FALSE(replica.isSuspended());
    // The refused attempt was cleared from the record above, so this one call is the repeat.
    EXPECT_EQ(calls->named("modifyItem").size(), 1u);
    EXPECT_EQ(tree->node(top)->contents, "TOP");
    EXPECT_EQ(replica.stat("/top.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AFailedCreationIsSentAgainWithMayAlreadyExist) {
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::serverUnreachable));
    Replica& replica = serve();
    replica.createFile("/new.txt");
    replica.flush("/new.txt");
    EXPECT_EQ(replica.stat("/new.txt").syncState, SyncState::pending);

    // The pass triggered by the signal also sends again what is still pending; no second flush is
    // needed.
    signalWorkingSet();

    auto creations = calls->named("createItem");
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].options, 0u);
    // After a failure the host cannot know whether the server already made the item. The option
    // lets the extension match an existing one instead of making a duplicate.
    EXPECT_EQ(creations[1].options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(replica.stat("/new.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AnAnswerThatAsksForAFetchReplacesTheLocalContents) {
    Replica& replica = serve();
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "top");
    // No signal follows, so the replica does not know of this change and sends its edit with the
    // outdated base "c1". That mismatch is what makes the extension keep the server's contents and
    // save the edit as a copy.
    tree->setContents(top, "server");
    replica.write("/top.txt", 0, "local!");
    replica.flush("/top.txt");

    EXPECT_EQ(calls->named("modifyItem")[0].version->contentVersion, "c1");
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "server");
    // One fetch is from the first read and one replaces the local text that lost against the
    // server's. Without the second, the replica would go on showing "local!".
    EXPECT_EQ(calls->named("fetchContents").size(), 2u);
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "top.txt (conflict)")->contents, "local!");
    // The copy the extension made shows at once: the folder was listed again.
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt", "top.txt (conflict)"));
}

TEST_F(ReplicaTest, TheItemCapabilitiesLimitLocalChanges) {
    tree->setCapabilities(top, ItemCapabilities::allowsReading);
    std::string locked = tree->addFolder(MemoryTree::rootKey, "Locked");
    // Allows listing the folder but not adding to it, which is what the last case runs into.
    tree->setCapabilities(locked, ItemCapabilities::allowsContentEnumerating);
    Replica& replica = serve();
    const std::pair<const char*, std::function<void()>> cases[] = {
        {"write", [&] { replica.write("/top.txt", 0, "x"); }},
        {"rename", [&] { replica.rename("/top.txt", "/other.txt"); }},
        {"move", [&] { replica.rename("/top.txt", "/Docs/top.txt"); }},
        {"delete", [&] { replica.remove("/top.txt"); }},
        {"add to folder", [&] { replica.createFile("/Locked/new.txt"); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        // The refusal has to come from the replica's own check. The three empty call lists below
        // show that the extension was never asked.
        EXPECT_EQ(errorCodeOf(change), std::errc::permission_denied);
    }
    EXPECT_THAT(calls->named("modifyItem"), IsEmpty());
    EXPECT_THAT(calls->named("deleteItem"), IsEmpty());
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "top");
}

TEST_F(ReplicaTest, NamesThatAreNotSinglePathComponentsAreRefusedWithALogLine) {
    // The explicit length of 3 keeps the NUL byte and the letter after it; built from the plain
    // literal, the string would end at "a".
    const std::string remoteNames[] = {"", ".", "..", "a/b", std::string("a\0b", 3)};
    for (const auto& name : remoteNames) {
        tree->addFile(MemoryTree::rootKey, name, "bad");
    }
    // Capturing has to start before the root is listed, because the refusals are logged while the
    // names come in.
    LogCapture log;
    Replica& replica = serve();
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
    size_t refusals = 0;
    for (const auto& message : log.messages()) {
        refusals += message.starts_with("refused item name ") ? 1 : 0;
    }
    // One line per bad name: the bad entries are left out one by one, and the two good ones in the
    // same listing still show.
    EXPECT_EQ(refusals, std::size(remoteNames));

    // The same rule applies to names that arrive as local paths, including a ".." in the middle.
    // Such a path is refused, not normalised to the place it would lead to.
    const std::string localPaths[] = {"/.", "/..", "//x", "/Docs/../x", std::string("/a\0b", 4)};
    for (const auto& path : localPaths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorCodeOf([&] { replica.createFile(path); }), std::errc::invalid_argument);
    }
    EXPECT_TRUE(log.contains("refused local name \"..\": not a single path component"));
}

TEST_F(ReplicaTest, PendingChangesSurviveARestartOfTheHost) {
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::serverUnreachable));
    // The returned reference is not kept, since it belongs to this host. The calls below fetch the
    // replica anew and so also work after the restart.
    serve();
    replica().createFile("/draft.txt");
    replica().write("/draft.txt", 0, "draft");
    replica().flush("/draft.txt");
    host.reset();

    startHost();
    EXPECT_EQ(replica().stat("/draft.txt").syncState, SyncState::pending);
    signalWorkingSet();

    // The store keeps not just the change but also the fact that it was already tried, so the new
    // host still sends it as possibly existing.
    EXPECT_EQ(calls->named("createItem").back().options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "draft.txt")->contents, "draft");
    EXPECT_EQ(replica().stat("/draft.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AnAnswerThatNeverComesEndsTheBoundedWaitWithATimeoutError) {
    serve().createFile("/new.txt");
    // The host is replaced to give it a call timeout of 100 ms. The file created under the first
    // host carries over through the store.
    host.reset();
    auto shortWait = configuration();
    shortWait.callTimeout = 100ms;
    host = std::make_unique<Host>(shortWait);
    script->hold("fetchContents");
    script->hold("createItem");

    // A reader has nothing to fall back on, so the timeout is thrown to the caller. The flush
    // below keeps its change as pending and returns.
    EXPECT_THROW(replica().read("/top.txt", 0, 10), ExtensionTimeoutError);
    replica().flush("/new.txt");
    EXPECT_EQ(replica().stat("/new.txt").syncState, SyncState::pending);
    // A call that was given up must leave the progress counts too, or the transfer would seem to
    // run forever.
    EXPECT_EQ(manager().globalProgress(Progress::FileOperationKind::downloading)->totalUnitCount(), 0);
    EXPECT_EQ(manager().globalProgress(Progress::FileOperationKind::uploading)->totalUnitCount(), 0);

    // Lets the stuck extension calls return before the host ends, and clears the way for the
    // creation that the next host sends.
    script->release("fetchContents");
    script->release("createItem");
    host.reset();
    startHost();
    signalWorkingSet();
    EXPECT_EQ(calls->named("createItem").back().options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(replica().stat("/new.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, CustomActionsReachTheExtensionWithTheItemIdentifiers) {
    Replica& replica = serve();
    replica.performAction(ActionIdentifier{"example.keep"}, {"/top.txt", "/Docs/b.txt", "/"});

    auto actions = calls->named("performAction");
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].anchor, "example.keep");
    // Paths are translated to identifiers in the order given, and "/" becomes the root container.
    EXPECT_THAT(actions[0].identifiers,
                ElementsAre(ItemIdentifier{top}, ItemIdentifier{second}, ItemIdentifier::rootContainer));
}

TEST_F(ReplicaTest, NobodyWaitsForTheExtensionWorkingOnAnotherItem) {
    const char* held[] = {"fetchContents", "modifyItem", "createItem", "enumerateChanges"};
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();
    // Brings the file's bytes in beforehand, so that reading it later needs no fetch while
    // fetchContents is held.
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "top");
    replica.createFile("/draft.txt");
    // Together with the draft, this leaves one modification and one creation waiting, which the
    // rounds for modifyItem and createItem then flush.
    replica.write("/Docs/b.txt", 0, "TWO");
    for (const char* method : held) {
        SCOPED_TRACE(method);
        script->hold(method);
        std::thread busy([&] {
            // An exception leaving a thread's function would end the whole process. The outcome of
            // the held call does not matter here, only that others can go on.
            try {
                if (std::string(method) == "fetchContents") {
                    replica.read("/Docs/a.txt", 0, 10);
                } else if (std::string(method) == "modifyItem") {
                    replica.flush("/Docs/b.txt");
                } else if (std::string(method) == "createItem") {
                    replica.flush("/draft.txt");
                } else {
                    replica.followWorkingSet();
                }
            } catch (...) {
            }
        });
        ASSERT_TRUE(script->waitUntilHeld(method, bound));
        auto others = std::async(std::launch::async, [&] {
            for (int i = 0; i < 100; ++i) {
                // In the first round this is the very item whose fetch is held: looking at its
                // attributes must not wait for its contents.
                replica.stat("/Docs/a.txt");
            }
            auto listed = names("/");
            auto read = replica.read("/top.txt", 0, 10);
            // The method name in the path keeps the rounds from creating the same file twice.
            auto made = replica.createFile(std::string("/new-") + method);
            return listed.size() >= 2 && read == "top" && made.syncState == SyncState::pending;
        });
        // The held call is released only after this wait, so the other work must have finished
        // while the extension was still busy.
        ASSERT_EQ(others.wait_for(bound), std::future_status::ready);
        EXPECT_TRUE(others.get());
        script->release(method);
        busy.join();
    }
}

TEST_F(ReplicaTest, ASecondReaderJoinsTheRunningFetch) {
    Replica& replica = serve();
    replica.list("/Docs");
    script->hold("fetchContents");
    auto firstRead = std::async(std::launch::async, [&] { return replica.read("/Docs/a.txt", 0, 10); });
    ASSERT_TRUE(script->waitUntilHeld("fetchContents", bound));
    auto secondRead = std::async(std::launch::async, [&] { return replica.read("/Docs/a.txt", 0, 10); });
    // Gives the second reader time to find the fetch under way; it must join it either way.
    std::this_thread::sleep_for(50ms);
    script->release("fetchContents");

    EXPECT_EQ(firstRead.get(), "one");
    EXPECT_EQ(secondRead.get(), "one");
    // Both readers got the contents from a single fetch, whichever of them reached it first.
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);
}

TEST_F(ReplicaTest, AFetchThatKeepsProgressingOutlastsTheCallTimeout) {
    auto patient = configuration();
    patient.callTimeout = 1000ms;
    host = std::make_unique<Host>(patient);
    // The host is built here for its timeout instead of through serve(), so the domain has to be
    // added by hand.
    Manager::addDomain(domain);
    script->fetchSteps = 4;
    // Four steps of 400 ms take about 1600 ms, longer than the timeout of 1000 ms, but no gap
    // between two steps reaches it. The read succeeds only if progress restarts the wait.
    script->fetchStepDelay = 400ms;

    EXPECT_EQ(replica().read("/Docs/a.txt", 0, 10), "one");
}

TEST_F(ReplicaTest, AFailedFetchFailsAgainAtOnceUntilItsVersionChanges) {
    script->failNext("fetchContents", fileProviderError(FileProviderErrorCode::serverUnreachable));
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();
    // Only the first attempt reaches the extension. The others get the remembered error, so a
    // program that keeps retrying does not cause a call each time.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto refused = frameworkErrorOf([&] { replica.read("/Docs/a.txt", 0, 10); });
        ASSERT_TRUE(refused);
        EXPECT_TRUE(refused->is(FileProviderErrorCode::serverUnreachable));
    }
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);
    // This is a fourth failing read, also answered from memory: the final count of two fetches
    // leaves no room for another.
    EXPECT_EQ(
        errnoFor(std::make_exception_ptr(*frameworkErrorOf([&] { replica.read("/Docs/a.txt", 0, 1); }))),
        EIO);

    // The remembered failure belongs to the old content version, so a new version makes the file
    // fetchable again.
    tree->setContents(first, "fixed");
    signalWorkingSet();
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 10), "fixed");
    EXPECT_EQ(calls->named("fetchContents").size(), 2u);
}

TEST_F(ReplicaTest, TheNextPageOfChangesIsAskedForOnlyOnceThePreviousCallReturned) {
    script->changeBatchSize = 1;
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();
    tree->rename(first, "one.txt");
    tree->rename(second, "two.txt");
    tree->rename(top, "three.txt");
    // Removes the call made while taking the anchor, so that only the pages of the pass under test
    // are counted.
    calls->clear();
    // Stops the extension inside its handling of the first page, before its enumerateChanges call
    // has returned.
    script->hold("storeChanges");

    std::thread pass([&] { replica.followWorkingSet(); });
    ASSERT_TRUE(script->waitUntilHeld("storeChanges", bound));
    // The extension still stores the first page: no second page may be asked for meanwhile.
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(calls->named("enumerateChanges").size(), 1u);
    script->release("storeChanges");
    pass.join();

    auto pages = calls->named("enumerateChanges");
    // Three renames in batches of one make three pages, so the pass goes on normally after the
    // release.
    ASSERT_EQ(pages.size(), 3u);
    for (const auto& page : pages) {
        EXPECT_EQ(page.options, 0u) << page.anchor;
    }
    EXPECT_THAT(names("/"), ElementsAre("Docs", "three.txt"));
    EXPECT_THAT(names("/Docs"), ElementsAre("one.txt", "two.txt"));
}

TEST_F(ReplicaTest, RemoteChangesAreToldForCachesToForget) {
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();
    // The replica's own ids are looked up before the rename, because the old path no longer
    // resolves afterwards. The ids themselves stay valid.
    ItemId docsId = replica.resolve("/Docs");
    ItemId firstId = replica.resolve("/Docs/a.txt");
    ItemId secondId = replica.resolve("/Docs/b.txt");
    std::mutex mutex;
    std::vector<ReplicaChange> told;
    replica.setChangeListener([&](const std::vector<ReplicaChange>& changes) {
        // The listener can be called on a thread of the host while the test reads the list, so
        // both sides take the lock.
        std::lock_guard lock(mutex);
        told.insert(told.end(), changes.begin(), changes.end());
    });
    tree->rename(first, "renamed.txt");
    tree->setContents(second, "changed");
    signalWorkingSet();

    auto has = [&](ReplicaChange::Kind kind, ItemId item, ItemId parent, const std::string& name) {
        std::lock_guard lock(mutex);
        return std::any_of(told.begin(), told.end(), [&](const ReplicaChange& change) {
            return change.kind == kind && change.item == item && change.parent == parent &&
                   change.name == name;
        });
    };
    // A rename is told under both names: the old one so that a cached entry is dropped, the new
    // one so that a cached "not found" is dropped as well.
    EXPECT_TRUE(has(ReplicaChange::Kind::name, firstId, docsId, "a.txt"));
    EXPECT_TRUE(has(ReplicaChange::Kind::name, firstId, docsId, "renamed.txt"));
    EXPECT_TRUE(has(ReplicaChange::Kind::contents, secondId, docsId, ""));
    // New contents also change size and version, so cached attributes have to go along with the
    // cached bytes.
    EXPECT_TRUE(has(ReplicaChange::Kind::attributes, secondId, docsId, ""));
}

TEST_F(ReplicaTest, ANewFileDeletedWhileItsCreationRunsIsDeletedAfterIt) {
    Replica& replica = serve();
    replica.createFile("/new.txt");
    script->hold("createItem");
    std::thread creation([&] { replica.flush("/new.txt"); });
    ASSERT_TRUE(script->waitUntilHeld("createItem", bound));
    // The deletion is accepted at once and the name disappears locally, but it cannot be sent yet:
    // the server's identifier only comes with the answer to the held creation.
    replica.unlink(rootItem, "new.txt");
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
    script->release("createItem");
    creation.join();
    // The deletion is sent after the creation has ended, so the test waits for that follow-up work
    // before counting.
    replica.drain();

    ASSERT_EQ(calls->named("deleteItem").size(), 1u);
    EXPECT_FALSE(tree->childNamed(MemoryTree::rootKey, "new.txt"));
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
}

TEST_F(ReplicaTest, ARemoteUpdateSkippedForAnOpenWriterIsReadWhenItCloses) {
    Replica& replica = serve();
    replica.followWorkingSet();
    auto writer = replica.open(replica.resolve("/top.txt"), OpenMode{.write = true});
    tree->setContents(top, "remote");
    signalWorkingSet();
    // The size stays at the 3 bytes of "top": with a writer open, the replica does not swap the
    // contents underneath it.
    EXPECT_EQ(replica.stat("/top.txt").size, 3);

    writer.reset();
    replica.drain();
    // Closing the writer makes up for the skipped update, giving the 6 bytes of "remote". Nothing
    // was written, so nothing may be uploaded over it.
    EXPECT_EQ(replica.stat("/top.txt").size, 6);
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "remote");
    EXPECT_THAT(calls->named("modifyItem"), IsEmpty());
}

TEST_F(ReplicaTest, AMovedFileTheExtensionLostIsSentAgainAsANewFile) {
    Replica& replica = serve();
    std::string other = tree->addFolder(MemoryTree::rootKey, "Other");
    // Brings the bytes in while the server still has the file. Afterwards the local copy is the
    // only one left to create it from.
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 10), "one");
    replica.list("/Other");
    tree->remove(first);
    // The extension can no longer find the item to move, so the replica turns the move into a
    // creation at the new place, and the file takes the identifier of the item made there.
    replica.rename("/Docs/a.txt", "/Other/a.txt");

    auto made = tree->childNamed(other, "a.txt");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->contents, "one");
    EXPECT_EQ(calls->named("createItem").size(), 1u);
    EXPECT_EQ(replica.stat("/Other/a.txt").identifier.rawValue, made->identifier);
    EXPECT_EQ(replica.stat("/Other/a.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AnUploadWhoseAnswerWasLostIsNotSentTwice) {
    serve().createFile("/new.txt");
    host.reset();
    auto shortWait = configuration();
    shortWait.callTimeout = 200ms;
    host = std::make_unique<Host>(shortWait);
    EXPECT_EQ(replica().read("/top.txt", 0, 10), "top");
    replica().write("/top.txt", 0, "TOP!");
    script->hold("modifyItem");
    // Runs into the 200 ms timeout while the extension holds the call. The host has to treat the
    // upload as unanswered, although it goes through later.
    replica().flush("/top.txt");
    EXPECT_EQ(replica().stat("/top.txt").syncState, SyncState::pending);
    script->release("modifyItem");
    // The extension finishes after the host has given up on it, so there is no answer to wait for
    // and the tree is polled instead.
    ASSERT_TRUE(eventually([&] { return tree->node(top)->contents == "TOP!"; }));

    replica().followWorkingSet();

    // The pass finds the upload already on the server and settles the pending edit. Sending it
    // again with the old base version would have produced a conflict copy.
    EXPECT_EQ(calls->named("modifyItem").size(), 1u);
    EXPECT_FALSE(tree->childNamed(MemoryTree::rootKey, "top.txt (conflict)"));
    EXPECT_EQ(replica().stat("/top.txt").syncState, SyncState::synced);
    EXPECT_EQ(replica().read("/top.txt", 0, 10), "TOP!");
}

TEST_F(ReplicaTest, ANewItemDeletedAfterItsCreationWasSentIsDeletedThereToo) {
    serve().createFile("/new.txt");
    host.reset();
    auto shortWait = configuration();
    shortWait.callTimeout = 200ms;
    host = std::make_unique<Host>(shortWait);
    script->hold("createItem");
    replica().flush("/new.txt");
    script->release("createItem");
    ASSERT_TRUE(eventually([&] { return tree->childNamed(MemoryTree::rootKey, "new.txt").has_value(); }));
    // At this point the server has the file, but the host never received its identifier and so
    // cannot simply ask for its deletion.
    replica().remove("/new.txt");

    replica().followWorkingSet();

    EXPECT_FALSE(tree->childNamed(MemoryTree::rootKey, "new.txt"));
    // The creation is repeated with this option to learn which item the first attempt made, and
    // the deletion then names that item.
    EXPECT_EQ(calls->named("createItem").back().options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(calls->named("deleteItem").size(), 1u);
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
}

TEST_F(ReplicaTest, AnItemMovedIntoALocalFolderIsDeletedThereWithIt) {
    // The exclusion makes the folder exist only locally, while the file moved into it below is
    // still known to the server.
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::excludedFromSync));
    Replica& replica = serve();
    replica.createFolder("/Local.rtfd");
    ASSERT_EQ(replica.stat("/Local.rtfd").syncState, SyncState::excluded);
    replica.list("/Docs");
    replica.rename("/Docs/a.txt", "/Local.rtfd/a.txt");
    // The first deletion of the file fails, so it is still owed to the server when its local
    // folder goes away.
    script->failNext("deleteItem", fileProviderError(FileProviderErrorCode::serverUnreachable));
    replica.remove("/Local.rtfd/a.txt");

    replica.remove("/Local.rtfd");
    replica.followWorkingSet();

    auto deletions = calls->named("deleteItem");
    // The failed attempt and the repeat. Removing the local folder must not discard the deletion
    // still waiting inside it, or the file would remain on the server.
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_EQ(deletions[1].identifier.rawValue, first);
    EXPECT_FALSE(tree->node(first));
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
}

TEST_F(ReplicaTest, ADamagedStoreNeverMakesSubmissionsLoop) {
    serve();
    replica().list("/Docs");
    // The host has to end first, because the test now opens the same store folder itself.
    host.reset();
    {
        ReplicaStore store(locations::storeFolder(domain.identifier));
        auto state = store.takeLoaded();
        ReplicaItem* root = nullptr;
        for (auto& item : state.items) {
            if (item.id == rootItem) {
                root = &item;
            }
        }
        ASSERT_NE(root, nullptr);
        // Marks the root as not yet created, which would make a naive pass try to send the root
        // itself.
        root->isNew = true;
        ReplicaItem loopA;
        loopA.id = 100;
        // The parent is 101, whose own parent is 100 again. Following the chain upwards from
        // either folder therefore never arrives at the root.
        loopA.parent = 101;
        loopA.identifier = ItemIdentifier{"loop-a"};
        loopA.filename = "a";
        loopA.isFolder = true;
        loopA.isNew = true;
        ReplicaItem loopB = loopA;
        loopB.id = 101;
        loopB.parent = 100;
        loopB.identifier = ItemIdentifier{"loop-b"};
        loopB.filename = "b";
        // As a copy it keeps 101 as its parent: a file that is not part of the loop itself but can
        // only reach the root through it.
        ReplicaItem inside = loopA;
        inside.id = 102;
        inside.isFolder = false;
        inside.identifier = ItemIdentifier{"inside"};
        inside.filename = "inside.txt";
        ReplicaStore::Changes changes;
        // The changes hold pointers, so the items must live until the commit is done. The block
        // then closes the store before the host opens it.
        changes.written = {root, &loopA, &loopB, &inside};
        store.commit(changes);
    }
    LogCapture log;
    startHost();
    signalWorkingSet();
    // A second pass shows that the refused items are neither tried nor logged again.
    signalWorkingSet();

    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    std::size_t refusals = 0;
    for (const auto& message : log.messages()) {
        refusals += message.find("its parent chain does not reach the root") != std::string::npos ? 1 : 0;
    }
    // One line each for the two folders and the file inside, despite two passes.
    EXPECT_EQ(refusals, 3u);
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
}

} // namespace
} // namespace fileprovider_test
