#include "drivekit/drive_api_error.h"
#include "drivekit/signed_out_error.h"
#include "extension_fixture.h"
#include "platform/foundation/url_error.h"

namespace extension_test {
namespace {

using drivekit::DriveAPIError;
using drivekit::ProviderHealth;
using platform::foundation::CocoaErrorCode;
using platform::foundation::UrlError;

class DomainContextTest : public ExtensionFixture {};

TEST_F(DomainContextTest, IsBuiltOnlyWithAppGroupContainerAndConnectedSystem) {
    struct Case {
        const char* name;
        nlohmann::json info;
        std::string domainId;
        bool built;
    };
    const Case cases[] = {
        {"complete", {{"OVAppGroup", groupId}}, system.domainId, true},
        {"with a keychain group",
         {{"OVAppGroup", groupId}, {"OVKeychainGroup", "team.shared"}},
         system.domainId,
         true},
        {"keychain group not a text",
         {{"OVAppGroup", groupId}, {"OVKeychainGroup", 7}},
         system.domainId,
         true},
        {"no app group", nlohmann::json::object(), system.domainId, false},
        {"app group not a text", {{"OVAppGroup", true}}, system.domainId, false},
        {"no container for the group", {{"OVAppGroup", "../escape"}}, system.domainId, false},
        {"domain not connected", {{"OVAppGroup", groupId}}, "other.example-8443", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeInfo(c.info);
        Domain asked{DomainIdentifier{c.domainId}, "Ormvale – Test"};
        auto made = DomainContext::make(asked, bundle());
        ASSERT_EQ(made != nullptr, c.built);
        if (made) {
            EXPECT_EQ(made->system, system);
            EXPECT_EQ(made->api.base().absoluteString(), system.discovery.apiBase.absoluteString());
            EXPECT_EQ(made->index->file(),
                      drivekit::ConnectedSystems(container()).indexFile(system.domainId));
        }
    }
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(DomainContextTest, NoContainerWhereTheGroupFolderCannotBe) {
    auto groupFolder = container().parent_path() / "blocked";
    platform::foundation::files::atomicWrite(groupFolder, "not a folder");
    writeInfo({{"OVAppGroup", "blocked"}});
    EXPECT_EQ(DomainContext::make(domain, bundle()), nullptr);
}

enum class Health { untouched, ok, unreachable, signedOut };

Health healthOf(const ProviderHealth& health) {
    if (health.problem == ProviderHealth::Problem::unreachable) {
        return Health::unreachable;
    }
    if (health.problem == ProviderHealth::Problem::signedOut) {
        return Health::signedOut;
    }
    return health.lastOkAt ? Health::ok : Health::untouched;
}

Error cocoa(CocoaErrorCode code, const std::string& message, const std::string& serverCode) {
    return Error::cocoa(code, {{"NSLocalizedDescription", message}, {"OVCode", serverCode}});
}

TEST_F(DomainContextTest, MapsEveryErrorKindAndNotesHealthByIt) {
    const Error notAuthenticated = Error::fileProvider(FileProviderErrorCode::notAuthenticated);
    const Error unreachable = Error::fileProvider(FileProviderErrorCode::serverUnreachable);
    const Error noSuchItem = Error::fileProvider(FileProviderErrorCode::noSuchItem);
    const Error alreadyCocoa = Error::cocoa(CocoaErrorCode::fileReadNoPermission, {{"OVCode", "x"}});
    struct Case {
        const char* name;
        std::exception_ptr error;
        std::optional<Error> mapped;   // none: the same error, unchanged
        std::optional<Error> download; // none: the same error, unchanged
        Health health;
    };
    const Case cases[] = {
        {"signed out", std::make_exception_ptr(drivekit::SignedOutError()), notAuthenticated,
         notAuthenticated, Health::signedOut},
        {"503", std::make_exception_ptr(DriveAPIError(503, std::nullopt, "busy")), unreachable, unreachable,
         Health::unreachable},
        {"429", std::make_exception_ptr(DriveAPIError(429, "slow_down", "later")), unreachable, unreachable,
         Health::unreachable},
        {"404 with a code", std::make_exception_ptr(DriveAPIError(404, "not_found", "gone")), noSuchItem,
         noSuchItem, Health::ok},
        {"403", std::make_exception_ptr(DriveAPIError(403, "forbidden", "Not yours.")),
         cocoa(CocoaErrorCode::fileWriteNoPermission, "Not yours.", "forbidden"),
         cocoa(CocoaErrorCode::fileReadNoPermission, "Not yours.", "forbidden"), Health::ok},
        {"409 without a code", std::make_exception_ptr(DriveAPIError(409, std::nullopt, "Clash.")),
         cocoa(CocoaErrorCode::fileWriteNoPermission, "Clash.", ""),
         cocoa(CocoaErrorCode::fileReadNoPermission, "Clash.", ""), Health::ok},
        {"scan pending, refused",
         std::make_exception_ptr(DriveAPIError(423, "file_scan_pending", "Scanning.")),
         cocoa(CocoaErrorCode::fileWriteNoPermission, "Scanning.", "file_scan_pending"), unreachable,
         Health::ok},
        {"scan pending, transient",
         std::make_exception_ptr(DriveAPIError(503, "file_scan_pending", "Scanning.")), unreachable,
         unreachable, Health::unreachable},
        {"no answer", std::make_exception_ptr(UrlError(UrlError::Code::cannotConnect, "refused")),
         unreachable, unreachable, Health::unreachable},
        {"already a File Provider error", std::make_exception_ptr(noSuchItem), std::nullopt, std::nullopt,
         Health::untouched},
        {"already a Cocoa error", std::make_exception_ptr(alreadyCocoa), std::nullopt, std::nullopt,
         Health::untouched},
        {"a file error", std::make_exception_ptr(std::runtime_error("disk full")), std::nullopt, std::nullopt,
         Health::untouched},
    };
    auto made = context();
    ASSERT_NE(made, nullptr);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto mapped = DomainContext::fileProviderError(c.error);
        auto download = DomainContext::downloadError(c.error);
        if (c.mapped) {
            EXPECT_EQ(frameworkError(mapped), c.mapped);
        } else {
            EXPECT_EQ(mapped, c.error);
        }
        if (c.download) {
            EXPECT_EQ(frameworkError(download), c.download);
        } else {
            EXPECT_EQ(download, c.error);
        }
        activity().forget(system.domainId);
        made->note(c.error);
        EXPECT_EQ(healthOf(health()), c.health);
    }
}

TEST_F(DomainContextTest, LooksUpTheRootFromTheDriveStateOnly) {
    auto root = context()->item(ItemIdentifier::rootContainer);
    EXPECT_EQ(root.itemIdentifier(), ItemIdentifier::rootContainer);
    EXPECT_EQ(root.parent(), "root");
    EXPECT_EQ(root.filename(), "Ormvale – Test");
    EXPECT_EQ(stateRequests(), 1u);
    EXPECT_EQ(server.requests().size(), 1u);
}

TEST_F(DomainContextTest, PlacesAnItemWhereTheIndexSaysBeforeTheServer) {
    auto docs = drive.addFolder("root", "Docs");
    auto other = drive.addFolder("root", "Other");
    auto file = drive.addFile(docs, "a.txt", "alpha");

    EXPECT_EQ(context()->item(ItemIdentifier{file}).parent(), docs);

    auto entry = context()->item(ItemIdentifier{file}).entry();
    context()->index->remember(entry, other);
    auto placed = context()->item(ItemIdentifier{file});
    EXPECT_EQ(placed.parent(), other);
    EXPECT_EQ(placed.parentItemIdentifier(), ItemIdentifier{other});
}

TEST_F(DomainContextTest, AnItemThatNeitherIndexNorServerPlacesIsNoSuchItem) {
    auto file = drive.addFile("root", "a.txt", "alpha");
    server.scriptAlways("GET", "/api/sync/items/" + file,
                        {200, nlohmann::json{{"data",
                                              {{"node",
                                                {{"key", file},
                                                 {"kind", "file"},
                                                 {"name", "a.txt"},
                                                 {"is_collection", false},
                                                 {"fixed", false},
                                                 {"can_contain", false},
                                                 {"read_only", false}}},
                                               {"parent", ""}}}}
                                  .dump()});
    try {
        context()->item(ItemIdentifier{file});
        FAIL() << "the item was placed";
    } catch (const Error& error) {
        EXPECT_EQ(error, Error::fileProvider(FileProviderErrorCode::noSuchItem));
    }
}

TEST_F(DomainContextTest, ListingRecordsTheChildrenAsTheCollectionsListing) {
    auto docs = drive.addFolder("root", "Docs");
    drive.addFile("root", "b.txt", "beta");
    auto inner = drive.addFile(docs, "c.txt", "gamma");

    auto top = context()->items("root");
    ASSERT_EQ(top.size(), 2u);
    EXPECT_EQ(top[0].filename(), "Docs");
    EXPECT_EQ(top[1].filename(), "b.txt");
    EXPECT_EQ(top[0].parentItemIdentifier(), ItemIdentifier::rootContainer);
    EXPECT_TRUE(listedKeys().empty());
    EXPECT_TRUE(context()->index->isListed("root"));

    context()->index->setPinned({inner}, true);
    auto below = context()->items(docs);
    ASSERT_EQ(below.size(), 1u);
    EXPECT_EQ(below[0].entry().key, inner);
    EXPECT_TRUE(below[0].pinned());
    EXPECT_TRUE(context()->item(ItemIdentifier{inner}).pinned());
    EXPECT_EQ(listedKeys(), std::vector<std::string>{docs});
    EXPECT_EQ(context()->index->record(inner)->parent, docs);
}

TEST_F(DomainContextTest, AFailedListingRecordsNothing) {
    auto docs = drive.addFolder("root", "Docs");
    server.script("GET", "/api/sync/children", {{503, refusal("busy", "Busy.")}});
    EXPECT_THROW(context()->items(docs), DriveAPIError);
    EXPECT_FALSE(context()->index->isListed(docs));
}

} // namespace
} // namespace extension_test
