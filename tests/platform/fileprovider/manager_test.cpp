#include "host_fixture.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/foundation/file_lock.h"
#include "platform/foundation/files.h"

#include <future>
#include <gmock/gmock.h>

namespace fileprovider_test {
namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::foundation::Error;
using platform::foundation::FileProviderErrorCode;
using platform::foundation::Progress;

class ManagerTest : public HostFixture {
protected:
    void SetUp() override {
        docs = tree->addFolder(MemoryTree::rootKey, "Docs");
        tree->addFile(docs, "a.txt", "one");
        tree->addFile(docs, "b.txt", "two");
    }

    std::string docs;
};

TEST_F(ManagerTest, IsThereOnlyForARegisteredDomain) {
    EXPECT_FALSE(Manager::forDomain(domain));
    Manager::addDomain(domain);
    ASSERT_TRUE(Manager::forDomain(domain));
    EXPECT_EQ(Manager::forDomain(domain)->domain(), domain);
}

TEST_F(ManagerTest, CallsThatNeedTheHostAnswerProviderNotFoundWhileNoneRuns) {
    Manager::addDomain(domain);
    const std::pair<const char*, std::function<void()>> calls[] = {
        {"signal", [&] { manager().signalEnumerator(ItemIdentifier::workingSet); }},
        {"resolve",
         [&] {
             manager().signalErrorResolved(Error::fileProvider(FileProviderErrorCode::notAuthenticated));
         }},
        {"url", [&] { manager().userVisibleUrl(ItemIdentifier::rootContainer); }},
    };
    for (const auto& [name, call] : calls) {
        SCOPED_TRACE(name);
        auto error = frameworkErrorOf(call);
        ASSERT_TRUE(error);
        EXPECT_TRUE(error->is(FileProviderErrorCode::providerNotFound));
    }
    EXPECT_EQ(manager().globalProgress(Progress::FileOperationKind::uploading)->totalUnitCount(), 0);
}

TEST_F(ManagerTest, TheUserVisibleUrlIsThePathBelowTheMountFolder) {
    Replica& replica = serve();
    replica.list("/Docs");
    std::string first = replica.stat("/Docs/a.txt").identifier.rawValue;

    EXPECT_EQ(manager().userVisibleUrl(ItemIdentifier::rootContainer), mountRoot() / "Example");
    EXPECT_EQ(manager().userVisibleUrl(ItemIdentifier{docs}), mountRoot() / "Example" / "Docs");
    EXPECT_EQ(manager().userVisibleUrl(ItemIdentifier{first}), mountRoot() / "Example" / "Docs" / "a.txt");
    auto unknown = frameworkErrorOf([&] { manager().userVisibleUrl(ItemIdentifier{"n99"}); });
    ASSERT_TRUE(unknown);
    EXPECT_TRUE(unknown->is(FileProviderErrorCode::noSuchItem));
}

TEST_F(ManagerTest, TheTemporaryDirectoryIsPrivateAndBesideTheStore) {
    serve();
    fs::path temporary = manager().temporaryDirectory();
    EXPECT_EQ(temporary.parent_path(), locations::storeFolder(domain.identifier));
    EXPECT_EQ(modeOf(temporary), 0700u);
}

TEST_F(ManagerTest, RemovingWithPreservedDataKeepsWhatTheExtensionHasNotAccepted) {
    Replica& replica = serve();
    script->failNext("createItem",
                     std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::serverUnreachable)),
                     2);
    script->failNext("modifyItem",
                     std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::serverUnreachable)));
    replica.createFolder("/Docs/Empty");
    replica.createFile("/Docs/draft.txt");
    replica.write("/Docs/draft.txt", 0, "draft");
    replica.flush("/Docs/draft.txt");
    replica.write("/Docs/a.txt", 0, "ONE");
    replica.flush("/Docs/a.txt");
    replica.read("/Docs/b.txt", 0, 10);

    auto kept = Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData);

    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->parent_path(), locations::preservedFolder());
    EXPECT_EQ(kept->filename(), "Example");
    EXPECT_EQ(files::readFile(*kept / "Docs" / "draft.txt"), "draft");
    EXPECT_EQ(files::readFile(*kept / "Docs" / "a.txt"), "ONE");
    EXPECT_TRUE(fs::is_directory(*kept / "Docs" / "Empty"));
    EXPECT_FALSE(fs::exists(*kept / "Docs" / "b.txt"));
    EXPECT_EQ(modeOf(*kept / "Docs"), 0700u);
    EXPECT_EQ(modeOf(*kept / "Docs" / "draft.txt"), 0600u);
    EXPECT_FALSE(fs::exists(locations::storeFolder(domain.identifier)));
    EXPECT_FALSE(Manager::forDomain(domain));
    EXPECT_EQ(host->replica(domain.identifier), nullptr);
}

TEST_F(ManagerTest, RemovingAnswersNoFolderWhenEverythingWasAccepted) {
    Replica& replica = serve();
    replica.write("/Docs/a.txt", 0, "ONE");
    replica.flush("/Docs/a.txt");

    EXPECT_FALSE(Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData));
    EXPECT_FALSE(fs::exists(locations::preservedFolder()));
    EXPECT_FALSE(fs::exists(locations::storeFolder(domain.identifier)));
}

TEST_F(ManagerTest, RemovingWhileNoHostRunsKeepsTheUnsyncedItemsToo) {
    script->failNext("createItem",
                     std::make_exception_ptr(Error::fileProvider(FileProviderErrorCode::serverUnreachable)));
    serve().createFile("/note.txt");
    replica().write("/note.txt", 0, "note");
    replica().flush("/note.txt");
    host.reset();

    auto kept = Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData);

    ASSERT_TRUE(kept);
    EXPECT_EQ(files::readFile(*kept / "note.txt"), "note");
    EXPECT_FALSE(fs::exists(locations::storeFolder(domain.identifier)));
    EXPECT_FALSE(Manager::forDomain(domain));
}

TEST_F(ManagerTest, RemovingWaitsForAHostThatHoldsItsLockButDoesNotAnswerYet) {
    Manager::addDomain(domain);
    files::createDirectories(locations::storeFolder(domain.identifier));
    auto starting = platform::foundation::FileLock::tryAcquire(locations::hostLock());
    ASSERT_TRUE(starting);
    auto removal = std::async(std::launch::async,
                              [&] { return Manager::removeDomain(domain, DomainRemovalMode::removeAll); });
    EXPECT_EQ(removal.wait_for(200ms), std::future_status::timeout);
    EXPECT_TRUE(fs::exists(locations::storeFolder(domain.identifier)));

    starting.reset();
    EXPECT_FALSE(removal.get());
    EXPECT_FALSE(fs::exists(locations::storeFolder(domain.identifier)));
    EXPECT_FALSE(Manager::forDomain(domain));
}

TEST_F(ManagerTest, ASecondKeptFolderOfTheSameNameIsNumbered) {
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE(round);
        script->failNext("createItem", std::make_exception_ptr(
                                           Error::fileProvider(FileProviderErrorCode::serverUnreachable)));
        serve().createFile("/note.txt");
        replica().flush("/note.txt");
        auto kept = Manager::removeDomain(domain, DomainRemovalMode::preserveDirtyUserData);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->filename(), round == 1 ? "Example" : "Example 2");
    }
}

} // namespace
} // namespace fileprovider_test
