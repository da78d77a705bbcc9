/*
 * Takes the model through signing in, signing in again and signing out, with real hand-overs
 * between processes and a server on loopback. A sign-in reads the server's discovery document,
 * opens the authorization page in the test browser and gets the callback back through a second
 * program, the CallbackHandover and the WebAuthenticationSession. After that the tokens, the
 * system's record, its domain and the login item must all be in place, or none of them if a step
 * fails. The tests compare the model with the stores on disk, the host and the log. A host must be
 * served before the sign-in if the new drive's folder is to be opened.
 */
#include "app/window_anchor.h"
#include "app_model_fixture.h"
#include "platform/appkit/default_handler.h"
#include "platform/authsession/callback_handover.h"
#include "platform/authsession/session_window.h"
#include "platform/authsession/web_authentication_session.h"
#include "platform/fileprovider/host_locations.h"
#include "tests/platform/authsession/shown_session_windows.h"
#include "tests/platform/fake_programs.h"

#include <QApplication>
#include <QProcess>
#include <QWindow>

namespace app_test {
namespace {

using drivekit::KeychainTokenStore;
using platform::authsession::CallbackHandover;
using platform::authsession::SessionWindow;
using platform::authsession::WebAuthenticationSession;
using platform::fileprovider::ItemIdentifier;
using platform::fileprovider::Manager;
using platform::foundation::LogLevel;
namespace files = platform::foundation::files;

// The installed handler, the hand-over and the session must agree on this scheme, otherwise the
// callback does not find its way back to the waiting sign-in.
constexpr const char* callbackScheme = "ormvale-drive";

// The desktop a user signs in on: the stand-in browser as the default web browser, which confirms the
// authorization page and opens the callback with xdg-open; the desktop's handler of the callback scheme,
// a second start of the program that hands the callback over; and this process as the running instance.
class AppModelSignIn : public AppModelFixture {
protected:
    // Prepares the desktop before any model exists. The exit code is checked with EXPECT_EQ
    // because GoogleTest's ASSERT macros return from the function, which a constructor does not
    // allow.
    AppModelSignIn() {
        variables.set("ORMVALE_BROWSER_RECORD", (environment.folder() / "browser.txt").string());
        // xdg-open picks its way of opening an address by these variables. Unset, they cannot lead
        // it past the default browser and the scheme handler installed below to programs of the
        // desktop the tests happen to run on.
        variables.unset("XDG_CURRENT_DESKTOP");
        variables.unset("DESKTOP_SESSION");
        variables.unset("BROWSER");
        EXPECT_EQ(QProcess::execute(STAND_IN_BROWSER, {"--make-default"}), 0);
        platform::appkit::defaultHandler::install(
            "ormvale-drive-test.desktop", "Hand-over probe", HANDOVER_PROBE,
            {platform::appkit::defaultHandler::schemeType(callbackScheme)});
        handover = std::make_unique<CallbackHandover>(callbackScheme, CallbackHandover::claim(std::nullopt));
        // The lambda captures nothing: deliverCallback is static and finds the waiting session
        // itself. The connection ends with the hand-over object that sends the signal.
        QObject::connect(handover.get(), &CallbackHandover::callbackReceived, [](const QString& url) {
            WebAuthenticationSession::deliverCallback(url.toStdString());
        });
    }
    // Runs events that are still queued while the hand-over, the model and the host all exist. The
    // hand-over goes right after this body, the other two in the base class's destructor.
    ~AppModelSignIn() override { QTest::qWait(0); }

    // An address as a user would type it, without a scheme, so that each sign-in also checks that
    // the model completes it.
    std::string typed(const testserver::TestServer& at) const {
        return "127.0.0.1:" + std::to_string(at.port());
    }
    static Url systemUrl(const testserver::TestServer& at) { return *Url::parse(at.baseUrl() + "/"); }

    // The addresses the test browser has opened, one for each finished line of its record. Text
    // after the last line break is left out, so a line still being written does not count, and a
    // missing file gives an empty list.
    std::vector<std::string> browserOpened() const {
        std::vector<std::string> lines;
        auto text = files::readFileIfExists(environment.folder() / "browser.txt").value_or("");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }
    // Error lines of the application's own subsystem. Errors from other subsystems and lines of
    // lower levels are left out, so tests can compare the exact list.
    std::vector<std::string> errorLines() const {
        std::vector<std::string> lines;
        for (const auto& record : log.records()) {
            if (record.level == LogLevel::error && record.subsystem == "com.ormvale.drive") {
                lines.push_back(record.message);
            }
        }
        return lines;
    }

    std::unique_ptr<CallbackHandover> handover;
};

TEST_F(AppModelSignIn, ASystemIsConnectedThroughTheBrowserAndOpenedInTheFileManager) {
    // The host has to run before the sign-in, because the folder opened at the end is the one its
    // replica shows.
    auto& host = serve();
    auto& model = makeModel();
    turn();
    SignalCount busyChanges(model, &AppModel::busyChanged);
    // The values are recorded inside the signal, which proves one rise and one fall; looking only
    // after run would show nothing but the final false.
    std::vector<bool> busyValues;
    QObject::connect(&model, &AppModel::busyChanged, [&] { busyValues.push_back(model.busy()); });

    run(model.signIn(typed(server)));

    EXPECT_FALSE(model.problem()) << *model.problem();
    EXPECT_EQ(busyValues, (std::vector<bool>{true, false}));
    ASSERT_EQ(model.systems().size(), 1u);
    const auto& system = model.systems()[0];
    EXPECT_EQ(system.domainId, "127.0.0.1-" + std::to_string(server.port()));
    EXPECT_EQ(system.system, systemUrl(server));
    EXPECT_EQ(system.displayName, "Ormvale – Ormvale Test");
    EXPECT_EQ(system.discovery, document(server));
    EXPECT_EQ(drivekit::ConnectedSystems(container()).all(), model.systems());
    auto tokens = KeychainTokenStore().load(system.system);
    ASSERT_TRUE(tokens);
    EXPECT_TRUE(tokens->accessToken.starts_with("at-"));
    EXPECT_EQ(server.oauth().tokenRequestCount(), 1u);
    // The host is compared, not the model's list: the new domain must have reached the registry
    // and been taken up by a host that was started with none.
    EXPECT_EQ(host.servedDomains(), std::vector<Domain>{domainOf(system)});
    EXPECT_EQ(model.statusText(), "Up to date");
    // The test did not touch the toggle, so a first successful sign-in switches the start at login
    // on by itself.
    EXPECT_TRUE(model.launchesAtLogin());
    EXPECT_EQ(loginItem().status(), platform::servicemanagement::AppService::Status::enabled);
    EXPECT_EQ(workspace->openedFolders(),
              std::vector<fs::path>{
                  host.replica(domainOf(system).identifier)->userVisibleUrl(ItemIdentifier::rootContainer)});
    auto opened = browserOpened();
    // One opened page together with the single token request above shows that the sign-in needed
    // no second attempt.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_TRUE(opened[0].starts_with(server.baseUrl() + "/oauth/authorize?")) << opened[0];
    EXPECT_TRUE(log.contains("discovery of " + server.baseUrl() + "/: enabled true"));
    EXPECT_TRUE(log.contains("web authentication started: true"));
    EXPECT_TRUE(log.contains("connected " + system.domainId));
    EXPECT_TRUE(errorLines().empty());
}

// One model goes through all cases in turn, so this also shows that a failure leaves nothing
// behind that would disturb the next attempt.
TEST_F(AppModelSignIn, EachFailureShowsItsSentenceAndWritesItsLogLine) {
    const auto original = *server.discovery().document();
    struct Case {
        const char* name;
        std::vector<std::string> languages;
        std::function<void()> arrange;
        std::string address;
        std::string problem;
        std::optional<std::string> logLine; // none: nothing logged
    };
    const std::string port = std::to_string(server.port());
    // A missing client id is treated like a drive that is switched off. Version 1.0.1 is just
    // above the bundle's 1.0.0, so the last part of the number counts. A declined sign-in has a
    // sentence of its own and the server's text goes to the log only, while for other sign-in
    // errors that text is what the user sees. Without a text the log repeats the code, as in
    // "access_denied access_denied". Addresses that cannot be used are shown but not logged. The
    // last case gives only the start of its line, because the cause follows it.
    const Case cases[] = {
        {"drive switched off", english,
         [&] { server.discovery().edit([](auto& d) { d["enabled"] = false; }); }, typed(server),
         "The desktop drive is switched off for your company. Your administration can switch it on under "
         "company data › Modules.",
         "sign-in failed: drive_disabled The desktop drive is switched off for your company. Your "
         "administration can switch it on under company data › Modules."},
        {"no client id", german, [&] { server.discovery().edit([](auto& d) { d.erase("client_id"); }); },
         typed(server),
         "Das Desktop-Laufwerk ist für Ihr Unternehmen ausgeschaltet. Ihre Administration kann es unter "
         "Mandantendaten › Module einschalten.",
         "sign-in failed: drive_disabled Das Desktop-Laufwerk ist für Ihr Unternehmen ausgeschaltet. Ihre "
         "Administration kann es unter Mandantendaten › Module einschalten."},
        {"version too old", english,
         [&] { server.discovery().edit([](auto& d) { d["min_app_version"] = "1.0.1"; }); }, typed(server),
         "Please update Ormvale Drive; this system needs a newer version.",
         "sign-in failed: update_required Please update Ormvale Drive; this system needs a newer version."},
        {"declined", english,
         [&] {
             server.oauth().setAuthorizationAnswer({"access_denied", "The user said no."});
         },
         typed(server), "The sign-in was declined.", "sign-in failed: access_denied The user said no."},
        {"declined in German", german, [&] { server.oauth().setAuthorizationAnswer({"access_denied"}); },
         typed(server), "Die Anmeldung wurde abgelehnt.", "sign-in failed: access_denied access_denied"},
        {"another sign-in error", english,
         [&] {
             server.oauth().setAuthorizationAnswer({"server_error", "Try again later."});
         },
         typed(server), "Try again later.", "sign-in failed: server_error Try again later."},
        {"not a web address", english, [] {}, "ftp://127.0.0.1:" + port, "This is not a valid address.",
         std::nullopt},
        {"blanks only", german, [] {}, "   ", "Das ist keine gültige Adresse.", std::nullopt},
        {"no system there", english, [&] { server.discovery().setDocument(std::nullopt); }, typed(server),
         "No Ormvale system was found at this address.", "sign-in failed: "},
    };
    auto& model = makeModel();
    turn();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings stay on the server until they are replaced, so each case first returns to
        // a server that would let the sign-in succeed.
        server.discovery().setDocument(original);
        server.oauth().setAuthorizationAnswer({});
        prefer(c.languages);
        c.arrange();
        // The log grows over all cases, so a case is judged by how many lines it adds.
        auto errorsBefore = errorLines().size();

        run(model.signIn(c.address));

        EXPECT_EQ(model.problem(), c.problem);
        EXPECT_FALSE(model.busy());
        EXPECT_TRUE(model.systems().empty());
        EXPECT_FALSE(KeychainTokenStore().load(systemUrl(server)));
        auto errors = errorLines();
        // Checks for exactly one new line, or for none. The assertion also protects the call of
        // back() below, which must not meet an empty list.
        ASSERT_EQ(errors.size(), errorsBefore + (c.logLine ? 1 : 0));
        if (c.logLine) {
            EXPECT_TRUE(errors.back().starts_with(*c.logLine)) << errors.back();
        }
    }
    EXPECT_TRUE(log.contains("discovery of " + server.baseUrl() + "/: enabled false"));
}

TEST_F(AppModelSignIn, WithoutAnAppGroupTheSignInStopsBeforeAnything) {
    // Replaces the file the fixture wrote. This has to come before makeModel, which hands the
    // model its bundle.
    writeInfo({{"CFBundleShortVersionString", "1.0.0"}});
    auto& model = makeModel();
    run(model.signIn(typed(server)));
    EXPECT_EQ(model.problem(), "The app is not installed completely (app group missing).");
    EXPECT_EQ(errorLines(), std::vector<std::string>{"sign-in failed: no_container The app is not installed "
                                                     "completely (app group missing)."});
    // The missing container is found before the first request: without it there would be no place
    // to save the system.
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(AppModelSignIn, ClosingTheBrowserWindowCancelsSilently) {
    FakePrograms programs;
    programs.add("xdg-open");                                      // a browser that never answers
    server.discovery().edit([](auto& d) { d["client_id"] = ""; }); // empty, but there: the sign-in goes on
    auto& model = makeModel();
    turn();
    // Starts the sign-in and returns, unlike run(model.signIn(...)), which would wait here for an
    // answer that does not come and leave no chance to close the window.
    model.startSignIn(QString::fromStdString(typed(server)));
    ASSERT_TRUE(QTest::qWaitFor([] { return shownSessionWindows().size() == 1; }, int(bound.count())));
    EXPECT_TRUE(model.busy());
    // Closing is the user's own decision, so the model just stops being busy. A sign-in declined
    // on the page, in contrast, shows a sentence and writes a log line.
    shownSessionWindows()[0]->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.busy(); }, int(bound.count())));
    EXPECT_FALSE(model.problem());
    EXPECT_TRUE(errorLines().empty());
    EXPECT_TRUE(model.systems().empty());
}

TEST_F(AppModelSignIn, ASignInWindowThatCannotOpenSaysSo) {
    // Set only now, because the fixture's constructor still needed the usual PATH to install the
    // browser and the handler.
    variables.set("PATH", (environment.folder() / "no-programs").string()); // no browser opener at all
    auto& model = makeModel();
    turn();
    run(model.signIn(typed(server)));
    EXPECT_EQ(model.problem(), "The sign-in window could not be opened.");
    EXPECT_TRUE(log.contains("web authentication started: false"));
    EXPECT_EQ(errorLines(),
              std::vector<std::string>{"sign-in failed: web_auth_failed The sign-in window could not "
                                       "be opened."});
    EXPECT_TRUE(model.systems().empty());
}

// In contrast to a missing opener, xdg-open can be started here but ends with status 3. The user
// gets the same sentence and the log the same line, and the waiting window must be closed again.
TEST_F(AppModelSignIn, ABrowserThatCannotShowThePageEndsTheSignInWithItsSentence) {
    FakePrograms programs;
    programs.add("xdg-open", 3); // no default browser
    auto& model = makeModel();
    turn();
    run(model.signIn(typed(server)));
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.problem(), "The sign-in window could not be opened.");
    EXPECT_EQ(errorLines(),
              std::vector<std::string>{"sign-in failed: web_auth_failed The sign-in window could not "
                                       "be opened."});
    EXPECT_TRUE(shownSessionWindows().empty());
    EXPECT_TRUE(model.systems().empty());
}

TEST_F(AppModelSignIn, TheBrowserStepStandsOverTheKeyWindowElseAnyWindowElseAWindowOfItsOwn) {
    // The session only serves as the argument the anchor asks for; it is not started.
    auto session = WebAuthenticationSession::make(*Url::parse("https://erp.example/a"), callbackScheme, {});
    {
        // The inner block destroys this window at its end, so that the second half begins without
        // any window.
        QWindow shown;
        shown.show();
        app::WindowAnchor anchor;
        EXPECT_EQ(anchor.presentationAnchor(*session), &shown) << "the key window, else the first window";
    }
    ASSERT_TRUE(QGuiApplication::topLevelWindows().isEmpty());
    app::WindowAnchor lonely;
    auto* own = lonely.presentationAnchor(*session);
    ASSERT_NE(own, nullptr);
    EXPECT_FALSE(own->isVisible());
    // Asking again gives the same window, so the anchor makes it once and keeps it. It stays
    // hidden, as it only has to be there as a parent.
    EXPECT_EQ(lonely.presentationAnchor(*session), own);
}

// An empty name and a missing one are treated alike. The fallback is the host without its port, so
// both systems carry the same display name and only the port in the domain identifier tells them
// apart.
TEST_F(AppModelSignIn, TheDisplayNameFallsBackToTheHostAndAnotherPortIsAnotherDomain) {
    testserver::TestServer second;
    server.discovery().edit([](auto& d) { d["name"] = ""; });
    second.discovery().edit([](auto& d) { d.erase("name"); });
    auto& model = makeModel();
    turn();

    run(model.signIn(typed(server)));
    run(model.signIn(typed(second)));

    EXPECT_FALSE(model.problem()) << *model.problem();
    ASSERT_EQ(model.systems().size(), 2u);
    EXPECT_EQ(model.systems()[0].domainId, "127.0.0.1-" + std::to_string(server.port()));
    EXPECT_EQ(model.systems()[1].domainId, "127.0.0.1-" + std::to_string(second.port()));
    for (const auto& system : model.systems()) {
        EXPECT_EQ(system.displayName, "Ormvale – 127.0.0.1");
        // The domains are registered even though no host runs to serve them.
        EXPECT_TRUE(Manager::forDomain(domainOf(system))) << system.domainId;
    }
    EXPECT_TRUE(workspace->openedFolders().empty()) << "no host runs to show the folder";
}

TEST_F(AppModelSignIn, ARefusedDomainSaysSoAndLeavesNoSystemHalfMade) {
    server.discovery().edit([](auto& d) { d["name"] = "Nord/Süd"; });
    // A registry that cannot be written refuses every domain.
    std::filesystem::create_directories(platform::fileprovider::locations::registryFile());
    // A folder now stands at the registry file's own path, and a file cannot be written over it.
    auto& model = makeModel();
    turn();
    const std::pair<std::vector<std::string>, std::string> languages[] = {
        {english, "The drive could not be set up on this computer."},
        {german, "Das Laufwerk konnte auf diesem Computer nicht eingerichtet werden."},
    };
    // The same model tries twice. The second attempt meets the same refusal and also shows that
    // the first one left no trace.
    for (const auto& [language, sentence] : languages) {
        SCOPED_TRACE(sentence);
        prefer(language);
        auto errorsBefore = errorLines().size();
        run(model.signIn(typed(server)));

        EXPECT_EQ(model.problem(), sentence);
        auto errors = errorLines();
        ASSERT_EQ(errors.size(), errorsBefore + 1);
        EXPECT_TRUE(errors.back().starts_with("sign-in failed: ")) << errors.back();
        // The technical cause, here the file's name, belongs in the log; the user sees only the
        // plain sentence.
        EXPECT_NE(errors.back().find("domains.json"), std::string::npos) << "the cause: " << errors.back();
        EXPECT_TRUE(model.systems().empty());
        EXPECT_TRUE(drivekit::ConnectedSystems(container()).all().empty()) << "not saved at all";
        EXPECT_FALSE(KeychainTokenStore().load(systemUrl(server)));
        EXPECT_FALSE(model.launchesAtLogin());
    }
    // The old model must be gone first, so that the new one builds its list from what is on disk.
    endModel();
    EXPECT_TRUE(makeModel().systems().empty()) << "nor does it show up at the next start";
}

// The counterpart to the refusal of a new system: undoing the failed attempt must return to the
// earlier state, not delete a system that was already connected.
TEST_F(AppModelSignIn, ARefusedDomainOfASystemConnectedBeforeKeepsItConnected) {
    auto system = connected(server);
    // With a new name on the server, a record written by the failed attempt would differ from the
    // saved one, so the comparisons below would notice it.
    server.discovery().edit([](auto& d) { d["name"] = "Renamed"; });
    auto& model = makeModel();
    turn();
    ASSERT_EQ(model.systems(), std::vector<drivekit::ConnectedSystem>{system});
    // Blocked only after the model has started and loaded the system, so that the refusal falls
    // into the sign-in.
    std::filesystem::create_directories(platform::fileprovider::locations::registryFile());

    run(model.signIn(typed(server)));

    EXPECT_EQ(model.problem(), "The drive could not be set up on this computer.");
    EXPECT_EQ(model.systems(), std::vector<drivekit::ConnectedSystem>{system});
    EXPECT_EQ(drivekit::ConnectedSystems(container()).all(), std::vector<drivekit::ConnectedSystem>{system})
        << "its record as it was";
    EXPECT_TRUE(KeychainTokenStore().load(systemUrl(server)));
}

TEST_F(AppModelSignIn, SigningInAgainRestoresTheSystemAndWakesItsDomain) {
    auto system = connected(server);
    auto& host = serve({system});
    auto& model = makeModel();
    turn();

    // The extension found its refresh refused and deleted the tokens; its next listing records the
    // sign-out, and the host holds the domain until the error is resolved.
    KeychainTokenStore().remove(system.system);
    auto replica = host.replica(domainOf(system).identifier);
    // The failed listing is what makes the extension write the problem to the shared log; the
    // refresh after it brings that into the model.
    EXPECT_ANY_THROW(replica->list("/"));
    model.refresh(false);
    EXPECT_EQ(model.health().at(system.domainId).problem, drivekit::ProviderHealth::Problem::signedOut);
    EXPECT_TRUE(model.needsSignIn(system));
    EXPECT_EQ(model.signedOutSystem(), system);
    EXPECT_EQ(model.overall(), AppModel::Overall::signedOut());
    EXPECT_TRUE(replica->isSuspended());

    // No version check here, and the stored document stays as it was.
    server.discovery().edit([](auto& d) { d["min_app_version"] = "9.0"; });
    // Drops the requests of the failed listing, so that the search at the end sees only what the
    // new sign-in caused.
    server.clearRequests();
    run(model.signInAgain(system));

    EXPECT_FALSE(model.problem()) << *model.problem();
    EXPECT_FALSE(model.busy());
    EXPECT_EQ(model.statusText(), "Up to date");
    auto tokens = KeychainTokenStore().load(system.system);
    ASSERT_TRUE(tokens);
    EXPECT_FALSE(model.health().at(system.domainId).problem);
    // The sign-in itself records a contact at the model's clock, which clears the old problem at
    // once instead of waiting for the domain's next call.
    EXPECT_EQ(model.health().at(system.domainId).lastOkAt, clock->now());
    EXPECT_FALSE(model.needsSignIn(system));
    EXPECT_FALSE(model.signedOutSystem());
    EXPECT_FALSE(replica->isSuspended());
    // The whole record is compared, discovery document included, so the minimum of 9.0 the server
    // now names must not have been stored.
    EXPECT_EQ(drivekit::ConnectedSystems(container()).all(), std::vector<ConnectedSystem>{system});
    // The working set was signalled: the domain reads the server again with the new token.
    ASSERT_TRUE(host.waitUntilSignalsHandled(domainOf(system).identifier, bound));
    auto requests = server.requests();
    // Requests of the sign-in itself do not match: the path must belong to the sync interface and
    // the header must carry the token just issued.
    EXPECT_TRUE(std::any_of(requests.begin(), requests.end(), [&](const auto& request) {
        return request.path.starts_with("/api/sync/") &&
               request.header("Authorization") == "Bearer " + tokens->accessToken;
    }));
}

TEST_F(AppModelSignIn, SigningInAgainFailsLikeASignInButWithoutALogLineForSignInErrors) {
    auto system = connected(server, "127.0.0.1", false);
    auto& model = makeModel();
    turn();
    server.oauth().setAuthorizationAnswer({"access_denied", "No."});
    run(model.signInAgain(system));
    EXPECT_EQ(model.problem(), "The sign-in was declined.");
    // The server would still decline the authorization, yet the sentence is now the one for a
    // drive switched off. The discovery document is therefore judged before the browser is opened.
    server.discovery().edit([](auto& d) { d["enabled"] = false; });
    run(model.signInAgain(system));
    EXPECT_EQ(model.problem(), "The desktop drive is switched off for your company. Your administration can "
                               "switch it on under company data › Modules.");
    // Neither failure is logged, although a first sign-in writes a line for both.
    EXPECT_TRUE(errorLines().empty());

    // A server without a discovery document is not a sign-in error, so this failure is logged,
    // with a beginning of its own.
    server.discovery().setDocument(std::nullopt);
    run(model.signInAgain(system));
    EXPECT_EQ(model.problem(), "No Ormvale system was found at this address.");
    auto errors = errorLines();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_TRUE(errors[0].starts_with("sign-in again failed: ")) << errors[0];
    EXPECT_FALSE(model.busy());
    EXPECT_TRUE(model.needsSignIn(system));
}

TEST_F(AppModelSignIn, SigningOutRemovesTheDomainKeepingUnsyncedFilesAndForgetsTheSystem) {
    // Two systems on one server, so that the sign-out can be checked for what it removes and for
    // what it must leave alone.
    auto first = connected(server, "127.0.0.1");
    auto second = connected(server, "localhost");
    auto& host = serve({first, second});
    auto at = clock->now();
    activityLog().append(entry(first, "first.txt", ActivityEntry::Kind::downloaded, at));
    activityLog().append(entry(second, "second.txt", ActivityEntry::Kind::downloaded, at));
    activityLog().recordOk(first.domainId, at);
    auto& model = makeModel();
    turn();

    // A new file that the server does not take yet stays unsynced.
    server.scriptAlways("PUT", "/api/sync/items/root/new", testserver::ScriptedAnswer{503});
    auto replica = host.replica(domainOf(first).identifier);
    replica->list("/");
    replica->createFile("/draft.txt");
    replica->write("/draft.txt", 0, "not yet on the server");
    replica->flush("/draft.txt");
    // Gives up the test's share of the replica before the sign-out removes its domain.
    replica.reset();

    SignalCount statusChanges(model, &AppModel::statusChanged);
    run(model.signOut(first));

    // The kept files are shown as one selection holding one folder, and the draft in it must have
    // its full contents.
    auto selections = workspace->selections();
    ASSERT_EQ(selections.size(), 1u);
    ASSERT_EQ(selections[0].size(), 1u);
    auto kept = selections[0][0];
    EXPECT_EQ(files::readFileIfExists(kept / "draft.txt"), "not yet on the server");
    EXPECT_TRUE(log.contains("sign-out kept local changes in " + kept.string()));
    EXPECT_FALSE(Manager::forDomain(domainOf(first)));
    EXPECT_EQ(host.servedDomains(), std::vector<Domain>{domainOf(second)});
    EXPECT_FALSE(KeychainTokenStore().load(first.system));
    EXPECT_EQ(drivekit::ConnectedSystems(container()).all(), std::vector<ConnectedSystem>{second});
    EXPECT_EQ(model.systems(), std::vector<ConnectedSystem>{second});
    // Entries of the removed domain must be gone from the shared log itself, not just hidden in
    // the model's list.
    for (const auto& remaining : activityLog().recent(60)) {
        EXPECT_EQ(remaining.domainId, second.domainId);
    }
    // Equal to a default value, so the contact recorded before the sign-out has been forgotten
    // too.
    EXPECT_EQ(activityLog().health(first.domainId), drivekit::ProviderHealth{});
    ASSERT_EQ(model.activity().size(), 1u);
    EXPECT_EQ(model.activity()[0].name, "second.txt");
    EXPECT_EQ(model.statusText(), "Up to date");
    EXPECT_EQ(statusChanges(), 1) << "the status is assigned its own value";

    // Nothing is unsynced in this domain, so no folder is shown and the count of "sign-out kept"
    // lines stays at one.
    run(model.signOut(second));
    EXPECT_EQ(workspace->selections().size(), 1u) << "nothing was kept, so nothing is shown";
    auto messages = log.messages();
    EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                            [](const std::string& message) { return message.starts_with("sign-out kept"); }),
              1);
    EXPECT_TRUE(model.systems().empty());
    // While one system was left the status stayed "Up to date"; only the last sign-out turns it to
    // "Not signed in".
    EXPECT_EQ(model.statusText(), "Not signed in");
    EXPECT_TRUE(host.servedDomains().empty());
    EXPECT_FALSE(model.busy());
    EXPECT_FALSE(model.problem());
}

} // namespace
} // namespace app_test
