#include "host_fixture.h"
#include "platform/foundation/logger.h"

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

std::exception_ptr fileProviderError(FileProviderErrorCode code) {
    return std::make_exception_ptr(Error::fileProvider(code));
}

class ReplicaTest : public HostFixture {
protected:
    void SetUp() override {
        docs = tree->addFolder(MemoryTree::rootKey, "Docs");
        first = tree->addFile(docs, "a.txt", "one");
        second = tree->addFile(docs, "b.txt", "two");
        top = tree->addFile(MemoryTree::rootKey, "top.txt", "top");
    }

    std::vector<std::string> enumeratedContainers() const {
        std::vector<std::string> found;
        for (const auto& call : calls->named("enumerator")) {
            found.push_back(call.identifier.rawValue);
        }
        return found;
    }

    std::string docs, first, second, top;
};

TEST_F(ReplicaTest, ListsAFolderThroughItsEnumeratorPageByPageOnlyTheFirstTime) {
    script->containerPageSize = 1;
    serve();

    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "b.txt"));
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));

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
    replica.followWorkingSet();

    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "one");
    EXPECT_EQ(replica.read("/Docs/a.txt", 1, 1), "n");
    EXPECT_EQ(calls->named("fetchContents").size(), 1u);

    tree->setContents(first, "changed");
    signalWorkingSet();
    EXPECT_FALSE(replica.stat("/Docs/a.txt").isMaterialised);
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "changed");

    auto fetches = calls->named("fetchContents");
    ASSERT_EQ(fetches.size(), 2u);
    EXPECT_EQ(fetches[0].identifier.rawValue, first);
    EXPECT_EQ(fetches[1].version->contentVersion, "c2");
    EXPECT_EQ(replica.stat("/Docs/a.txt").size, 7);
}

TEST_F(ReplicaTest, ANewFileReachesTheExtensionAtItsFlush) {
    Replica& replica = serve();
    auto local = replica.createFile("/Docs/new.txt");
    replica.write("/Docs/new.txt", 0, "hello");
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_EQ(replica.stat("/Docs/new.txt").syncState, SyncState::pending);

    replica.flush("/Docs/new.txt");

    auto creations = calls->named("createItem");
    ASSERT_EQ(creations.size(), 1u);
    EXPECT_EQ(creations[0].identifier, local.identifier);
    EXPECT_EQ(creations[0].parent.rawValue, docs);
    EXPECT_EQ(creations[0].filename, "new.txt");
    EXPECT_EQ(creations[0].contentType, "public.plain-text");
    EXPECT_EQ(creations[0].fields,
              ItemFields::contents | ItemFields::filename | ItemFields::parentItemIdentifier);
    EXPECT_EQ(creations[0].options, 0u);
    EXPECT_EQ(creations[0].contents, "hello");

    auto made = tree->childNamed(docs, "new.txt");
    ASSERT_TRUE(made);
    EXPECT_EQ(made->contents, "hello");
    auto entry = replica.stat("/Docs/new.txt");
    EXPECT_EQ(entry.identifier.rawValue, made->identifier);
    EXPECT_EQ(entry.syncState, SyncState::synced);
    EXPECT_EQ(replica.read("/Docs/new.txt", 0, 10), "hello");
    EXPECT_THAT(calls->named("fetchContents"), IsEmpty());
}

TEST_F(ReplicaTest, ANewFolderReachesTheExtensionAtOnceAndParentsItsNewFiles) {
    Replica& replica = serve();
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
    EXPECT_EQ(calls->named("createItem").back().parent.rawValue, made->identifier);
    EXPECT_THAT(names("/Sub"), ElementsAre("x.txt"));
}

TEST_F(ReplicaTest, WritingAFileSendsItsContentsWithTheBaseVersion) {
    Replica& replica = serve();
    replica.write("/Docs/a.txt", 3, "!");
    replica.flush("/Docs/a.txt");

    auto modifications = calls->named("modifyItem");
    ASSERT_EQ(modifications.size(), 1u);
    EXPECT_EQ(modifications[0].identifier.rawValue, first);
    EXPECT_EQ(modifications[0].fields, ItemFields::contents);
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
        calls->clear();
        replica.rename(test.from, test.to);

        auto modifications = calls->named("modifyItem");
        ASSERT_EQ(modifications.size(), 1u);
        EXPECT_EQ(modifications[0].identifier.rawValue, identifier);
        EXPECT_EQ(modifications[0].fields, test.fields);
        EXPECT_EQ(modifications[0].filename, test.name);
        std::string parent = std::string(test.parent) == "Docs" ? docs : folder;
        EXPECT_EQ(modifications[0].parent.rawValue, parent);
        EXPECT_FALSE(modifications[0].contents);
        EXPECT_EQ(tree->node(identifier)->parent, parent);
        EXPECT_EQ(tree->node(identifier)->name, test.name);
        EXPECT_EQ(replica.stat(test.to).identifier.rawValue, identifier);
        EXPECT_EQ(errorCodeOf([&] { replica.stat(test.from); }), std::errc::no_such_file_or_directory);
    }
}

TEST_F(ReplicaTest, DeletionsSendTheIdentifierAndTheBaseVersion) {
    Replica& replica = serve();
    replica.list("/Docs");
    replica.remove("/top.txt");
    replica.remove("/Docs");

    auto deletions = calls->named("deleteItem");
    ASSERT_EQ(deletions.size(), 2u);
    EXPECT_EQ(deletions[0].identifier.rawValue, top);
    EXPECT_EQ(deletions[0].version, (ItemVersion{"c1", "m1"}));
    EXPECT_EQ(deletions[0].options, 0u);
    EXPECT_EQ(deletions[1].identifier.rawValue, docs);
    EXPECT_EQ(deletions[1].options, DeleteItemOptions::recursive.rawValue());
    EXPECT_THAT(tree->all(), IsEmpty());
    EXPECT_THAT(names("/"), IsEmpty());
    EXPECT_EQ(errorCodeOf([&] { replica.stat("/Docs/a.txt"); }), std::errc::no_such_file_or_directory);
}

TEST_F(ReplicaTest, AWorkingSetSignalAppliesUpdatesAndDeletions) {
    Replica& replica = serve();
    replica.list("/Docs");
    signalWorkingSet();

    tree->rename(first, "renamed.txt");
    tree->remove(second);
    tree->addFile(docs, "c.txt", "new");
    tree->move(top, docs);
    signalWorkingSet();

    EXPECT_THAT(names("/"), ElementsAre("Docs"));
    EXPECT_THAT(names("/Docs"), ElementsAre("c.txt", "renamed.txt", "top.txt"));
    EXPECT_EQ(replica.read("/Docs/c.txt", 0, 10), "new");
    EXPECT_EQ(calls->named("currentSyncAnchor").size(), 1u);
    auto changes = calls->named("enumerateChanges");
    ASSERT_EQ(changes.size(), 2u);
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
    EXPECT_EQ(calls->named("enumerateChanges").size(), 4u);
}

TEST_F(ReplicaTest, AnExpiredAnchorLeadsToAFreshEnumerationOfTheWorkingSet) {
    Replica& replica = serve();
    replica.list("/Docs");
    replica.followWorkingSet();

    tree->remove(second);
    tree->addFile(docs, "c.txt", "new");
    tree->expireAnchors();
    replica.followWorkingSet();

    EXPECT_THAT(names("/Docs"), ElementsAre("a.txt", "c.txt"));
    std::vector<std::string> listings;
    for (const auto& call : calls->named("enumerateItems")) {
        listings.push_back(call.identifier.rawValue);
    }
    EXPECT_THAT(listings, ElementsAre(ItemIdentifier::rootContainer.rawValue, docs,
                                      ItemIdentifier::workingSet.rawValue));
    EXPECT_EQ(calls->named("currentSyncAnchor").size(), 2u);

    tree->rename(first, "after.txt");
    replica.followWorkingSet();
    EXPECT_THAT(names("/Docs"), ElementsAre("after.txt", "c.txt"));
    EXPECT_EQ(calls->named("enumerateItems").size(), 3u);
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
    replica.createFile("/new.txt");
    for (const auto& test : cases) {
        SCOPED_TRACE(test.method);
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
        EXPECT_EQ(running->totalUnitCount(), 1);
        EXPECT_EQ(running->completedUnitCount(), 0);
        EXPECT_EQ(running->fileTotalCount(), 1);
        EXPECT_EQ(running->fileCompletedCount(), 0);
        EXPECT_FALSE(running->isFinished());
        EXPECT_EQ(manager().globalProgress(test.other)->totalUnitCount(), 0);

        script->release(test.method);
        transfer.join();
        EXPECT_EQ(manager().globalProgress(test.kind)->totalUnitCount(), 0);
    }
}

TEST_F(ReplicaTest, AnItemExcludedFromSyncStaysLocal) {
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::excludedFromSync));
    Replica& replica = serve();
    replica.createFile("/.DS_Store");
    replica.write("/.DS_Store", 0, "local");
    replica.flush("/.DS_Store");
    replica.followWorkingSet();

    EXPECT_EQ(replica.stat("/.DS_Store").syncState, SyncState::excluded);
    EXPECT_EQ(replica.read("/.DS_Store", 0, 10), "local");
    EXPECT_EQ(calls->named("createItem").size(), 1u);
    EXPECT_FALSE(tree->childNamed(MemoryTree::rootKey, ".DS_Store"));
}

TEST_F(ReplicaTest, NotAuthenticatedSuspendsTheDomainUntilTheErrorIsResolved) {
    script->failNext("modifyItem", fileProviderError(FileProviderErrorCode::notAuthenticated));
    Replica& replica = serve();
    replica.write("/top.txt", 0, "TOP");
    replica.flush("/top.txt");

    EXPECT_TRUE(replica.isSuspended());
    EXPECT_EQ(replica.stat("/top.txt").syncState, SyncState::pending);
    auto refused = frameworkErrorOf([&] { replica.list("/Docs"); });
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->is(FileProviderErrorCode::notAuthenticated));
    calls->clear();
    signalWorkingSet();
    EXPECT_THAT(calls->all(), IsEmpty());

    manager().signalErrorResolved(Error::fileProvider(FileProviderErrorCode::notAuthenticated));
    ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));

    EXPECT_FALSE(replica.isSuspended());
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

    signalWorkingSet();

    auto creations = calls->named("createItem");
    ASSERT_EQ(creations.size(), 2u);
    EXPECT_EQ(creations[0].options, 0u);
    EXPECT_EQ(creations[1].options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(replica.stat("/new.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AnAnswerThatAsksForAFetchReplacesTheLocalContents) {
    Replica& replica = serve();
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "top");
    tree->setContents(top, "server");
    replica.write("/top.txt", 0, "local!");
    replica.flush("/top.txt");

    EXPECT_EQ(calls->named("modifyItem")[0].version->contentVersion, "c1");
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "server");
    EXPECT_EQ(calls->named("fetchContents").size(), 2u);
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "top.txt (conflict)")->contents, "local!");
}

TEST_F(ReplicaTest, TheItemCapabilitiesLimitLocalChanges) {
    tree->setCapabilities(top, ItemCapabilities::allowsReading);
    std::string locked = tree->addFolder(MemoryTree::rootKey, "Locked");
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
        EXPECT_EQ(errorCodeOf(change), std::errc::permission_denied);
    }
    EXPECT_THAT(calls->named("modifyItem"), IsEmpty());
    EXPECT_THAT(calls->named("deleteItem"), IsEmpty());
    EXPECT_THAT(calls->named("createItem"), IsEmpty());
    EXPECT_EQ(replica.read("/top.txt", 0, 10), "top");
}

TEST_F(ReplicaTest, NamesThatAreNotSinglePathComponentsAreRefusedWithALogLine) {
    const std::string remoteNames[] = {"", ".", "..", "a/b", std::string("a\0b", 3)};
    for (const auto& name : remoteNames) {
        tree->addFile(MemoryTree::rootKey, name, "bad");
    }
    LogCapture log;
    Replica& replica = serve();
    EXPECT_THAT(names("/"), ElementsAre("Docs", "top.txt"));
    size_t refusals = 0;
    for (const auto& message : log.messages()) {
        refusals += message.starts_with("refused item name ") ? 1 : 0;
    }
    EXPECT_EQ(refusals, std::size(remoteNames));

    const std::string localPaths[] = {"/.", "/..", "//x", "/Docs/../x", std::string("/a\0b", 4)};
    for (const auto& path : localPaths) {
        SCOPED_TRACE(path);
        EXPECT_EQ(errorCodeOf([&] { replica.createFile(path); }), std::errc::invalid_argument);
    }
    EXPECT_TRUE(log.contains("refused local name \"..\": not a single path component"));
}

TEST_F(ReplicaTest, PendingChangesSurviveARestartOfTheHost) {
    script->failNext("createItem", fileProviderError(FileProviderErrorCode::serverUnreachable));
    serve();
    replica().createFile("/draft.txt");
    replica().write("/draft.txt", 0, "draft");
    replica().flush("/draft.txt");
    host.reset();

    startHost();
    EXPECT_EQ(replica().stat("/draft.txt").syncState, SyncState::pending);
    signalWorkingSet();

    EXPECT_EQ(calls->named("createItem").back().options, CreateItemOptions::mayAlreadyExist.rawValue());
    EXPECT_EQ(tree->childNamed(MemoryTree::rootKey, "draft.txt")->contents, "draft");
    EXPECT_EQ(replica().stat("/draft.txt").syncState, SyncState::synced);
}

TEST_F(ReplicaTest, AnAnswerThatNeverComesEndsTheBoundedWaitWithATimeoutError) {
    serve().createFile("/new.txt");
    host.reset();
    auto shortWait = configuration();
    shortWait.callTimeout = 100ms;
    host = std::make_unique<Host>(shortWait);
    script->hold("fetchContents");
    script->hold("createItem");

    EXPECT_THROW(replica().read("/top.txt", 0, 10), ExtensionTimeoutError);
    replica().flush("/new.txt");
    EXPECT_EQ(replica().stat("/new.txt").syncState, SyncState::pending);
    EXPECT_EQ(manager().globalProgress(Progress::FileOperationKind::downloading)->totalUnitCount(), 0);
    EXPECT_EQ(manager().globalProgress(Progress::FileOperationKind::uploading)->totalUnitCount(), 0);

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
    EXPECT_THAT(actions[0].identifiers,
                ElementsAre(ItemIdentifier{top}, ItemIdentifier{second}, ItemIdentifier::rootContainer));
}

} // namespace
} // namespace fileprovider_test
