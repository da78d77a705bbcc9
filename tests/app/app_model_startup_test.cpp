/*
 * Starts the app model against a test server, a settable clock and hand-fired timers, and checks
 * what it publishes from its start onwards. Each test first writes its state, such as connected
 * systems, activity entries or the login item, and then calls makeModel, because the start is what
 * reads it. Results that arrive later through the event loop are awaited with a time limit, and
 * SignalCount objects are created just before the step whose signals they count. The last two
 * tests cover the delegate that owns the model and the Qt properties and invokable methods that
 * views use.
 */
#include "app/app_delegate.h"
#include "app_model_fixture.h"

namespace app_test {
namespace {

using platform::network::Path;

class AppModelStartup : public AppModelFixture {};

TEST_F(AppModelStartup, WithoutAnAppGroupTheModelRunsWithNoSystemsAndSaysSoInTheUsersLanguage) {
    struct Case {
        // An empty language list is a case of its own: with no preference at all the text falls
        // back to English.
        std::vector<std::string> languages;
        const char* status;
    } cases[] = {{english, "Not signed in"}, {german, "Nicht angemeldet"}, {{}, "Not signed in"}};
    // The bundle info gets a version but no OVAppGroup entry, so the model finds no container
    // directory and therefore no systems.
    writeInfo({{"CFBundleShortVersionString", "1.0.0"}});
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.languages));
        prefer(c.languages);
        auto& model = makeModel();
        EXPECT_FALSE(model.directory());
        EXPECT_TRUE(model.systems().empty());
        EXPECT_EQ(model.statusText(), c.status);
        EXPECT_FALSE(model.busy());
        EXPECT_FALSE(model.problem());
        EXPECT_TRUE(model.update().isCurrent());
        EXPECT_TRUE(model.activity().empty());
        EXPECT_TRUE(model.health().empty());
        EXPECT_EQ(model.transfers(), AppModel::Transfers{});
        EXPECT_TRUE(model.online());
        EXPECT_FALSE(model.unseenAttention());
        EXPECT_FALSE(model.activityModified());
        EXPECT_EQ(model.overall(), AppModel::Overall::notSignedIn());
        endModel();
    }
    // The complete list is compared, so each of the three starts may log this one message and
    // nothing more.
    EXPECT_EQ(log.messages(), std::vector<std::string>(3, "started, container false, 0 systems"));
    auto record = log.records().front();
    EXPECT_EQ(record.subsystem, "com.ormvale.drive");
    EXPECT_EQ(record.category, "app");
    EXPECT_EQ(record.level, platform::foundation::LogLevel::defaultLevel);
}

TEST_F(AppModelStartup, TwoSystemsLoadInFileOrderAndTheFirstRefreshFillsActivityAndHealth) {
    auto first = connected(server, "localhost");
    auto second = connected(server, "127.0.0.1");
    // Ten minutes before the clock's time, so a model that filled in the current time instead of
    // the stored one would fail the checks below.
    auto at = clock->now() - 10min;
    activityLog().append(entry(second, "a.txt", ActivityEntry::Kind::uploaded, at));
    activityLog().recordOk(first.domainId, at);
    auto& model = makeModel();

    EXPECT_EQ(model.directory(), container());
    EXPECT_EQ(model.systems(), (std::vector<ConnectedSystem>{first, second}));
    EXPECT_EQ(model.statusText(), "Up to date");
    EXPECT_TRUE(log.contains("started, container true, 2 systems"));
    ASSERT_EQ(model.activity().size(), 1u);
    EXPECT_EQ(model.activity()[0].name, "a.txt");
    EXPECT_EQ(model.activityModified(), activityLog().modified());
    ASSERT_EQ(model.health().size(), 2u);
    EXPECT_EQ(model.health().at(first.domainId).lastOkAt, at);
    // No successful contact was recorded for the second system, yet it still has an entry, holding
    // default values. The overall state is up to date all the same and carries the time of the
    // first.
    EXPECT_EQ(model.health().at(second.domainId), drivekit::ProviderHealth{});
    EXPECT_EQ(model.overall(), AppModel::Overall::upToDate(at));
}

TEST_F(AppModelStartup, LaunchesAtLoginShowsTheLoginItemAsFoundAtStart) {
    EXPECT_FALSE(makeModel().launchesAtLogin());
    endModel();
    // Registered between two models, so the second can show true only by reading the login item at
    // its own start.
    loginItem().registerService();
    EXPECT_TRUE(makeModel().launchesAtLogin());
}

TEST_F(AppModelStartup, ThreeTimersRunAndTheFirstUpdateCheckComesWithoutWaitingForOne) {
    connected(server);
    auto& model = makeModel();
    auto made = timers->timers();
    // The order matters as well as the count: fire() below picks a timer by its position here, 0
    // for the poll, 1 for the live refresh and 2 for the update check.
    ASSERT_EQ(made.size(), 3u);
    EXPECT_EQ(made[0].interval, 30s);
    EXPECT_EQ(made[1].interval, 1500ms);
    EXPECT_EQ(made[2].interval, 6h);
    for (const auto& timer : made) {
        EXPECT_TRUE(timer.repeats);
        EXPECT_TRUE(timer.valid);
    }
    auto discoveryRequests = [&] {
        return server.requests("GET", testserver::DiscoveryConfig::wellKnownPath).size();
    };
    EXPECT_EQ(discoveryRequests(), 0u) << "the check begins after the start-up has returned";
    EXPECT_FALSE(model.lastUpdateCheck());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.lastUpdateCheck().has_value(); }, int(bound.count())));
    // Exactly one request, the baseline for the last step, where firing the update timer has to
    // bring the count to two.
    EXPECT_EQ(discoveryRequests(), 1u);
    EXPECT_TRUE(log.contains("update check: own 1.0.0, current"));

    SignalCount statusChanges(model, &AppModel::statusChanged);
    SignalCount activityChanges(model, &AppModel::activityChanged);
    timers->fire(0);
    // The text reads the same before and after the poll, so the two status changes are what prove
    // that it ran.
    ASSERT_TRUE(QTest::qWaitFor([&] { return statusChanges() == 2; }, int(bound.count())));
    EXPECT_EQ(model.statusText(), "Up to date") << "the poll ran Sync now";

    activityLog().append(entry(model.systems()[0], "new.txt", ActivityEntry::Kind::downloaded, clock->now()));
    timers->fire(1);
    // Checked without waiting, so the refresh has to happen inside fire() itself. The counter was
    // created before the poll, so a total of one also shows that the poll announced no activity
    // change.
    EXPECT_EQ(activityChanges(), 1) << "the live timer refreshed";

    timers->fire(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return discoveryRequests() == 2; }, int(bound.count())));
}

TEST_F(AppModelStartup, TimersHoldTheModelWeakly) {
    makeModel();
    endModel();
    for (std::size_t index = 0; index < 3; ++index) {
        // fire() must report false for all three timers once the model has ended. A timer callback
        // that owned the model would keep it alive past endModel, and its timer would still go
        // off.
        EXPECT_FALSE(timers->fire(index)) << "a timer outlived its model";
    }
}

TEST_F(AppModelStartup, OnlineFollowsEveryPathReport) {
    auto& model = makeModel();
    ASSERT_TRUE(pathHandler);
    EXPECT_TRUE(model.online()) << "before the first report";
    SignalCount onlineChanges(model, &AppModel::onlineChanged);

    pathHandler(Path{Path::Status::unsatisfied});
    EXPECT_TRUE(model.online()) << "the report reaches the model through the main loop";
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.online(); }, int(bound.count())));
    pathHandler(Path{Path::Status::satisfied});
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.online(); }, int(bound.count())));
    pathHandler(Path{Path::Status::satisfied});
    // online() is already true here, so waiting on its value would prove nothing. The count does:
    // one change to false, one to true, and a third for the repeated true.
    ASSERT_TRUE(QTest::qWaitFor([&] { return onlineChanges() == 3; }, int(bound.count())))
        << "an equal value is assigned again";
    EXPECT_EQ(model.statusText(), "Not signed in") << "a path report changes nothing else";
}

TEST_F(AppModelStartup, TheDelegateMakesTheOneModelAtLaunch) {
    int made = 0;
    app::AppDelegate delegate([&] {
        ++made;
        // The factory for the path monitor ignores its handler and returns a null pointer, so the
        // launch must also work without a monitor.
        return AppModel::Environment{bundle(), timers, clock, loginItem(), [](AppModel::PathHandler) {
                                         return std::unique_ptr<platform::network::PathMonitor>();
                                     }};
    });
    // Constructing the delegate must not call the environment factory yet; only the launch does.
    // Reading model() twice afterwards has to give the same address and leave the count at one.
    EXPECT_EQ(made, 0);
    delegate.applicationDidFinishLaunching();
    EXPECT_EQ(made, 1);
    EXPECT_EQ(&delegate.model(), &delegate.model());
    EXPECT_EQ(made, 1);
    EXPECT_EQ(timers->timers().size(), 3u);
    turn();
}

TEST_F(AppModelStartup, TheViewsReadThePublishedFieldsAsPropertiesAndCallTheOperationsByName) {
    auto first = connected(server, "127.0.0.1");
    // The false makes this the signed-out system. It stays in the list, and on its own it turns
    // the overall state to signedOut although the first system is fine.
    auto second = connected(server, "localhost", false);
    activityLog().append(entry(first, "a.txt", ActivityEntry::Kind::refused, clock->now(), "k1"));
    auto& model = makeModel();
    turn();

    auto systems = model.property("systems").toList();
    ASSERT_EQ(systems.size(), 2);
    EXPECT_EQ(systems[0].toMap()["domainId"].toString().toStdString(), first.domainId);
    EXPECT_EQ(systems[1].toMap()["displayName"].toString(), "Ormvale – localhost");
    EXPECT_EQ(model.property("status").toString(), "Up to date");
    EXPECT_FALSE(model.property("busy").toBool());
    EXPECT_TRUE(model.property("problem").isNull());
    EXPECT_EQ(model.property("update").toMap()["state"].toString(), "current");
    auto activity = model.property("activity").toList();
    ASSERT_EQ(activity.size(), 1);
    auto row = activity[0].toMap();
    EXPECT_EQ(row["kind"].toString(), "refused");
    EXPECT_EQ(row["key"].toString(), "k1");
    // The entry was written with a key but without a code, and the missing value reaches the view
    // as null rather than as an empty text.
    EXPECT_TRUE(row["code"].isNull());
    EXPECT_TRUE(row["needsAttention"].toBool());
    // Compared in whole seconds, because QDateTime keeps milliseconds while the clock's time may
    // be finer.
    EXPECT_EQ(row["at"].toDateTime().toSecsSinceEpoch(),
              std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch()).count());
    EXPECT_EQ(model.property("health").toMap().size(), 2);
    EXPECT_EQ(model.property("transfers").toMap()["uploading"].toLongLong(), 0);
    EXPECT_TRUE(model.property("online").toBool());
    EXPECT_FALSE(model.property("launchesAtLogin").toBool());
    EXPECT_EQ(model.property("overall").toMap()["state"].toString(), "signedOut");
    EXPECT_EQ(model.property("signedOutSystem").toMap()["domainId"].toString().toStdString(),
              second.domainId);
    EXPECT_EQ(model.property("appVersion").toString(), "1.0.0");

    // Every published property names its change signal, and `changed` follows each of them.
    const auto* meta = model.metaObject();
    for (const char* name :
         {"systems", "status", "busy", "problem", "update", "activity", "health", "transfers", "online",
          "unseenAttention", "launchesAtLogin", "overall", "signedOutSystem"}) {
        SCOPED_TRACE(name);
        auto property = meta->property(meta->indexOfProperty(name));
        // A misspelled or removed name gives index -1 and with it an invalid property, so this
        // stops before the notify signal is looked up.
        ASSERT_TRUE(property.isValid());
        EXPECT_TRUE(property.hasNotifySignal());
    }
    SignalCount changes(model, &AppModel::changed);
    SignalCount unseen(model, &AppModel::unseenAttentionChanged);
    ASSERT_TRUE(QMetaObject::invokeMethod(&model, "menuOpened"));
    // Opening the menu announces unseenAttention twice and leaves it false. Since `changed`
    // follows each field's signal, at least three of those mean that another field was announced
    // too.
    EXPECT_EQ(unseen(), 2);
    EXPECT_GE(changes(), 3);
    EXPECT_FALSE(model.property("unseenAttention").toBool());

    bool needs = false;
    // invokeMethod returns false when no invokable method matches the name and arguments. The call
    // runs directly on this thread, so `needs` is filled by the time it returns.
    ASSERT_TRUE(QMetaObject::invokeMethod(&model, "needsSignIn", Q_RETURN_ARG(bool, needs),
                                          Q_ARG(QString, QString::fromStdString(second.domainId))));
    EXPECT_TRUE(needs);
    ASSERT_TRUE(QMetaObject::invokeMethod(&model, "startSignOut",
                                          Q_ARG(QString, QString::fromStdString(second.domainId))));
    // Signing out finishes through the event loop, hence the wait. With the signed-out system
    // gone, the remaining one decides the overall state.
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.systems().size() == 1; }, int(bound.count())));
    EXPECT_EQ(model.property("overall").toMap()["state"].toString(), "upToDate");
    EXPECT_TRUE(model.property("signedOutSystem").isNull());
}

} // namespace
} // namespace app_test
