/*
 * Checks how the app model decides whether an update is offered or required, and where it sends
 * the user for updates and for files. The update tests edit the discovery document of a test
 * server, run a check and compare the resulting state, status text, log and opened addresses. The
 * navigation tests run reveal and openInFinder and read a recording workspace to see what was
 * selected or opened. Most tests begin with startedModel, which lets the automatic first check end
 * so that it cannot mix with the checks they run themselves.
 */
#include "app_model_fixture.h"

namespace app_test {
namespace {

using platform::fileprovider::ItemIdentifier;
using platform::foundation::Url;

class AppModelUpdate : public AppModelFixture {
protected:
    // Takes the server as an argument so that a test can also show that a second system's server
    // was not asked.
    std::size_t discoveryRequests(testserver::TestServer& at) const {
        return at.requests("GET", testserver::DiscoveryConfig::wellKnownPath).size();
    }
    // A model whose first check (if it had anything to ask) has ended.
    AppModel& startedModel() {
        auto& started = makeModel();
        auto asked = [&] { return discoveryRequests(server) > 0 && !started.systems().empty(); };
        // Without systems no check ever sets lastUpdateCheck, so waiting for it would only run
        // into the time limit. With systems, `server` must belong to the first one and must
        // answer, because a failed check leaves the time unset.
        if (!started.systems().empty()) {
            // EXPECT rather than ASSERT, since ASSERT returns without a value and this method has
            // to return the model.
            EXPECT_TRUE(QTest::qWaitFor(asked, int(bound.count())));
            EXPECT_TRUE(
                QTest::qWaitFor([&] { return started.lastUpdateCheck().has_value(); }, int(bound.count())));
        }
        turn();
        return started;
    }
    ActivityEntry entryOf(const ConnectedSystem& system, std::optional<std::string> key) const {
        return entry(system, "x", ActivityEntry::Kind::downloaded, clock->now(), std::move(key));
    }
    std::string download() const { return server.baseUrl() + "/downloads/ormvale-drive-linux.tar.gz"; }
};

TEST_F(AppModelUpdate, WithoutSystemsACheckChangesNothing) {
    auto& model = startedModel();
    SignalCount updates(model, &AppModel::updateChanged);
    run(model.checkForUpdate());
    EXPECT_EQ(updates(), 0);
    EXPECT_FALSE(model.lastUpdateCheck());
    // Nothing may reach the server at all, neither from the start nor from the explicit check.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppModelUpdate, TheUpdateStateFollowsTheFirstSystemsDocument) {
    testserver::TestServer second;
    // The order of these two calls decides which system is first, and so whose document counts.
    connected(server);
    connected(second, "127.0.0.1");
    auto& model = startedModel();
    EXPECT_TRUE(model.update().isCurrent());
    EXPECT_EQ(discoveryRequests(second), 0u) << "only the first system is asked";
    SignalCount updates(model, &AppModel::updateChanged);

    server.discovery().edit([](auto& d) { d["latest_app_versions"]["linux"] = "1.2.0"; });
    // Moves the clock away from the time of the first check, so that lastUpdateCheck can match
    // only if this check set it.
    clock->advance(10s);
    run(model.checkForUpdate());
    EXPECT_EQ(model.update(), drivekit::UpdateState::available("1.2.0", Url::parse(download())));
    EXPECT_EQ(model.lastUpdateCheck(), clock->now());
    EXPECT_TRUE(log.contains("update check: own 1.0.0, available 1.2.0 at " + download()));
    EXPECT_EQ(model.statusText(), "Up to date");

    // Unreachable: the last answer stands, and so does the time of the last check.
    auto checkedAt = clock->now();
    server.scriptAlways("GET", testserver::DiscoveryConfig::wellKnownPath,
                        testserver::ScriptedAnswer{.dropConnection = true});
    // Advanced again so that checkedAt and the current time differ; otherwise a failed check that
    // wrongly stored its time would go unnoticed.
    clock->advance(10s);
    run(model.checkForUpdate());
    EXPECT_EQ(model.update(), drivekit::UpdateState::available("1.2.0", Url::parse(download())));
    EXPECT_EQ(model.lastUpdateCheck(), checkedAt);
    server.clearScripts();

    prefer(german);
    // The own version 1.0.0 is below 1.1, so the update is required. The latest version is still
    // 1.2.0, which alone would only make it available: the minimum takes precedence.
    server.discovery().edit([](auto& d) { d["min_app_version"] = "1.1"; });
    run(model.checkForUpdate());
    EXPECT_EQ(model.update(), drivekit::UpdateState::required(Url::parse(download())));
    EXPECT_EQ(model.statusText(),
              "Bitte aktualisieren Sie Ormvale Drive, dieses System braucht eine neuere Version.");
    EXPECT_EQ(model.overall(), AppModel::Overall::updateRequired());
    EXPECT_TRUE(log.contains("update check: own 1.0.0, required at " + download()));

    // Back to current: the status keeps what it had.
    server.discovery().edit([](auto& d) {
        // A minimum of 1.0 is met by the own version 1.0.0, so a shorter version number with equal
        // leading parts does not count as newer.
        d["min_app_version"] = "1.0";
        d["latest_app_versions"]["linux"] = "1.0.0";
    });
    run(model.checkForUpdate());
    EXPECT_TRUE(model.update().isCurrent());
    EXPECT_EQ(model.statusText(),
              "Bitte aktualisieren Sie Ormvale Drive, dieses System braucht eine neuere Version.");
    run(model.checkForUpdate());
    // Five checks ran since the counter was created: available, unreachable, required, current and
    // current again. The unreachable one assigns nothing, which leaves four.
    EXPECT_EQ(updates(), 4) << "every successful check assigns the state, also an equal one";
}

TEST_F(AppModelUpdate, AnotherPlatformsNewerVersionIsNoUpdateHere) {
    server.discovery().edit([](auto& d) {
        // Replaces the whole object instead of adding to it, so no linux entry remains and the
        // higher versions of the other platforms must be ignored.
        d["latest_app_versions"] = {{"mac", "9.0.0"}, {"windows", "9.0.0"}};
        d["downloads"] = {{"mac", d["api_base"].template get<std::string>() + "Drive.dmg"}};
    });
    connected(server);
    auto& model = startedModel();
    EXPECT_TRUE(model.update().isCurrent());
    model.openUpdate();
    EXPECT_TRUE(workspace->opened().empty());

    // The fake server offers this platform's entries as a system would.
    server.discovery().setDocument(testserver::DiscoveryConfig::defaultDocument(server.baseUrl()));
    // 1.0.1 is just above the own 1.0.0, so a difference in the last part alone is enough to offer
    // the update.
    server.discovery().edit([](auto& d) { d["latest_app_versions"]["linux"] = "1.0.1"; });
    run(model.checkForUpdate());
    EXPECT_EQ(model.update(), drivekit::UpdateState::available("1.0.1", Url::parse(download())));
}

TEST_F(AppModelUpdate, WithoutAVersionInTheBundleTheOwnVersionIsBelowAnyMinimum) {
    // Leaves out the version but keeps the app group, without which the model would have no
    // systems and would never check.
    writeInfo({{"OVAppGroup", groupId}});
    connected(server);
    auto& model = startedModel();
    EXPECT_EQ(model.appVersion(), "0.0.0");
    EXPECT_TRUE(model.update().ifRequired());
    EXPECT_TRUE(log.contains("update check: own 0.0.0, required at " + download()));
}

TEST_F(AppModelUpdate, OpenUpdateHandsOnlyAWebDownloadAddressToTheBrowser) {
    connected(server);
    struct Case {
        const char* name;
        std::function<void(nlohmann::json&)> document;
        std::vector<std::string> opened;
    };
    const Case cases[] = {
        {"current", [](auto&) {}, {}},
        {"available", [](auto& d) { d["latest_app_versions"]["linux"] = "1.5"; }, {download()}},
        {"available without an address",
         [](auto& d) {
             // A newer version is announced but no address comes with it, so the state changes
             // while openUpdate has nothing to open.
             d["latest_app_versions"]["linux"] = "1.5";
             d.erase("downloads");
         },
         {}},
        {"required", [](auto& d) { d["min_app_version"] = "3"; }, {download()}},
        {"required from a file server",
         [](auto& d) {
             d["min_app_version"] = "3";
             // The update is still required, but an ftp address is not handed to the browser.
             d["downloads"]["linux"] = "ftp://127.0.0.1/ormvale-drive-linux.tar.gz";
         },
         {}},
    };
    // A copy of the document, taken before any edit. Each case changes its own copy of it, so an
    // edit such as the erased downloads does not carry over into the next case.
    auto original = *server.discovery().document();
    auto& model = startedModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto changed = original;
        c.document(changed);
        server.discovery().setDocument(changed);
        run(model.checkForUpdate());
        // The workspace keeps recording across the cases, so only the addresses added after this
        // point belong to the current one.
        auto before = workspace->opened().size();
        model.openUpdate();
        auto opened = workspace->opened();
        std::vector<std::string> now;
        for (auto index = before; index < opened.size(); ++index) {
            now.push_back(opened[index].absoluteString());
        }
        EXPECT_EQ(now, c.opened);
    }
}

TEST_F(AppModelUpdate, RevealShowsTheItemElseTheSystemsRootFolder) {
    auto system = connected(server);
    // Added before the replica is listed, so that the host knows the item and can give a path for
    // it.
    auto key = server.drive().addFile("root", "report.pdf", "pdf");
    auto replica = listedReplica(system);
    auto rootPath = replica->userVisibleUrl(ItemIdentifier::rootContainer);
    auto itemPath = replica->userVisibleUrl(ItemIdentifier{key});
    // This system is never connected to the model. Its case below uses a key that does exist on
    // the server, so the unknown domain alone must stop the reveal, without falling back to a root
    // folder.
    ConnectedSystem notConnected{"gone.example", *Url::parse("https://gone.example/"), "Ormvale – Gone",
                                 document(server)};
    auto& model = startedModel();

    struct Case {
        const char* name;
        ActivityEntry entry;
        // One inner list for each selection made, so {{itemPath}} means a single selection of a
        // single path.
        std::vector<std::vector<fs::path>> selected;
        std::vector<fs::path> opened;
    };
    const Case cases[] = {
        {"an item the host shows", entryOf(system, key), {{itemPath}}, {}},
        {"the root", entryOf(system, "root"), {{rootPath}}, {}},
        {"no key", entryOf(system, std::nullopt), {}, {rootPath}},
        {"an item the host does not know", entryOf(system, "vanished"), {}, {rootPath}},
        {"a domain no longer connected", entryOf(notConnected, key), {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh recorder for each case, installed as the shared workspace, so the lists compared
        // below hold only what this reveal did.
        platform::appkit::Workspace::replaceShared(
            workspace = std::make_shared<platform::appkit::RecordingWorkspace>());
        run(model.reveal(c.entry));
        EXPECT_EQ(workspace->selections(), c.selected);
        EXPECT_EQ(workspace->openedFolders(), c.opened);
    }
}

TEST_F(AppModelUpdate, FinderNavigationGivesUpQuietlyWithoutADomainOrAHost) {
    auto system = connected(server);
    auto& model = startedModel();
    auto key = server.drive().addFile("root", "a.txt", "a");

    // Not registered: no manager.
    run(model.openInFinder(system));
    run(model.reveal(entryOf(system, key)));
    // Registered, but no host answers.
    registerDomain(system);
    run(model.openInFinder(system));
    run(model.reveal(entryOf(system, key)));

    EXPECT_TRUE(workspace->openedFolders().empty());
    EXPECT_TRUE(workspace->selections().empty());
    // Kept in a variable so that begin and end below come from the same list. The filter on the
    // subsystem leaves out records from other sources, and the two that remain show that the four
    // failed attempts logged nothing.
    auto records = log.records();
    EXPECT_EQ(std::count_if(records.begin(), records.end(),
                            [](const auto& record) { return record.subsystem == "com.ormvale.drive"; }),
              2)
        << "nothing but the start and the update check is logged";
}

} // namespace
} // namespace app_test
