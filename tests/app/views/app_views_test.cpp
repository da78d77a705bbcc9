#include "app/activity_kind_label.h"
#include "app/problem_message.h"
#include "app/texts.h"
#include "app/view_values.h"
#include "app/views/ormvale_drive_app.h"
#include "slow_transfers.h"
#include "tests/platform/random_bytes.h"
#include "testserver/discovery_config.h"
#include "views_fixture.h"

#include <QColor>
#include <QSignalSpy>
#include <thread>

namespace app_test {
namespace {

using Kind = drivekit::ActivityEntry::Kind;
using platform::network::Path;

class AppViews : public ViewsFixture {
protected:
    // A system without a port in its address, saved without tokens.
    ConnectedSystem savedWithoutPort(const std::string& host) {
        auto url = *Url::parse("http://" + host + "/");
        ConnectedSystem system{ConnectedSystem::domainIdFor(url), url, "Ormvale – " + host, document(server)};
        drivekit::ConnectedSystems(container()).save(system);
        return system;
    }
    std::string port() const { return std::to_string(server.port()); }
    void type(const QString& keys) {
        for (QChar key : keys) {
            QTest::keyClick(&window(), key.toLatin1());
        }
        settle();
    }
    void pressReturn() {
        QTest::keyClick(&window(), Qt::Key_Return);
        settle();
    }
    void waitUntil(const std::function<bool()>& condition) {
        ASSERT_TRUE(QTest::qWaitFor(condition, int(bound.count())));
        settle();
    }
    // The shown notices' texts, top to bottom.
    std::vector<std::string> notices() {
        std::vector<std::string> texts;
        for (const char* name : {"updateNotice", "signedOutNotice", "problemNotice"}) {
            if (auto found = shown(name); !found.empty()) {
                texts.push_back(name);
            }
        }
        std::sort(texts.begin(), texts.end(), [&](const std::string& a, const std::string& b) {
            return one(QString::fromStdString(a))->mapToScene({0, 0}).y() <
                   one(QString::fromStdString(b))->mapToScene({0, 0}).y();
        });
        return texts;
    }
    std::string noticeText(const char* notice) { return text(inside(one(notice), "noticeText")); }
    QQuickItem* noticeButton(const char* notice) { return inside(one(notice), "noticeButton"); }
    void setTimeline(const char* view, Instant now) {
        one(view)->setProperty("now", app::viewValues::of(now));
        settle();
    }
    // A download of the system's file "slow.bin" that the server holds for four seconds, read on a thread
    // of its own through the host's replica; the caller joins it.
    std::thread heldDownload(const ConnectedSystem& system) {
        auto& host = serve();
        registerDomain(system);
        auto key = server.drive().addFile("root", "slow.bin", "contents");
        auto replica = host.replica(domainOf(system).identifier);
        replica->list("/");
        server.script("GET", "/api/sync/items/" + key + "/content",
                      {testserver::ScriptedAnswer{200, "contents", {}, std::chrono::milliseconds(4000)}});
        return std::thread([replica] { replica->read("/slow.bin", 0, 100); });
    }
    static std::string activityLine(Kind kind, Instant at, Instant now) {
        return app::label(kind) + " · " + app::relativeTime(at, now);
    }
};

TEST_F(AppViews, WithoutSystemsTheWindowShowsTheHeaderAndTheSignInPanel) {
    struct Case {
        std::vector<std::string> languages;
        const char* status;
        const char* title;
        const char* field;
        const char* button;
        const char* quit;
    };
    const Case cases[] = {
        {english, "Not signed in", "Ormvale in Finder", "Address of your Ormvale system",
         "Sign in in the browser", "Quit"},
        {german, "Nicht angemeldet", "Ormvale im Finder", "Adresse Ihres Ormvale-Systems",
         "Im Browser anmelden", "Beenden"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.languages.front());
        startAfresh();
        prefer(c.languages);
        show();
        EXPECT_EQ(textOf("title"), "Ormvale Drive");
        EXPECT_EQ(textOf("statusText"), c.status);
        EXPECT_TRUE(isShown("stateDot"));
        EXPECT_FALSE(isShown("spinner"));
        EXPECT_EQ(textOf("signInTitle"), c.title);
        EXPECT_EQ(textOf("signInButton"), c.button);
        EXPECT_FALSE(one("signInButton")->isEnabled()) << "an empty address";
        EXPECT_EQ(textOf("version"), "Version 1.0.0");
        EXPECT_EQ(textOf("quitLink"), c.quit);
        bool fieldLabelShown = false;
        walk(window().contentItem(), [&](QQuickItem* item) { fieldLabelShown |= text(item) == c.field; });
        EXPECT_TRUE(fieldLabelShown);
        EXPECT_FALSE(isShown("busyRow"));
        EXPECT_FALSE(isShown("problemNotice"));
        EXPECT_FALSE(isShown("displayName")) << "no system cards";
        EXPECT_FALSE(isShown("activityHeading")) << "no activity list";
        expectNoOverflow();
    }
}

TEST_F(AppViews, BlanksKeepTheButtonDisabledYetReturnStillSignsIn) {
    show();
    ASSERT_TRUE(one("address")->hasActiveFocus()) << "the address field takes the keys at once";
    type("   ");
    EXPECT_FALSE(one("signInButton")->isEnabled());
    pressReturn();
    waitUntil([&] { return model->problem().has_value(); });
    EXPECT_EQ(noticeText("problemNotice"), "This is not a valid address.");
    EXPECT_FALSE(one("signInButton")->isEnabled());

    type("x.example");
    EXPECT_EQ(one("address")->property("text").toString(), "   x.example");
    EXPECT_TRUE(one("signInButton")->isEnabled()) << "leading blanks do not count";
    takePicture("sign-in-with-an-address");
}

TEST_F(AppViews, WhileASignInRunsTheButtonIsDisabledAndTheHintShows) {
    server.script("GET", testserver::DiscoveryConfig::wellKnownPath,
                  {testserver::ScriptedAnswer{404, "", {}, std::chrono::milliseconds(2000)}});
    show();
    type(QString::fromStdString("http://127.0.0.1:" + port()));
    ASSERT_TRUE(one("signInButton")->isEnabled());
    click(one("signInButton"));
    waitUntil([&] { return model->busy(); });
    EXPECT_FALSE(one("signInButton")->isEnabled());
    EXPECT_TRUE(isShown("busyRow"));
    bool hintShown = false;
    walk(one("busyRow"),
         [&](QQuickItem* item) { hintShown |= text(item) == "Please confirm the sign-in in the browser …"; });
    EXPECT_TRUE(hintShown);
    expectNoOverflow();

    waitUntil([&] { return !model->busy(); });
    EXPECT_FALSE(isShown("busyRow"));
    EXPECT_EQ(noticeText("problemNotice"), "No Ormvale system was found at this address.");
    EXPECT_TRUE(one("signInButton")->isEnabled());
}

TEST_F(AppViews, CardsShowTheHostWithItsPortAndTheSettingsMenuTheHostAlone) {
    connected(server);
    savedWithoutPort("files.example");
    show();
    EXPECT_EQ(textsOf("displayName"),
              (std::vector<std::string>{"Ormvale – 127.0.0.1", "Ormvale – files.example"}));
    EXPECT_EQ(textsOf("hostText"), (std::vector<std::string>{"127.0.0.1:" + port(), "files.example"}));
    EXPECT_EQ(textsOf("actionTitle"), (std::vector<std::string>{"Finder", "In browser", "Sync now", "Finder",
                                                                "In browser", "Sync now"}));
    expectNoOverflow();

    click(shown("browserButton").at(1));
    EXPECT_EQ(workspace->opened(), std::vector<Url>{*Url::parse("http://files.example/")});

    // "Sync now" on the second card goes over every system: the first has tokens, the second has none.
    click(shown("syncButton").at(1));
    waitUntil([&] { return model->statusText() == "Your sign-in ended. Please sign in again."; });

    click(one("settingsButton"));
    EXPECT_EQ(textsOf("signOut"),
              (std::vector<std::string>{"Sign out (127.0.0.1)", "Sign out (files.example)"}));
    EXPECT_EQ(textOf("version"), "Version 1.0.0");
    EXPECT_EQ(textOf("quit"), "Quit");
    EXPECT_EQ(textOf("openAtLogin"), "Open at login");
    EXPECT_EQ(one("openAtLogin")->property("checked").toBool(), model->launchesAtLogin());
    bool before = model->launchesAtLogin();
    click(one("openAtLogin"));
    EXPECT_EQ(model->launchesAtLogin(), !before);
    click(one("settingsButton"));
    EXPECT_EQ(one("openAtLogin")->property("checked").toBool(), !before);
    takePicture("settings-menu");

    click(shown("signOut").at(1));
    waitUntil([&] { return model->systems().size() == 1; });
    EXPECT_EQ(textsOf("displayName"), std::vector<std::string>{"Ormvale – 127.0.0.1"});
    click(one("settingsButton"));
    EXPECT_EQ(textsOf("signOut"), std::vector<std::string>{"Sign out (127.0.0.1)"});
}

TEST_F(AppViews, NoticesShowInTheirOrderWithTheirButtons) {
    connected(server, "127.0.0.1");
    auto ended = connected(server, "localhost", false);
    server.discovery().edit([](auto& d) { d["latest_app_versions"]["linux"] = "1.2.0"; });
    startedModel();
    run(model->signIn("   "));
    show();
    EXPECT_EQ(notices(), (std::vector<std::string>{"updateNotice", "signedOutNotice", "problemNotice"}));
    EXPECT_EQ(noticeText("updateNotice"), "Version 1.2.0 is available.");
    EXPECT_EQ(text(noticeButton("updateNotice")), "Download");
    EXPECT_EQ(noticeText("signedOutNotice"), "Your sign-in ended. Please sign in again.");
    EXPECT_EQ(text(noticeButton("signedOutNotice")), "Sign in again");
    EXPECT_EQ(noticeText("problemNotice"), "This is not a valid address.");
    EXPECT_EQ(noticeButton("problemNotice"), nullptr);
    expectNoOverflow();

    click(noticeButton("updateNotice"));
    ASSERT_EQ(workspace->opened().size(), 1u);
    EXPECT_EQ(workspace->opened().front().absoluteString(),
              server.baseUrl() + "/downloads/ormvale-drive-linux.tar.gz");

    // Required without a download address: the orange notice alone, no button, and no signed-out notice
    // as the state is the update's.
    server.discovery().edit([](auto& d) {
        d["min_app_version"] = "2.0";
        d.erase("downloads");
    });
    run(model->checkForUpdate());
    settle();
    EXPECT_EQ(notices(), (std::vector<std::string>{"updateNotice", "problemNotice"}));
    EXPECT_EQ(noticeText("updateNotice"), "Please update Ormvale Drive; this system needs a newer version.");
    EXPECT_EQ(noticeButton("updateNotice"), nullptr);
    EXPECT_EQ(textOf("statusText"), "Update required");
    (void)ended;
}

TEST_F(AppViews, ANoticeShowsAfterAWindowWithoutNotices) {
    connected(server, "127.0.0.1");
    startedModel();
    show();
    EXPECT_TRUE(notices().empty());
    run(model->signIn("   "));
    settle();
    EXPECT_EQ(notices(), (std::vector<std::string>{"problemNotice"}));
}

TEST_F(AppViews, SignInAgainStartsTheRenewedSignInOfTheFirstSignedOutSystem) {
    connected(server, "127.0.0.1");
    connected(server, "localhost", false);
    show();
    server.scriptAlways("GET", testserver::DiscoveryConfig::wellKnownPath, testserver::ScriptedAnswer{404});
    click(noticeButton("signedOutNotice"));
    waitUntil([&] { return model->problem().has_value() && !model->busy(); });
    EXPECT_EQ(server.requests("GET", testserver::DiscoveryConfig::wellKnownPath).back().header("Host"),
              "localhost:" + port());
}

TEST_F(AppViews, TheTransfersRowShowsOnlyWhileFilesMove) {
    auto system = connected(server);
    activityLog().recordOk(system.domainId, clock->now() - 1h);
    show();
    EXPECT_FALSE(isShown("transfersRow"));

    std::thread reader = heldDownload(system);
    waitUntil([&] {
        model->refresh(false);
        return model->transfers().downloading == 1;
    });
    EXPECT_TRUE(isShown("transfersRow"));
    EXPECT_TRUE(isShown("downloading"));
    EXPECT_FALSE(isShown("uploading"));
    EXPECT_TRUE(isShown("progress"));
    EXPECT_EQ(textOf("statusText"), "Downloading 1 file");
    EXPECT_TRUE(isShown("spinner"));
    EXPECT_TRUE(drawsSomething("spinner"));
    EXPECT_FALSE(isShown("stateDot"));
    takePicture("syncing-with-transfers");
    reader.join();

    waitUntil([&] {
        model->refresh(false);
        return model->transfers() == AppModel::Transfers{};
    });
    EXPECT_FALSE(isShown("transfersRow"));
    EXPECT_TRUE(isShown("stateDot"));
}

TEST_F(AppViews, TheStatusLineFollowsTheOverallStateAndItsOwnTimeline) {
    auto system = connected(server);
    auto since = clock->now() - 30s;
    activityLog().recordOk(system.domainId, since);
    show();
    setTimeline("header", since + 30s);
    EXPECT_EQ(textOf("statusText"), "Synced just now");
    auto upToDate = one("stateDot")->property("color").value<QColor>();

    setTimeline("header", since + 50s);
    EXPECT_EQ(textOf("statusText"), "Synced " + app::relativeTime(since, since + 50s));
    EXPECT_NE(textOf("statusText"), "Synced just now") << "the timeline moves on without the model";

    goOffline();
    settle();
    EXPECT_EQ(textOf("statusText"), "Offline – changes go out later");
    auto offline = one("stateDot")->property("color").value<QColor>();
    EXPECT_NE(offline, upToDate);

    pathHandler(Path{Path::Status::satisfied});
    waitUntil([&] { return model->online(); });
    drivekit::KeychainTokenStore().remove(system.system);
    model->refresh(true);
    settle();
    EXPECT_EQ(textOf("statusText"), "Sign-in ended");
    auto signedOut = one("stateDot")->property("color").value<QColor>();
    EXPECT_NE(signedOut, offline);
    EXPECT_NE(signedOut, upToDate);
}

TEST_F(AppViews, ActivityRowsShowSymbolsRelativeTimesAndProblemLines) {
    struct Row {
        const char* name;
        Kind kind;
        std::chrono::seconds age;
        std::optional<std::string> key;
        std::optional<std::string> code;
        std::optional<std::string> detail;
        const char* symbol;
        bool problemLine;
    };
    const Row rows[] = {
        {"Quarterly report.pdf", Kind::uploaded, 30s, "k1", {}, {}, "arrow.up", false},
        {"scan.pdf", Kind::downloadFailed, 300s, "k2", "file_scan_pending", "Scanning",
         "exclamationmark.icloud", true},
        {"Contract.docx", Kind::refused, 7200s, {}, {}, {}, "hand.raised", false},
        {"Budget.xlsx", Kind::conflictCopy, 86400s, "k3", "forbidden", "No", "doc.on.doc", false},
        {"Minutes.txt", Kind::refused, 90000s, "k4", "drive_name_invalid", {}, "hand.raised", true},
        {"Old", Kind::trashed, 100000s, "k5", {}, {}, "trash", false},
    };
    auto system = connected(server);
    const auto now = clock->now();
    // The log holds the newest entry first.
    for (auto row = std::rbegin(rows); row != std::rend(rows); ++row) {
        activityLog().append(ActivityEntry(platform::foundation::Uuid::random(), system.domainId, row->key,
                                           row->name, row->kind, now - row->age, row->detail, row->code));
    }
    for (const auto& languages : {english, german}) {
        SCOPED_TRACE(languages.front());
        prefer(languages);
        extra.reset();
        show();
        setTimeline("activityList", now);
        EXPECT_EQ(textOf("activityHeading"), app::localized("Letzte Aktivität", "Recent activity"));
        EXPECT_FALSE(isShown("nothingSynced"));
        auto shownRows = shown("activityRow");
        ASSERT_EQ(shownRows.size(), std::size(rows));
        for (std::size_t i = 0; i < std::size(rows); ++i) {
            const auto& row = rows[i];
            SCOPED_TRACE(row.name);
            auto* item = shownRows[i];
            EXPECT_EQ(text(inside(item, "name")), row.name);
            EXPECT_EQ(text(inside(item, "what")), activityLine(row.kind, now - row.age, now));
            EXPECT_EQ(inside(item, "kindSymbol")->property("symbol").toString().toStdString(), row.symbol);
            auto* problem = inside(item, "problem");
            EXPECT_EQ(problem != nullptr, row.problemLine);
            if (row.problemLine) {
                EXPECT_EQ(text(problem), *app::problemMessage(row.code, row.detail));
            }
        }
        EXPECT_EQ(one("activityList")->property("listHeight").toReal(), 44 + 62 + 62 + 44 + 62 + 44);
        expectNoOverflow();

        // The first row is 30 s old; 20 s later the timeline shows the formatter's phrase.
        EXPECT_EQ(text(inside(shownRows[0], "what")),
                  app::label(Kind::uploaded) + " · " + app::localized("gerade eben", "just now"));
        setTimeline("activityList", now + 20s);
        EXPECT_EQ(text(inside(shown("activityRow")[0], "what")),
                  activityLine(Kind::uploaded, now - 30s, now + 20s));
        EXPECT_NE(text(inside(shown("activityRow")[0], "what")),
                  app::label(Kind::uploaded) + " · " + app::localized("gerade eben", "just now"));
        if (languages == german) {
            setTimeline("activityList", now);
            takePicture("activity-german");
        }
    }
}

TEST_F(AppViews, HoveringARowShowsWhereAClickLeads) {
    auto system = connected(server);
    activityLog().append(entry(system, "Plan.pdf", Kind::downloaded, clock->now() - 1h, "root"));
    activityLog().append(entry(system, "Refused.txt", Kind::refused, clock->now()));
    serve();
    registerDomain(system);
    show();
    auto rows = shown("activityRow");
    ASSERT_EQ(rows.size(), 2u);
    auto* keyless = rows[0];
    auto* keyed = rows[1];

    hover(keyed);
    EXPECT_TRUE(keyed->property("hovering").toBool());
    EXPECT_NE(inside(keyed, "magnifier"), nullptr);
    EXPECT_EQ(keyed->property("help").toString(), "Show in Finder");
    EXPECT_EQ(keyless->property("help").toString(), "Refused.txt");
    hover(keyless);
    EXPECT_FALSE(keyed->property("hovering").toBool());
    EXPECT_EQ(inside(keyless, "magnifier"), nullptr) << "nothing to show without a key";

    // The keyless entry opens the system's root folder; the one of the key "root" selects it.
    click(keyless);
    waitUntil([&] { return !workspace->openedFolders().empty(); });
    auto root = workspace->openedFolders().front();
    click(keyed);
    waitUntil([&] { return !workspace->selections().empty(); });
    EXPECT_EQ(workspace->selections().front(), std::vector<fs::path>{root});
}

TEST_F(AppViews, TheListIsAsHighAsItsRowsUpToAFixedMaximum) {
    struct Case {
        const char* name;
        std::vector<Kind> kinds;
        double height;
    };
    const Case cases[] = {
        {"three uploads", {Kind::uploaded, Kind::uploaded, Kind::uploaded}, 132},
        {"two refusals and a move", {Kind::refused, Kind::refused, Kind::moved}, 168},
        {"twelve failed downloads", std::vector<Kind>(12, Kind::downloadFailed), 320},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startAfresh();
        auto system = connected(server);
        for (auto kind : c.kinds) {
            activityLog().append(entry(system, "file.txt", kind, clock->now()));
        }
        show();
        auto* list = one("activityScroll");
        EXPECT_EQ(one("activityList")->property("listHeight").toReal(), c.height);
        EXPECT_EQ(list->height(), c.height);
        bool scrolls = list->property("contentHeight").toReal() > list->height();
        EXPECT_EQ(scrolls, c.kinds.size() == 12);
    }

    startAfresh();
    connected(server);
    show();
    EXPECT_EQ(textOf("nothingSynced"),
              "Nothing synced yet. What you open, add or change in Finder shows up here.");
    EXPECT_FALSE(isShown("activityScroll"));
    expectNoOverflow();
}

TEST_F(AppViews, QuitAsksTheApplicationToEnd) {
    QSignalSpy quits(&engine, &QQmlEngine::quit);
    show();
    click(one("quitLink"));
    EXPECT_EQ(quits.count(), 1);

    startAfresh();
    connected(server);
    show();
    click(one("settingsButton"));
    click(one("quit"));
    EXPECT_EQ(quits.count(), 2);
    QTest::keyClick(&window(), Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(quits.count(), 3) << "Ctrl+Q, the desktop's Quit shortcut";
}

TEST_F(AppViews, WithoutATrayTheMenuWindowOpensAtLaunch) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    app::OrmvaleDriveApp launched([this] { return modelEnvironment(); });
    EXPECT_TRUE(launched.menuBarExtra().isWindowShown());
    EXPECT_TRUE(QTest::qWaitForWindowExposed(&launched.menuBarExtra().window(), hungTestBoundMs));
}

TEST_F(AppViews, PicturesOfTheMainStates) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    };
    auto nothing = [] {};
    const Case cases[] = {
        {"signed-out", nothing, nothing},
        {"signing-in",
         [this]() {
             server.script("GET", testserver::DiscoveryConfig::wellKnownPath,
                           {testserver::ScriptedAnswer{404, "", {}, std::chrono::milliseconds(2000)}});
         },
         [this]() { model->startSignIn(QString::fromStdString("http://127.0.0.1:" + port())); }},
        {"sign-in-ended", [this]() { connected(server, "127.0.0.1", false); }, nothing},
        {"up-to-date",
         [this]() {
             auto system = connected(server);
             activityLog().recordOk(system.domainId, clock->now() - 2min);
             activityLog().append(entry(system, "Offer 2024-117.pdf", Kind::uploaded, clock->now() - 3min));
             activityLog().append(entry(system, "Floor plan, second storey (revised).dwg", Kind::downloaded,
                                        clock->now() - 1min, "k"));
         },
         nothing},
        {"offline-with-problem", [this]() { connected(server); },
         [this]() {
             goOffline();
             run(model->signIn("   "));
         }},
        {"update-required",
         [this]() {
             connected(server);
             server.discovery().edit([](auto& d) { d["min_app_version"] = "2.0"; });
         },
         nothing},
    };
    for (const auto& languages : {english, german}) {
        for (const auto& c : cases) {
            std::string name = std::string(c.name) + (languages == german ? "-de" : "");
            SCOPED_TRACE(name);
            startAfresh();
            prefer(languages);
            c.before();
            startedModel();
            c.after();
            show();
            takePicture(name);
            waitUntil([&] { return !model->busy(); });
        }
    }
}

// Every state the window can be in, with every notice and the settings menu open where it has items of
// its own, in both languages: no text may be elided or cut (a sync in German: PictureOfASyncInGerman).
TEST_F(AppViews, EveryTextOfEveryStateShowsWholeInBothLanguages) {
    struct Case {
        const char* name;
        std::function<void()> before;
        std::function<void()> after;
    };
    auto nothing = [] {};
    auto failedSignIn = [this](std::function<void(nlohmann::json&)> document) {
        return [this, document] {
            if (document) {
                server.discovery().edit(document);
            }
            run(model->signIn("127.0.0.1:" + port()));
        };
    };
    const Case cases[] = {
        {"not-signed-in", nothing, nothing},
        {"signing-in",
         [this] {
             server.script("GET", testserver::DiscoveryConfig::wellKnownPath,
                           {testserver::ScriptedAnswer{404, "", {}, std::chrono::milliseconds(2000)}});
         },
         [this] { model->startSignIn(QString::fromStdString("http://127.0.0.1:" + port())); }},
        {"drive-disabled", nothing, failedSignIn([](auto& d) { d["enabled"] = false; })},
        {"update-required-at-sign-in", nothing, failedSignIn([](auto& d) { d["min_app_version"] = "9.0"; })},
        {"no-system", [this] { server.discovery().setDocument(std::nullopt); }, failedSignIn({})},
        {"not-an-address", nothing, [this] { run(model->signIn("   ")); }},
        {"sign-in-ended", [this] { connected(server, "127.0.0.1", false); }, nothing},
        {"up-to-date-with-activity",
         [this] {
             auto system = connected(server);
             connected(server, "localhost");
             activityLog().recordOk(system.domainId, clock->now() - 2min);
             activityLog().append(ActivityEntry(platform::foundation::Uuid::random(), system.domainId, "k1",
                                                "Minutes.txt", Kind::refused, clock->now() - 1h, std::nullopt,
                                                "drive_name_invalid"));
             activityLog().append(ActivityEntry(platform::foundation::Uuid::random(), system.domainId, "k2",
                                                "scan.pdf", Kind::downloadFailed, clock->now() - 3min,
                                                "Scanning", "file_scan_pending"));
             activityLog().append(ActivityEntry(platform::foundation::Uuid::random(), system.domainId, "k3",
                                                "upload.exe", Kind::downloadFailed, clock->now() - 2min,
                                                std::nullopt, "file_not_scanned"));
             activityLog().append(entry(system, "Offer 2024-117.pdf", Kind::uploaded, clock->now() - 1min));
         },
         nothing},
        {"offline", [this] { connected(server); }, [this] { goOffline(); }},
        {"update-available",
         [this] {
             connected(server);
             server.discovery().edit([](auto& d) { d["latest_app_versions"]["linux"] = "1.2.0"; });
         },
         nothing},
        {"update-required",
         [this] {
             connected(server);
             server.discovery().edit([](auto& d) { d["min_app_version"] = "2.0"; });
         },
         nothing},
    };
    for (const auto& languages : {english, german}) {
        for (const auto& c : cases) {
            std::string name = std::string(c.name) + (languages == german ? "-de" : "-en");
            SCOPED_TRACE(name);
            startAfresh();
            server.clearScripts();
            prefer(languages);
            c.before();
            startedModel();
            c.after();
            show();
            takePicture("every-state-" + name);
            if (!model->systems().empty()) {
                click(one("settingsButton"));
                ASSERT_TRUE(isShown("openAtLogin"));
                takePicture("every-state-" + name + "-settings");
                QTest::keyClick(&window(), Qt::Key_Escape);
                settle();
            }
            waitUntil([&] { return !model->busy(); });
        }
    }
}

TEST_F(AppViews, PictureOfASyncInGerman) {
    prefer(german);
    auto system = connected(server);
    activityLog().recordOk(system.domainId, clock->now() - 1h);
    show();
    std::thread reader = heldDownload(system);
    waitUntil([&] {
        model->refresh(false);
        return model->transfers().downloading == 1;
    });
    EXPECT_TRUE(isShown("spinner"));
    EXPECT_TRUE(drawsSomething("spinner"));
    EXPECT_EQ(textOf("statusText"), app::downloadingText(1));
    takePicture("syncing-with-transfers-de");
    reader.join();
}

// A large file comes in through a slow network while the menu is open.
class AppViewsWhileBytesMove : public AppViews {
protected:
    // Pictures the menu once part of the file came: the bar shows that part.
    void pictureMidDownload(const std::string& name, const std::string& status) {
        SlowRelay relay(server.port(), 32 * 1024, 20ms);
        auto system = throughRelay(connected(server), relay, container());
        activityLog().recordOk(system.domainId, clock->now() - 1h);
        auto& host = serve();
        registerDomain(system);
        server.drive().addFile("root", "large.bin", randomBytes(8 * 1024 * 1024, 7));
        auto replica = host.replica(domainOf(system).identifier);
        replica->list("/");
        show();
        std::thread reader([replica] { replica->read("/large.bin", 0, 1); });
        bool partly = QTest::qWaitFor(
            [&] {
                model->refresh(false);
                return model->transfers().fraction > 0.15 && model->transfers().fraction < 0.85;
            },
            int(slowTransferBound.count()));
        EXPECT_TRUE(partly) << "the fraction did not move during the transfer";
        if (partly) {
            takePicture(name);
            EXPECT_EQ(textOf("statusText"), status);
            double shown = one("progress")->property("value").toDouble();
            EXPECT_EQ(shown, model->transfers().fraction);
            EXPECT_GT(shown, 0.0);
            EXPECT_LT(shown, 1.0);
        }
        reader.join();
    }
};

TEST_F(AppViewsWhileBytesMove, TheBarShowsThePartOfTheBytesThatCame) {
    pictureMidDownload("transfer-under-way", "Downloading 1 file");
}

TEST_F(AppViewsWhileBytesMove, PictureOfTheBarInGerman) {
    prefer(german);
    pictureMidDownload("transfer-under-way-de", app::downloadingText(1));
}

} // namespace
} // namespace app_test
