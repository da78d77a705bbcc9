#include "extension_fixture.h"
#include "fileprovider/collection_enumerator.h"
#include "fileprovider/working_set_enumerator.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/uuid.h"

#include <algorithm>

namespace extension_test {
namespace {

using drivekit::ActivityEntry;
using platform::fileprovider::Host;
using platform::fileprovider::Manager;
using platform::fileprovider::Replica;
using platform::foundation::Progress;

std::vector<fs::path> filesIn(const fs::path& folder) {
    std::vector<fs::path> found;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder, ignored)) {
        found.push_back(entry.path());
    }
    return found;
}

class FileProviderExtensionTest : public ExtensionFixture {
protected:
    void TearDown() override { host.reset(); }

    Host::Configuration configuration() {
        Host::Configuration configuration;
        configuration.mountRoot = environment.folder() / "home" / "Ormvale";
        configuration.callTimeout = bound;
        configuration.extensionFactory = [bundle = bundle()](const Domain& served) {
            return std::make_shared<FileProviderExtension>(served, bundle);
        };
        return configuration;
    }

    Replica& serve(Host::Configuration hostConfiguration) {
        host = std::make_unique<Host>(std::move(hostConfiguration));
        Manager::addDomain(domain);
        return *host->replica(domain.identifier);
    }
    Replica& serve() { return serve(configuration()); }

    void signalWorkingSet() {
        host->signalWorkingSet(domain.identifier);
        ASSERT_TRUE(host->waitUntilSignalsHandled(domain.identifier, bound));
    }

    std::vector<std::string> names(Replica& replica, const std::string& path) {
        std::vector<std::string> found;
        for (const auto& entry : replica.list(path)) {
            found.push_back(entry.filename);
        }
        std::sort(found.begin(), found.end());
        return found;
    }

    fs::path domainTemporaryFolder() { return Manager::forDomain(domain)->temporaryDirectory(); }

    std::unique_ptr<Host> host;
};

TEST_F(FileProviderExtensionTest, ADomainListsItsRootAndSubfolders) {
    auto docs = drive.addFolder("root", "Docs");
    drive.addFile(docs, "a.txt", "alpha");
    drive.addFile("root", "b.txt", "beta");
    auto& replica = serve();
    EXPECT_EQ(names(replica, "/"), (std::vector<std::string>{"Docs", "b.txt"}));
    EXPECT_EQ(names(replica, "/Docs"), std::vector<std::string>{"a.txt"});
    EXPECT_TRUE(eventually([&] { return health().lastOkAt.has_value(); }));
}

TEST_F(FileProviderExtensionTest, OpeningAFileDownloadsItAndRecordsTheDownload) {
    auto docs = drive.addFolder("root", "Docs");
    auto file = drive.addFile(docs, "a.txt", "alpha");
    auto& replica = serve();
    names(replica, "/Docs");
    ASSERT_TRUE(eventually([&] { return health().lastOkAt.has_value(); }));
    activity().recordProblem(system.domainId, drivekit::ProviderHealth::Problem::unreachable,
                             std::chrono::system_clock::now());
    EXPECT_EQ(replica.read("/Docs/a.txt", 0, 100), "alpha");

    auto recent = entries();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::downloaded);
    EXPECT_EQ(recent[0].key, file);
    EXPECT_EQ(recent[0].name, "a.txt");
    EXPECT_EQ(recent[0].domainId, system.domainId);
    EXPECT_TRUE(eventually([&] { return !health().problem && health().lastOkAt; }));
    EXPECT_TRUE(filesIn(domainTemporaryFolder()).empty());
}

TEST_F(FileProviderExtensionTest, ARefusedDownloadLeavesAnEntryWithTheServersWordsAndNoFile) {
    auto file = drive.addFile("root", "a.txt", "alpha");
    auto& replica = serve();
    replica.list("/");
    ASSERT_TRUE(eventually([&] { return health().lastOkAt.has_value(); }));
    activity().forget(system.domainId);
    server.script("GET", contentPath(file), {{403, refusal("virus_found", "The file is blocked.")}});

    auto error = frameworkErrorOf([&] { replica.read("/a.txt", 0, 100); });
    EXPECT_EQ(error,
              Error::cocoa(platform::foundation::CocoaErrorCode::fileReadNoPermission,
                           {{"NSLocalizedDescription", "The file is blocked."}, {"OVCode", "virus_found"}}));
    auto recent = entries();
    ASSERT_EQ(recent.size(), 1u);
    EXPECT_EQ(recent[0].kind, ActivityEntry::Kind::downloadFailed);
    EXPECT_EQ(recent[0].detail, "The file is blocked.");
    EXPECT_EQ(recent[0].code, "virus_found");
    EXPECT_TRUE(filesIn(domainTemporaryFolder()).empty());
    EXPECT_EQ(health(), drivekit::ProviderHealth{});
}

TEST_F(FileProviderExtensionTest, AnUnavailableServerMarksTheDomainUnreachable) {
    auto file = drive.addFile("root", "a.txt", "alpha");
    auto& replica = serve();
    replica.list("/");
    server.script("GET", contentPath(file), {{503, refusal("maintenance", "Back soon.")}});

    auto error = frameworkErrorOf([&] { replica.read("/a.txt", 0, 100); });
    EXPECT_EQ(error, Error::fileProvider(FileProviderErrorCode::serverUnreachable));
    EXPECT_TRUE(entries().empty());
    EXPECT_EQ(health().problem, drivekit::ProviderHealth::Problem::unreachable);
}

TEST_F(FileProviderExtensionTest, ServerChangesReachTheReplicaRereadingOnlyChangedListedCollections) {
    auto docs = drive.addFolder("root", "Docs");
    auto other = drive.addFolder("root", "Other");
    auto elsewhere = drive.addFolder("root", "Elsewhere");
    auto edited = drive.addFile(docs, "a.txt", "alpha");
    auto moving = drive.addFile(docs, "m.txt", "moving");
    drive.addFile(other, "o.txt", "other");
    auto& replica = serve();
    names(replica, "/Docs");
    names(replica, "/Other");
    signalWorkingSet();

    drive.touch(edited, "alpha, longer now");
    drive.update(moving, std::nullopt, other);
    drive.addFile(elsewhere, "e.txt", "never listed");
    server.clearRequests();
    signalWorkingSet();

    EXPECT_EQ(replica.stat("/Docs/a.txt").size, 17);
    EXPECT_EQ(names(replica, "/Docs"), std::vector<std::string>{"a.txt"});
    EXPECT_EQ(names(replica, "/Other"), (std::vector<std::string>{"m.txt", "o.txt"}));
    EXPECT_EQ(replica.read("/Other/m.txt", 0, 100), "moving");
    auto reread = listedKeys();
    std::sort(reread.begin(), reread.end());
    auto expected = std::vector<std::string>{docs, other};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(reread, expected);
    EXPECT_EQ(stateRequests(), 0u);
}

TEST_F(FileProviderExtensionTest, ACollectionAnsweringNotFoundLosesItsChildren) {
    auto docs = drive.addFolder("root", "Docs");
    auto file = drive.addFile(docs, "a.txt", "alpha");
    auto& replica = serve();
    names(replica, "/Docs");
    signalWorkingSet();

    drive.touch(file, "alpha 2");
    server.script("GET", "/api/sync/children", {{404, refusal("not_found", "No such collection.")}});
    signalWorkingSet();
    EXPECT_TRUE(names(replica, "/Docs").empty());
}

TEST_F(FileProviderExtensionTest, AResyncRequestMakesTheHostEnumerateAfresh) {
    drive.addFile("root", "a.txt", "alpha");
    auto& replica = serve();
    names(replica, "/");
    signalWorkingSet();

    platform::foundation::LogCapture log;
    drive.expireCursors();
    drive.addFile("root", "b.txt", "beta");
    signalWorkingSet();
    EXPECT_EQ(names(replica, "/"), (std::vector<std::string>{"a.txt", "b.txt"}));
    EXPECT_TRUE(log.contains("working set re-enumerated: 1 collections, 2 entries"));
    EXPECT_EQ(context()->index->cursor(), drive.cursor());
}

TEST_F(FileProviderExtensionTest, AFetchWritesAPrivateFileNamedByAUuidInTheDomainsTemporaryFolder) {
    auto file = drive.addFile("root", "a.txt", "alpha");
    Manager::addDomain(domain);
    auto extension = makeExtension();
    platform::fileprovider::Completion<std::pair<std::optional<fs::path>, std::exception_ptr>> answer;
    auto progress = extension->fetchContents(
        ItemIdentifier{file}, std::nullopt, {},
        [answer](std::optional<fs::path> contents, std::shared_ptr<const platform::fileprovider::Item> item,
                 std::exception_ptr error) {
            answer.deliver({item ? contents : std::nullopt, error});
        });
    EXPECT_EQ(progress->totalUnitCount(), 1);
    auto [contents, error] = answer.wait(bound, "the fetch");
    ASSERT_EQ(error, nullptr);
    ASSERT_TRUE(contents);
    EXPECT_EQ(contents->parent_path(), domainTemporaryFolder());
    EXPECT_TRUE(platform::foundation::Uuid::parse(contents->filename().string()));
    EXPECT_EQ(contents->filename().string(),
              platform::foundation::Uuid::parse(contents->filename().string())->uuidString());
    EXPECT_EQ(fileprovider_test::modeOf(*contents), 0600u);
    EXPECT_EQ(fileprovider_test::modeOf(domainTemporaryFolder()), 0700u);
    EXPECT_EQ(platform::foundation::files::readFile(*contents), "alpha");
}

// What a fetch leaves behind for each kind of answer, called as the framework calls it.
TEST_F(FileProviderExtensionTest, AFetchAnswersRecordsAndCleansUpByTheKindOfFailure) {
    enum class Health { untouched, ok, unreachable };
    struct Case {
        const char* name;
        std::string path; // the request that fails: the item's or its content's
        int status;
        std::string code;
        Error expected;
        std::optional<ActivityEntry::Kind> entry;
        Health health;
    };
    auto file = drive.addFile("root", "a.txt", "alpha");
    const Error blocked = Error::cocoa(platform::foundation::CocoaErrorCode::fileReadNoPermission,
                                       {{"NSLocalizedDescription", "Refused."}, {"OVCode", "blocked"}});
    const Case cases[] = {
        {"content gone", contentPath(file), 404, "not_found",
         Error::fileProvider(FileProviderErrorCode::noSuchItem), ActivityEntry::Kind::downloadFailed,
         Health::untouched},
        {"scan pending", contentPath(file), 423, "file_scan_pending",
         Error::fileProvider(FileProviderErrorCode::serverUnreachable), ActivityEntry::Kind::downloadFailed,
         Health::untouched},
        {"refused", contentPath(file), 403, "blocked", blocked, ActivityEntry::Kind::downloadFailed,
         Health::untouched},
        {"server down", contentPath(file), 503, "down",
         Error::fileProvider(FileProviderErrorCode::serverUnreachable), std::nullopt, Health::unreachable},
        {"look-up fails", "/api/sync/items/" + file, 404, "not_found",
         Error::fileProvider(FileProviderErrorCode::noSuchItem), std::nullopt, Health::ok},
    };
    Manager::addDomain(domain);
    auto extension = makeExtension();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        activity().forget(system.domainId);
        server.script("GET", c.path, {{c.status, refusal(c.code, "Refused.")}});
        platform::fileprovider::Completion<std::exception_ptr> answer;
        extension->fetchContents(ItemIdentifier{file}, std::nullopt, {},
                                 [answer](auto, auto, std::exception_ptr error) { answer.deliver(error); });
        EXPECT_EQ(frameworkError(answer.wait(bound, "the fetch")), c.expected);
        auto recent = entries();
        if (c.entry) {
            ASSERT_EQ(recent.size(), 1u);
            EXPECT_EQ(recent[0].kind, *c.entry);
            EXPECT_EQ(recent[0].code, c.code);
            EXPECT_EQ(recent[0].detail, "Refused.");
        } else {
            EXPECT_TRUE(recent.empty());
        }
        EXPECT_EQ(health().problem == drivekit::ProviderHealth::Problem::unreachable,
                  c.health == Health::unreachable);
        EXPECT_EQ(health().lastOkAt.has_value(), c.health == Health::ok);
        EXPECT_TRUE(filesIn(domainTemporaryFolder()).empty());
    }
}

TEST_F(FileProviderExtensionTest, AFailingOperationLogsOneErrorLine) {
    auto extension = makeExtension();
    platform::foundation::LogCapture log;
    platform::fileprovider::Completion<std::exception_ptr> answer;
    extension->item(ItemIdentifier{"missing"}, {},
                    [answer](auto, std::exception_ptr error) { answer.deliver(error); });
    EXPECT_EQ(frameworkError(answer.wait(bound, "the look-up")),
              Error::fileProvider(FileProviderErrorCode::noSuchItem));
    std::vector<platform::foundation::LogRecord> errors;
    for (const auto& record : log.records()) {
        if (record.level == platform::foundation::LogLevel::error) {
            errors.push_back(record);
        }
    }
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].subsystem, "com.ormvale.drive");
    EXPECT_EQ(errors[0].category, "provider");
    EXPECT_EQ(errors[0].message.rfind("404 ", 0), 0u);
}

TEST_F(FileProviderExtensionTest, TheFactoryMakesEnumeratorsByContainer) {
    auto extension = makeExtension();
    auto root = std::dynamic_pointer_cast<extension::CollectionEnumerator>(
        extension->enumerator(ItemIdentifier::rootContainer, {}));
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->key(), "root");
    auto folder = std::dynamic_pointer_cast<extension::CollectionEnumerator>(
        extension->enumerator(ItemIdentifier{"k9"}, {}));
    ASSERT_NE(folder, nullptr);
    EXPECT_EQ(folder->key(), "k9");
    EXPECT_NE(std::dynamic_pointer_cast<extension::WorkingSetEnumerator>(
                  extension->enumerator(ItemIdentifier::workingSet, {})),
              nullptr);
    EXPECT_EQ(frameworkErrorOf([&] { extension->enumerator(ItemIdentifier::trashContainer, {}); }),
              Error::fileProvider(FileProviderErrorCode::noSuchItem));
    EXPECT_TRUE(server.requests().empty());
}

// Each way of having no context, and what every entry point answers then.
TEST_F(FileProviderExtensionTest, WithoutAContextEverythingAnswersNotAuthenticated) {
    const Error notAuthenticated = Error::fileProvider(FileProviderErrorCode::notAuthenticated);
    const Error noSuchItem = Error::fileProvider(FileProviderErrorCode::noSuchItem);
    struct Cause {
        const char* name;
        nlohmann::json info;
        std::string domainId;
    };
    const Cause causes[] = {
        {"no app group", {{"OVKeychainGroup", "team"}}, system.domainId},
        {"no container", {{"OVAppGroup", "a/b"}}, system.domainId},
        {"domain not connected", {{"OVAppGroup", groupId}}, "elsewhere.example"},
    };
    for (const auto& cause : causes) {
        SCOPED_TRACE(cause.name);
        writeInfo(cause.info);
        FileProviderExtension extension(Domain{DomainIdentifier{cause.domainId}, "Ormvale – Test"}, bundle());
        ASSERT_EQ(extension.context(), nullptr);

        struct Lookup {
            ItemIdentifier identifier;
            Error expected;
            std::int64_t totalUnits;
        };
        const Lookup lookups[] = {
            {ItemIdentifier{"k1"}, notAuthenticated, 1},
            {ItemIdentifier::rootContainer, notAuthenticated, 1},
            {ItemIdentifier::trashContainer, noSuchItem, 0},
            {ItemIdentifier::workingSet, noSuchItem, 0},
        };
        for (const auto& lookup : lookups) {
            SCOPED_TRACE(lookup.identifier.rawValue);
            std::exception_ptr answered;
            auto progress = extension.item(lookup.identifier, {},
                                           [&](auto, std::exception_ptr error) { answered = error; });
            EXPECT_EQ(frameworkError(answered), lookup.expected);
            EXPECT_EQ(progress->totalUnitCount(), lookup.totalUnits);
            EXPECT_EQ(progress->completedUnitCount(), 0);
        }

        std::exception_ptr fetched;
        extension.fetchContents(ItemIdentifier{"k1"}, std::nullopt, {},
                                [&](auto, auto, std::exception_ptr error) { fetched = error; });
        std::exception_ptr created;
        extension.createItem(nullptr, {}, std::nullopt, {}, {},
                             [&](auto, auto, auto, std::exception_ptr error) { created = error; });
        std::exception_ptr modified;
        extension.modifyItem(nullptr, {}, {}, std::nullopt, {}, {},
                             [&](auto, auto, auto, std::exception_ptr error) { modified = error; });
        std::exception_ptr deleted;
        extension.deleteItem(ItemIdentifier{"k1"}, {}, {}, {},
                             [&](std::exception_ptr error) { deleted = error; });
        for (const auto& error : {fetched, created, modified, deleted}) {
            EXPECT_EQ(frameworkError(error), notAuthenticated);
        }
        for (const auto& container : {ItemIdentifier::rootContainer, ItemIdentifier::workingSet,
                                      ItemIdentifier::trashContainer, ItemIdentifier{"k1"}}) {
            SCOPED_TRACE(container.rawValue);
            EXPECT_EQ(frameworkErrorOf([&] { extension.enumerator(container, {}); }), notAuthenticated);
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(FileProviderExtensionTest, TheHostSuspendsADomainWithoutContext) {
    writeInfo(nlohmann::json::object());
    auto& replica = serve();
    EXPECT_EQ(frameworkErrorOf([&] { replica.list("/"); }),
              Error::fileProvider(FileProviderErrorCode::notAuthenticated));
}

TEST_F(FileProviderExtensionTest, TheBuiltPlugInServesADomainThroughItsEntryPoint) {
    drive.addFile("root", "from-plugin.txt", "served");
    auto pluginFolder = environment.folder() / "plugin";
    fs::create_directories(pluginFolder);
    fs::copy_file(ORMVALE_FILE_PROVIDER_PLUGIN, pluginFolder / "OrmvaleDriveFileProvider.so");
    platform::foundation::files::atomicWrite(pluginFolder / "Info.json",
                                             nlohmann::json{{"OVAppGroup", groupId}}.dump());

    auto pluginConfiguration = configuration();
    pluginConfiguration.extensionFactory = nullptr;
    pluginConfiguration.extensionPlugin = pluginFolder / "OrmvaleDriveFileProvider.so";
    auto& replica = serve(pluginConfiguration);
    EXPECT_EQ(names(replica, "/"), std::vector<std::string>{"from-plugin.txt"});
    EXPECT_EQ(replica.read("/from-plugin.txt", 0, 100), "served");
    EXPECT_EQ(entries().size(), 1u);

    // Its worker threads outlive the host's hold on it, so its code must stay mapped.
    host.reset();
    auto maps = platform::foundation::files::readFile("/proc/self/maps");
    EXPECT_NE(maps.find((pluginFolder / "OrmvaleDriveFileProvider.so").string()), std::string::npos);
}

} // namespace
} // namespace extension_test
