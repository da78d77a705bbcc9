/*
 * Checks what a running model shows as the world around it changes: running transfers, overall
 * state, recent activity, unseen attention, health, update checks, "Sync now" and the login item.
 * A typical test saves systems, tokens and log entries first, starts the model with startedModel,
 * then changes the clock, the network, the log or the server and lets refresh or menuOpened pick
 * the change up. Order matters, because `model` is null until it is started, so goOffline and
 * requireUpdate can only follow that. Results that arrive later are awaited with QTest::qWaitFor,
 * which keeps the event loop running while it waits.
 */
#include "app/transfer_tally.h"
#include "app_model_fixture.h"
#include "platform/fileprovider/domain_registry.h"
#include "platform/foundation/user_defaults.h"
#include "slow_transfers.h"
#include "tests/platform/random_bytes.h"

#include <algorithm>
#include <atomic>
#include <thread>

namespace app_test {
namespace {

using drivekit::KeychainTokenStore;
using drivekit::ProviderHealth;
using platform::foundation::Progress;
using platform::foundation::UserDefaults;
using platform::network::Path;
using Overall = AppModel::Overall;

// The using declarations make two protected helpers public. The case tables call helpers through
// an AppModelRefresh reference from the class that TEST_F derives, and C++ refuses protected
// access through a reference to the base type.
class AppModelRefresh : public AppModelFixture {
public:
    using AppModelFixture::goOffline;
    using AppModelFixture::startedModel;
    // Needs a started model. The bundle says 1.0.0, so a minimum of 2.0 rules this program out;
    // run returns once the check has finished, so the requirement is in force for the caller's
    // next line. A failing ASSERT_TRUE leaves only this helper, not the test that called it.
    void requireUpdate() {
        server.discovery().edit([](auto& d) { d["min_app_version"] = "2.0"; });
        run(model->checkForUpdate());
        ASSERT_TRUE(model->update().ifRequired());
    }
};

// Builds a progress as a transfer would report it. Mind the order of the arguments: units are
// given as completed, then total, but files as total, then completed. So progress(1, 4, 7, 2) is
// one of four units and two of seven files. File counts left out stay without a value, which the
// tally must tell apart from zero.
std::shared_ptr<Progress> progress(std::int64_t completed, std::int64_t total,
                                   std::optional<std::int64_t> fileTotal = std::nullopt,
                                   std::optional<std::int64_t> fileCompleted = std::nullopt) {
    auto made = std::make_shared<Progress>(total);
    made->setCompletedUnitCount(completed);
    made->setFileTotalCount(fileTotal);
    made->setFileCompletedCount(fileCompleted);
    return made;
}

// Feeds the tally directly, so no model or host is involved. Each expected value reads uploading
// files, downloading files, fraction.
TEST_F(AppModelRefresh, TransfersCountTheFilesAndUnitsOfRunningProgress) {
    constexpr auto up = Progress::FileOperationKind::uploading;
    constexpr auto down = Progress::FileOperationKind::downloading;
    struct Case {
        const char* name;
        std::vector<std::pair<Progress::FileOperationKind, std::shared_ptr<Progress>>> progress;
        AppModel::Transfers expected;
    };
    // Open files are total minus completed: seven files with two done leave 5. Without file counts
    // a running progress stands for one file, and one with all files done but units open still
    // counts as 1. A progress without units, or with all of them completed, adds nothing. The
    // fraction is taken over the summed units, not as a mean of fractions: 100 of 400 and 300 of
    // 600 give 400 / 1000 = 0.4, where the mean would be 0.375. Two downloads with two and one
    // open files make 3.
    const Case cases[] = {
        {"nothing running", {{up, progress(0, 0)}, {down, progress(0, 0)}}, {0, 0, 0.0}},
        {"all files done, not yet finished", {{up, progress(10, 20, 5, 5)}}, {1, 0, 0.5}},
        {"without file counts", {{up, progress(0, 4)}}, {1, 0, 0.0}},
        {"seven files, two done", {{up, progress(1, 4, 7, 2)}}, {5, 0, 0.25}},
        {"no units, though not finished", {{down, progress(0, 0, 3, 0)}}, {0, 0, 0.0}},
        {"finished", {{down, progress(8, 8, 2, 2)}}, {0, 0, 0.0}},
        {"both kinds", {{up, progress(100, 400)}, {down, progress(300, 600)}}, {1, 1, 0.4}},
        {"two systems", {{down, progress(1, 2, 3, 1)}, {down, progress(1, 2)}}, {0, 3, 0.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app::TransferTally tally;
        for (const auto& [kind, running] : c.progress) {
            tally.add(kind, *running);
        }
        EXPECT_EQ(tally.transfers(), c.expected);
    }
}

// Several cases fulfil more than one condition at once, so that the expected state shows which
// rule comes first: having no systems beats being offline, a required update beats missing tokens,
// and missing tokens beat being offline.
TEST_F(AppModelRefresh, TheOverallStateTakesTheFirstRuleThatApplies) {
    // Both instants lie before the test clock's present, two hours and one hour back. The clock
    // stands still in this test, so they remain valid for all cases.
    const auto earlier = clock->now() - 2h;
    const auto later = clock->now() - 1h;
    struct Case {
        const char* name;
        std::function<void()> before;                // before the model starts
        std::function<void(AppModelRefresh&)> after; // once it runs
        Overall expected;
    };
    const Case cases[] = {
        {"no systems, offline and an update required", [] {}, [](AppModelRefresh& t) { t.goOffline(); },
         Overall::notSignedIn()},
        {"an update required and a system without tokens", [&] { connected(server, "127.0.0.1", false); },
         [](AppModelRefresh& t) { t.requireUpdate(); }, Overall::updateRequired()},
        {"a system without tokens while offline",
         [&] {
             // Both host names reach the same server but make two domains, each with its own entry
             // in the secret store. One system without tokens is enough for the signed-out state,
             // although the other could still sync.
             connected(server, "127.0.0.1");
             connected(server, "localhost", false);
         },
         [](AppModelRefresh& t) { t.goOffline(); }, Overall::signedOut()},
        {"a system the extension found signed out",
         [&] {
             // The tokens are there, so only the problem recorded in the shared log can lead to
             // the signed-out state.
             auto system = connected(server);
             activityLog().recordProblem(system.domainId, ProviderHealth::Problem::signedOut, earlier);
         },
         [](AppModelRefresh&) {}, Overall::signedOut()},
        {"offline", [&] { connected(server); }, [](AppModelRefresh& t) { t.goOffline(); },
         Overall::offline()},
        {"online, one system unreachable",
         [&] {
             // No path report is made here. One unreachable system alone turns the overall state
             // to offline, while the other has no problem recorded.
             connected(server, "127.0.0.1");
             auto unreachable = connected(server, "localhost");
             activityLog().recordProblem(unreachable.domainId, ProviderHealth::Problem::unreachable, later);
         },
         [](AppModelRefresh&) {}, Overall::offline()},
        {"up to date since the latest contact",
         [&] {
             // The state carries the newest contact of all systems: one hour ago, not two. The
             // newer one is recorded first, so simply taking the last record written would give
             // the wrong time.
             activityLog().recordOk(connected(server, "127.0.0.1").domainId, later);
             activityLog().recordOk(connected(server, "localhost").domainId, earlier);
         },
         [](AppModelRefresh&) {}, Overall::upToDate(later)},
        {"up to date without any contact", [&] { connected(server); }, [](AppModelRefresh&) {},
         Overall::upToDate(std::nullopt)},
    };
    // Copied before any case runs, because requireUpdate edits the server's document and the
    // change would otherwise carry over into the cases after it.
    const auto original = *server.discovery().document();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one home. Systems and problems left in the container, or tokens left in
        // the secret store, would decide the next case: a token kept for "localhost", for example,
        // would hide that its system is meant to have none.
        fs::remove_all(container());
        fs::remove_all(environment.folder() / "data" / "ormvale-drive" / "keychain");
        server.discovery().setDocument(original);
        c.before();
        startedModel();
        c.after(*this);
        EXPECT_EQ(model->overall(), c.expected);
        // Waits until the old model is gone before the next round deletes its folders and resets
        // the server, so that no task of it still works with them.
        endModel();
    }
}

// Follows one real download from the host's progress into the model and out again, with the state
// going from syncing to offline and finally to up to date.
TEST_F(AppModelRefresh, TransfersComeFromTheHostsGlobalProgressAndMakeTheStateSyncing) {
    auto system = connected(server);
    auto key = server.drive().addFile("root", "slow.bin", "contents");
    auto replica = listedReplica(system);
    auto& model = startedModel();
    model.refresh(false);
    EXPECT_EQ(model.transfers(), AppModel::Transfers{});

    // The three seconds given to this answer keep the download running long enough for the polls
    // and the offline check below to meet it.
    server.script("GET", "/api/sync/items/" + key + "/content",
                  {testserver::ScriptedAnswer{200, "contents", {}, std::chrono::milliseconds(3000)}});
    // The read blocks until the contents arrive, so it gets a thread of its own while the main
    // thread keeps running the event loop the model depends on. The lambda copies the shared
    // pointer, which keeps the replica alive for as long as the read lasts.
    std::thread reader([replica] { replica->read("/slow.bin", 0, 100); });
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Reading the transfers may outlast the refresh that began it, so the count is polled
            // instead of being checked once after a single refresh.
            model.refresh(false);
            return model.transfers().downloading == 1;
        },
        int(bound.count())));
    EXPECT_EQ(model.transfers().uploading, 0);
    EXPECT_EQ(model.overall(), Overall::syncing());
    // The download must still be running here, otherwise this would not show which of the two
    // states wins.
    goOffline();
    EXPECT_EQ(model.overall(), Overall::offline()) << "offline wins over running transfers";
    pathHandler(Path{Path::Status::satisfied});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.online(); }, int(bound.count())));
    // Joined only now, since the checks above need the transfer in progress.
    reader.join();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            model.refresh(false);
            return model.transfers() == AppModel::Transfers{};
        },
        int(bound.count())));
    // The expected time is read from the shared log and not computed, so the check holds whichever
    // call to the server was recorded last.
    auto latest = activityLog().health(system.domainId).lastOkAt;
    EXPECT_EQ(model.overall(), Overall::upToDate(latest));
}

// Through a slow network, the bar follows the bytes: the fraction rises through values between none
// and all while one file moves, each way.
TEST_F(AppModelRefresh, TheFractionOfARunningTransferRisesWithItsBytes) {
    SlowRelay relay(server.port(), 64 * 1024, 20ms);
    auto system = throughRelay(connected(server), relay, container());
    // 8 MiB are 128 times the relay's 64 KiB, and 128 times its 20 ms come to about 2.6 seconds.
    // That leaves time for many polls while the file is under way.
    const std::string contents = randomBytes(8 * 1024 * 1024, 25);
    server.drive().addFile("root", "large.bin", contents);
    auto replica = listedReplica(system);
    auto& model = startedModel();
    struct Case {
        const char* name;
        std::function<void()> transfer;
        // A pointer to a member lets one loop check the download count in one case and the upload
        // count in the other.
        std::int64_t AppModel::Transfers::*files;
    };
    const Case cases[] = {
        {"download", [&] { replica->read("/large.bin", 0, 1); }, &AppModel::Transfers::downloading},
        {"upload",
         [&] {
             replica->createFile("/sent.bin");
             replica->write("/sent.bin", 0, contents);
             // The size check at the end of the test relies on flush returning only after the
             // server has taken the file.
             replica->flush("/sent.bin");
         },
         &AppModel::Transfers::uploading},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Written by the transfer's thread and read by the main thread while both run, hence
        // atomic.
        std::atomic<bool> done = false;
        std::thread transfer([&] {
            c.transfer();
            done = true;
        });
        std::vector<double> between;
        bool ended = QTest::qWaitFor(
            [&] {
                model.refresh(false);
                double fraction = model.transfers().fraction;
                // Keeps a fraction only while exactly one file moves, and only when it differs
                // from the one kept last: polls of 0, 0.1, 0.1 and 0.4 leave {0.1, 0.4}. A
                // fraction that fell back would differ too, so it would be kept and make the check
                // for a sorted list fail.
                if (model.transfers().*c.files == 1 && fraction > 0.0 && fraction < 1.0 &&
                    (between.empty() || fraction != between.back())) {
                    between.push_back(fraction);
                }
                return done.load();
            },
            int(slowTransferBound.count()));
        // Joined before the assertion, because an ASSERT that returned with the thread still
        // joinable would end the whole process through std::terminate.
        transfer.join();
        ASSERT_TRUE(ended);
        EXPECT_GE(between.size(), 3u);
        EXPECT_TRUE(std::is_sorted(between.begin(), between.end())) << ::testing::PrintToString(between);
    }
    EXPECT_EQ(server.drive().findPath({"sent.bin"}).value().size(), std::int64_t(contents.size()));
}

// The host serves the drive; one that ended is started again by the next live refresh, as "Sync now"
// would start it, so the menu never shows a drive that is not there for long.
TEST_F(AppModelRefresh, TheLiveRefreshStartsTheFileProviderHostWhenNoneRuns) {
    auto system = connected(server);
    platform::fileprovider::DomainRegistry::shared().add(domainOf(system));
    auto& model = startedModel();
    fs::path bin = environment.folder() / "bin";
    fs::path started = environment.folder() / "host-started";
    platform::foundation::files::createDirectories(bin);
    // A script takes the place of the host program and only leaves a file behind as proof that it
    // was started. It needs mode 0700 to be executable.
    platform::foundation::files::atomicWrite(bin / "fileprovider-host",
                                             "#!/bin/sh\ntouch '" + started.string() + "'\n", 0700);
    // Put in front of the old PATH, so the script is found before an installed host while the
    // shell still finds touch. It is set after the model has started, so that the refresh fired
    // below is what can find it.
    variables.set("PATH", bin.string() + ":" + std::getenv("PATH"));
    ASSERT_FALSE(fs::exists(started));

    timers->fire(1);

    EXPECT_TRUE(QTest::qWaitFor([&] { return fs::exists(started); }, int(bound.count())));
    // The script ends without serving anything, so the attempt to read transfers must also come to
    // an end when no host answers.
    EXPECT_TRUE(QTest::qWaitFor([&] { return !model.readingTransfers(); }, int(bound.count())));
}

TEST_F(AppModelRefresh, AnEntryNeedsAttentionOnlyWhenLaterThanTheLastOpeningOfTheMenu) {
    auto system = connected(server);
    const auto seen = clock->now() - 1h;
    // Stored before the model starts, as an earlier opening of the menu would have left it.
    UserDefaults::standard().set(AppModel::attentionSeenAtKey, seen);
    struct Case {
        const char* name;
        ActivityEntry::Kind kind;
        Instant at;
        std::optional<std::string> code;
        bool unseen;
    };
    // The comparison is strict: an entry of the very second the menu opened counts as seen, one a
    // second later does not. Kind and code matter as well. Finished uploads and downloads that
    // wait for the scan ask nothing of the user, so they stay quiet even when they are newer.
    const Case cases[] = {
        {"refused when the menu opened", ActivityEntry::Kind::refused, seen, std::nullopt, false},
        {"refused a second later", ActivityEntry::Kind::refused, seen + 1s, std::nullopt, true},
        {"a conflict copy later", ActivityEntry::Kind::conflictCopy, seen + 1s, std::nullopt, true},
        {"a download held for the scan", ActivityEntry::Kind::downloadFailed, seen + 1s, "file_scan_pending",
         false},
        {"another failed download", ActivityEntry::Kind::downloadFailed, seen + 1s, "file_infected", true},
        {"an upload later", ActivityEntry::Kind::uploaded, seen + 1s, std::nullopt, false},
    };
    auto& model = startedModel();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a log with its own entry alone, since one entry left from a case that
        // expects attention would keep the flag raised for those after it.
        fs::remove(container() / "activity.json");
        activityLog().append(ActivityEntry(platform::foundation::Uuid::random(), system.domainId,
                                           std::nullopt, c.name, c.kind, c.at, std::nullopt, c.code));
        model.refresh(true);
        EXPECT_EQ(model.unseenAttention(), c.unseen);
    }

    // Opening the menu compares against the previous opening first, then clears the flag.
    SignalCount attentionChanges(model, &AppModel::unseenAttentionChanged);
    model.menuOpened();
    EXPECT_FALSE(model.unseenAttention());
    // The last case left the flag false, so these two signals come from two assignments, the
    // comparison and the clearing, and not from two changes of the value.
    EXPECT_EQ(attentionChanges(), 2);
    EXPECT_EQ(UserDefaults::standard().get<Instant>(AppModel::attentionSeenAtKey), clock->now());
    model.refresh(true);
    EXPECT_FALSE(model.unseenAttention());
}

// The limit of twelve applies before entries of other domains are dropped. The other way round,
// all nine entries of the connected system would be shown.
TEST_F(AppModelRefresh, TheActivityIsTheNewestTwelveOfTheSharedLogWithoutOtherDomains) {
    auto system = connected(server);
    // Deliberately not saved among the connected systems, so the model has no system for the
    // entries of this domain.
    ConnectedSystem foreign{"gone.example", *Url::parse("https://gone.example/"), "Ormvale – Gone",
                            document(server)};
    auto at = clock->now() - 1h;
    std::vector<std::string> expected;
    for (int index = 0; index < 14; ++index) {
        // The newest twelve of the fourteen entries are 2 to 13. Of those, 3, 5, 7, 9 and 11 are
        // foreign, which leaves 13, 12, 10, 8, 6, 4 and 2.
        bool isForeign = index >= 3 && index <= 11 && index % 2 == 1;
        auto name = "file-" + std::to_string(index);
        activityLog().append(entry(isForeign ? foreign : system, name, ActivityEntry::Kind::uploaded,
                                   at + std::chrono::seconds(index)));
        if (index >= 2 && !isForeign) {
            expected.insert(expected.begin(), name);
        }
    }
    ASSERT_EQ(expected.size(), 7u);
    auto& model = startedModel();
    std::vector<std::string> shown;
    for (const auto& shownEntry : model.activity()) {
        shown.push_back(shownEntry.name);
    }
    EXPECT_EQ(shown, expected) << "newest first, the five foreign entries among the twelve dropped";
}

TEST_F(AppModelRefresh, AnIdleRefreshSignalsNothingYetSeesANewHealthProblem) {
    auto system = connected(server);
    activityLog().append(entry(system, "a.txt", ActivityEntry::Kind::uploaded, clock->now()));
    auto& model = startedModel();
    int changes = 0;
    QObject::connect(&model, &AppModel::changed, [&] { ++changes; });
    SignalCount activityChanges(model, &AppModel::activityChanged);
    SignalCount healthChanges(model, &AppModel::healthChanged);

    model.refresh(false);
    model.refresh(false);
    // A reading still under way could signal later, so the count of zero means something only
    // after it has ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.readingTransfers(); }, int(bound.count())));
    EXPECT_EQ(changes, 0);

    activityLog().recordProblem(system.domainId, ProviderHealth::Problem::unreachable, clock->now());
    model.refresh(false);
    EXPECT_EQ(model.health().at(system.domainId).problem, ProviderHealth::Problem::unreachable);
    EXPECT_EQ(healthChanges(), 1);
    EXPECT_EQ(activityChanges(), 0) << "the activity file did not change";
    EXPECT_EQ(model.overall(), Overall::offline());

    // Forcing concerns the activity only: the health is equal to what the model holds, so its
    // count stays at 1.
    model.refresh(true);
    EXPECT_EQ(activityChanges(), 1) << "a forced refresh assigns the activity even when it is the same";
    EXPECT_EQ(healthChanges(), 1);
}

TEST_F(AppModelRefresh, OpeningTheMenuChecksForUpdatesOnlyWhenTheLastCheckIsOlderThan600Seconds) {
    connected(server);
    auto& model = startedModel();
    // Counts the requests for the discovery document that reached the server. Saving a system in
    // the fixture takes the document directly from the server object and adds none, so the single
    // request before the clock moves is the start-up's check.
    auto checks = [&] { return server.requests("GET", testserver::DiscoveryConfig::wellKnownPath).size(); };
    ASSERT_EQ(checks(), 1u);

    clock->advance(500s);
    model.menuOpened();
    turn();
    EXPECT_EQ(checks(), 1u);

    // Together with the 500 seconds before, this makes 601 since the last successful check, one
    // more than the limit.
    clock->advance(101s);
    model.menuOpened();
    ASSERT_TRUE(QTest::qWaitFor([&] { return checks() == 2; }, int(bound.count())));
    // The server sees the request before the model has its answer. Without this wait, the next
    // step could remove the document while the check is still running.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.lastUpdateCheck() == clock->now(); }, int(bound.count())));

    // A failed check is no check: every opening tries again.
    server.discovery().setDocument(std::nullopt);
    clock->advance(601s);
    // The clock stands still between the two openings. The second asks again, making requests 3
    // and then 4, only because the failed first one did not count as the last check.
    for (std::size_t opening = 1; opening <= 2; ++opening) {
        model.menuOpened();
        ASSERT_TRUE(QTest::qWaitFor([&] { return checks() == 2 + opening; }, int(bound.count())));
    }
}

TEST_F(AppModelRefresh, SyncNowSignalsEverySystemWithTokensAndSaysWhenASignInEnded) {
    auto withoutTokens = connected(server, "localhost", false);
    // Saved second on purpose: the run must go on past the system without tokens and still signal
    // this one.
    auto withTokens = connected(server, "127.0.0.1");
    auto& host = serve({withoutTokens, withTokens});
    auto& model = startedModel();
    std::vector<std::string> statuses;
    QObject::connect(&model, &AppModel::statusChanged, [&] { statuses.push_back(model.statusText()); });
    // Lets signals from the start-up finish before the requests are cleared, so that what is
    // recorded afterwards belongs to syncNow.
    ASSERT_TRUE(host.waitUntilSignalsHandled(domainOf(withTokens).identifier, bound));
    server.clearRequests();

    run(model.syncNow());

    EXPECT_EQ(statuses, (std::vector<std::string>{"Syncing …", "Your sign-in ended. Please sign in again."}));
    ASSERT_TRUE(host.waitUntilSignalsHandled(domainOf(withTokens).identifier, bound));
    // Only this system has a token, so a request carrying it must come from its domain.
    auto token = KeychainTokenStore().load(withTokens.system)->accessToken;
    auto requests = server.requests();
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.header("Authorization") == "Bearer " + token;
    })) << "the second system's working set was signalled";

    // While an update is required nothing is signalled.
    prefer(german);
    requireUpdate();
    // Cleared after requireUpdate, whose own check asks the server for the discovery document and
    // would otherwise be counted.
    statuses.clear();
    server.clearRequests();
    run(model.syncNow());
    EXPECT_EQ(statuses,
              std::vector<std::string>{
                  "Bitte aktualisieren Sie Ormvale Drive, dieses System braucht eine neuere Version."});
    ASSERT_TRUE(host.waitUntilSignalsHandled(domainOf(withTokens).identifier, bound));
    EXPECT_TRUE(server.requests().empty());
}

// With no system to signal, no ended sign-in can be found either, so the run goes straight to its
// good end.
TEST_F(AppModelRefresh, SyncNowWithoutSystemsEndsUpToDate) {
    auto& model = startedModel();
    run(model.syncNow());
    EXPECT_EQ(model.statusText(), "Up to date");
}

// The language changes inside the handler, in the middle of the run. The end must therefore depend
// on the status value and not on its sentence, which is German by then.
TEST_F(AppModelRefresh, SyncNowEndsUpToDateWhenTheLanguageChangesOnTheWay) {
    prefer(english);
    auto& model = startedModel();
    QObject::connect(&model, &AppModel::statusChanged, [&] {
        if (model.status() == app::ModelStatus::syncing) {
            prefer(german);
        }
    });
    run(model.syncNow());
    EXPECT_EQ(model.status(), app::ModelStatus::upToDate);
    EXPECT_EQ(model.statusText(), "Aktuell");
}

// loginItem() builds a new object for the same identifier each time, so its status is checked
// independently of what the model remembers.
TEST_F(AppModelRefresh, TheLoginItemFollowsTheToggleAndShowsItsRealStatus) {
    auto& model = startedModel();
    model.setLaunchesAtLogin(true);
    EXPECT_TRUE(model.launchesAtLogin());
    EXPECT_EQ(loginItem().status(), platform::servicemanagement::AppService::Status::enabled);
    model.setLaunchesAtLogin(false);
    EXPECT_FALSE(model.launchesAtLogin());
    EXPECT_EQ(loginItem().status(), platform::servicemanagement::AppService::Status::notRegistered);

    // The autostart folder cannot be made: the failure is logged and the toggle shows what is.
    fs::remove_all(environment.folder() / "config" / "autostart");
    // A plain file under the folder's name keeps the folder from being created, which makes the
    // registration fail.
    platform::foundation::files::atomicWrite(environment.folder() / "config" / "autostart", "not a folder");
    SignalCount changes(model, &AppModel::launchesAtLoginChanged);
    model.setLaunchesAtLogin(true);
    EXPECT_FALSE(model.launchesAtLogin());
    // The value is false before and after, yet the signal must come, so that a toggle the user has
    // just switched on learns the real status.
    EXPECT_EQ(changes(), 1);
    auto messages = log.messages();
    EXPECT_TRUE(messages.back().starts_with("login item: ")) << messages.back();
}

} // namespace
} // namespace app_test
