#include "drivekit/discovery_document.h"
#include "drivekit/sign_in.h"
#include "drivekit/sign_in_error.h"
#include "platform/appkit/default_handler.h"
#include "platform/authsession/callback_handover.h"
#include "platform/authsession/session_window.h"
#include "platform/authsession/web_authentication_session.h"
#include "platform/foundation/error.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "platform/mainloop/continuation.h"
#include "platform/mainloop/worker.h"
#include "tests/platform/authsession/shown_session_windows.h"
#include "tests/platform/fake_programs.h"
#include "tests/platform/hung_test_bound.h"
#include "tests/platform/scoped_environment.h"
#include "testserver/discovery_config.h"
#include "testserver/oauth_server.h"
#include "testserver/test_server.h"

#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;
namespace files = platform::foundation::files;
using platform::authsession::CallbackHandover;
using platform::authsession::SessionWindow;
using platform::authsession::WebAuthenticationSession;
using platform::foundation::Error;
using platform::foundation::LogCapture;
using platform::foundation::Url;
using platform::mainloop::Continuation;

constexpr const char* callbackScheme = "ormvale-drive";

// How a session ended.
struct Outcome {
    int completions = 0;
    std::optional<std::string> callback;
    std::optional<Error> error;
};

WebAuthenticationSession::CompletionHandler recordInto(Outcome& outcome) {
    return [&outcome](std::optional<std::string> callback, std::exception_ptr error) {
        ++outcome.completions;
        outcome.callback = std::move(callback);
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const Error& framework) {
                outcome.error = framework;
            }
        }
    };
}

Url address(const std::string& text) {
    return *Url::parse(text);
}

class WebAuthSession : public ::testing::Test {
protected:
    WebAuthSession() {
        environment.set("XDG_DATA_HOME", (root / "data").string());
        environment.set("XDG_CONFIG_HOME", (root / "config").string());
        environment.set("XDG_RUNTIME_DIR", (root / "run").string());
        environment.set("ORMVALE_BROWSER_RECORD", (root / "browser.txt").string());
        // The desktop of the test is the generic one of xdg-utils, whatever the machine runs.
        environment.unset("XDG_CURRENT_DESKTOP");
        environment.unset("DESKTOP_SESSION");
        environment.unset("BROWSER");
        environment.unset("LANGUAGE");
        environment.set("LC_ALL", "en_US.UTF-8");
        fs::create_directory(root / "run");
        fs::permissions(root / "run", fs::perms::owner_all);
    }
    ~WebAuthSession() override {
        QTest::qWait(0); // windows of ended sessions go once the event loop has turned
        fs::remove_all(root);
    }

    fs::path root = files::makeTemporaryDirectory("web-auth-session");
    ScopedEnvironment environment;
};

// The desktop a user signs in on: the stand-in browser as the default web browser, the probe program
// (standing in for the application) as the handler of the callback scheme, and this process as the
// running instance that the handler hands the callback to.
class WebAuthSessionRoad : public WebAuthSession {
protected:
    WebAuthSessionRoad() {
        EXPECT_EQ(QProcess::execute(STAND_IN_BROWSER, {"--make-default"}), 0);
        platform::appkit::defaultHandler::install(
            "ormvale-drive-test.desktop", "Hand-over probe", HANDOVER_PROBE,
            {platform::appkit::defaultHandler::schemeType(callbackScheme)});
        auto claim = CallbackHandover::claim(std::nullopt);
        EXPECT_FALSE(claim.handedOver());
        handover = std::make_unique<CallbackHandover>(callbackScheme, std::move(claim));
        QObject::connect(handover.get(), &CallbackHandover::callbackReceived, [](const QString& url) {
            WebAuthenticationSession::deliverCallback(url.toStdString());
        });
    }

    std::vector<std::string> browserOpened() const {
        std::vector<std::string> lines;
        auto text = files::readFileIfExists(root / "browser.txt").value_or("");
        for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos;
             start = end + 1) {
            lines.push_back(text.substr(start, end - start));
        }
        return lines;
    }

    testserver::TestServer server;
    std::unique_ptr<CallbackHandover> handover;
};

// The application's side of the sign-in flow, as it runs the session from a worker.
class SessionAuthenticator : public drivekit::WebAuthenticator {
public:
    std::string redirectUri() override { return drivekit::SignIn::appRedirectUri; }
    std::string authenticate(const Url& url, const std::optional<std::string>& scheme) override {
        return platform::mainloop::withContinuation<std::string>([&](Continuation<std::string> continuation) {
            auto session = WebAuthenticationSession::make(
                url, scheme, [continuation](std::optional<std::string> callback, std::exception_ptr error) {
                    callback ? continuation.resume(*callback) : continuation.resume(error);
                });
            if (!session->start()) {
                continuation.resume(std::make_exception_ptr(std::runtime_error("the session did not start")));
            }
        });
    }
};

TEST_F(WebAuthSessionRoad, TheBrowsersCallbackEndsTheSessionWithExactlyItsUrl) {
    const std::string callback = "ormvale-drive:/oauth/callback?code=c%2F1+2&state=s1&x=%26%3D%25";
    server.script("GET", "/authorize", {testserver::ScriptedAnswer{302, "", {{"Location", callback}}}});
    const std::string page = server.baseUrl() + "/authorize?state=s1&client_id=drive";

    Outcome outcome;
    auto session = WebAuthenticationSession::make(address(page), callbackScheme, recordInto(outcome));
    ASSERT_TRUE(session->start());
    EXPECT_EQ(shownSessionWindows().size(), 1u) << "the session's window shows while the browser works";
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.completions > 0; }, hungTestBoundMs));
    EXPECT_EQ(outcome.callback, callback);
    EXPECT_FALSE(outcome.error);
    EXPECT_EQ(browserOpened(), std::vector<std::string>{page});
    QTest::qWait(0);
    EXPECT_TRUE(shownSessionWindows().empty());
    EXPECT_EQ(outcome.completions, 1);
}

TEST_F(WebAuthSessionRoad, TheLateCallbackOfACancelledSessionEndsNoOtherSession) {
    FakePrograms programs;
    programs.add("xdg-open"); // a browser that shows the pages and waits for the user
    LogCapture log;
    Outcome cancelled, current;
    auto first = WebAuthenticationSession::make(address("https://erp.example/authorize?state=first"),
                                                callbackScheme, recordInto(cancelled));
    ASSERT_TRUE(first->start());
    first->cancel();
    auto second = WebAuthenticationSession::make(address("https://erp.example/authorize?state=second"),
                                                 callbackScheme, recordInto(current));
    ASSERT_TRUE(second->start());

    // The first page, still open in the browser, answers now: the desktop starts the program again,
    // which hands the callback to this instance.
    // This process answers the hand-over from its event loop, which turns while the test waits.
    auto handOver = [](const std::string& callback) {
        QProcess probe;
        probe.start(HANDOVER_PROBE, {QString::fromStdString(callback)});
        ASSERT_TRUE(probe.waitForStarted(30000));
        ASSERT_TRUE(QTest::qWaitFor([&] { return probe.state() == QProcess::NotRunning; }, 30000));
        EXPECT_EQ(probe.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(probe.exitCode(), 0) << "handed over";
    };
    handOver("ormvale-drive:/oauth/callback?code=old&state=first");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.contains("a callback for no running sign-in was ignored"); },
                                30000));
    EXPECT_EQ(current.completions, 0) << "the running sign-in waits for its own answer";
    EXPECT_EQ(shownSessionWindows().size(), 1u);

    handOver("ormvale-drive:/oauth/callback?code=new&state=second");
    ASSERT_TRUE(QTest::qWaitFor([&] { return current.completions > 0; }, 30000));
    EXPECT_EQ(current.callback, "ormvale-drive:/oauth/callback?code=new&state=second");
    EXPECT_FALSE(current.error);
    EXPECT_EQ(cancelled.completions, 1);
    EXPECT_EQ(cancelled.error->code(), 1);
}

TEST_F(WebAuthSessionRoad, ASignInThroughTheBrowserEndsWithTokensOrTheServersRefusal) {
    auto discovery = drivekit::DiscoveryDocument::decode(server.discovery().document()->dump());
    drivekit::SignIn signIn(platform::foundation::UrlSession::shared(),
                            [] { return std::chrono::system_clock::now(); });
    SessionAuthenticator authenticator;

    struct Result {
        std::optional<drivekit::TokenSet> tokens;
        std::optional<drivekit::SignInError> refusal;
        bool done = false;
    };
    auto signInOnAWorker = [&](Result& result) -> QCoro::Task<> {
        try {
            result.tokens = co_await platform::mainloop::onWorker(
                [&] { return signIn.signIn(discovery, authenticator); });
        } catch (const drivekit::SignInError& error) {
            result.refusal = error;
        }
        result.done = true;
    };

    Result granted;
    signInOnAWorker(granted);
    ASSERT_TRUE(QTest::qWaitFor([&] { return granted.done; }, hungTestBoundMs));
    ASSERT_TRUE(granted.tokens) << (granted.refusal ? granted.refusal->message : "no answer");
    EXPECT_TRUE(granted.tokens->accessToken.starts_with("at-"));
    EXPECT_EQ(server.oauth().tokenRequestCount(), 1u);

    // A refusal's description reaches the flow as the server wrote it, spaces and "&" included.
    server.oauth().setAuthorizationAnswer({"access_denied", "The user said no & left."});
    Result refused;
    signInOnAWorker(refused);
    ASSERT_TRUE(QTest::qWaitFor([&] { return refused.done; }, hungTestBoundMs));
    ASSERT_TRUE(refused.refusal);
    EXPECT_EQ(refused.refusal->code, "access_denied");
    EXPECT_EQ(refused.refusal->message, "The user said no & left.");

    // Through the sign-in page a person answers, with "Allow" pressed.
    server.oauth().setAuthorizationAnswer({});
    server.oauth().showAuthorizationPage({"Demo", {drivekit::SignIn::appRedirectUri}});
    Result allowed;
    signInOnAWorker(allowed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return allowed.done; }, hungTestBoundMs));
    ASSERT_TRUE(allowed.tokens) << (allowed.refusal ? allowed.refusal->message : "no answer");
    EXPECT_EQ(server.oauth().tokenRequestCount(), 2u);
    EXPECT_EQ(browserOpened().size(), 3u);
}

TEST_F(WebAuthSession, CancelOrClosingTheWindowEndsTheSessionAsACancelledLogin) {
    FakePrograms programs;
    programs.add("xdg-open");
    LogCapture log;
    for (bool pressCancel : {true, false}) {
        SCOPED_TRACE(pressCancel ? "Cancel" : "closed");
        Outcome outcome;
        auto session = WebAuthenticationSession::make(address("https://erp.example/authorize?state=a"),
                                                      callbackScheme, recordInto(outcome));
        ASSERT_TRUE(session->start());
        auto windows = shownSessionWindows();
        ASSERT_EQ(windows.size(), 1u);
        if (pressCancel) {
            auto* cancel = windows[0]->findChild<QPushButton*>("cancel");
            ASSERT_NE(cancel, nullptr);
            EXPECT_EQ(cancel->text(), "Cancel");
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            windows[0]->close();
        }
        ASSERT_EQ(outcome.completions, 1);
        ASSERT_TRUE(outcome.error);
        EXPECT_EQ(outcome.error->domain(), WebAuthenticationSession::errorDomain);
        EXPECT_EQ(outcome.error->code(), 1);
        EXPECT_FALSE(outcome.callback);

        // A callback after the end finds no session; a second cancel changes nothing.
        WebAuthenticationSession::deliverCallback("ormvale-drive:/oauth/callback?state=a");
        session->cancel();
        QTest::qWait(0);
        EXPECT_EQ(outcome.completions, 1);
        EXPECT_TRUE(shownSessionWindows().empty());
    }
    EXPECT_TRUE(log.contains("a callback for no running sign-in was ignored"));
    EXPECT_EQ(programs.waitForCalls("xdg-open", 2, [] { QTest::qWait(5); }).size(), 2u);
}

TEST_F(WebAuthSession, TheWindowSpeaksTheUsersLanguage) {
    FakePrograms programs;
    programs.add("xdg-open");
    environment.set("LC_ALL", "de_CH.UTF-8");
    Outcome outcome;
    auto session =
        WebAuthenticationSession::make(address("https://erp.example/a"), callbackScheme, recordInto(outcome));
    ASSERT_TRUE(session->start());
    auto windows = shownSessionWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->findChild<QPushButton*>("cancel")->text(), "Abbrechen");
    session->cancel();
}

TEST_F(WebAuthSession, TheWindowStandsOverThePresentationAnchor) {
    struct Anchor : platform::authsession::PresentationContextProviding {
        QWindow* presentationAnchor(WebAuthenticationSession& session) override {
            asked = &session;
            return &window;
        }
        WebAuthenticationSession* asked = nullptr;
        QWindow window;
    };
    FakePrograms programs;
    programs.add("xdg-open");
    auto anchor = std::make_shared<Anchor>();
    Outcome outcome;
    auto session =
        WebAuthenticationSession::make(address("https://erp.example/a"), callbackScheme, recordInto(outcome));
    session->setPresentationContextProvider(anchor);
    ASSERT_TRUE(session->start());
    EXPECT_EQ(anchor->asked, session.get());
    auto windows = shownSessionWindows();
    ASSERT_EQ(windows.size(), 1u);
    EXPECT_EQ(windows[0]->windowHandle()->transientParent(), &anchor->window);
    session->cancel();
}

TEST_F(WebAuthSession, StartAnswersFalseWhenTheBrowserCannotBeAskedAsTheSessionWishes) {
    FakePrograms programs;
    programs.add("xdg-open");
    struct Case {
        const char* name;
        std::string url;
        std::optional<std::string> scheme;
        bool ephemeral;
    };
    const Case cases[] = {
        {"no callback scheme", "https://erp.example/a", std::nullopt, false},
        {"an empty callback scheme", "https://erp.example/a", "", false},
        {"a private session", "https://erp.example/a", callbackScheme, true},
        {"no web address", "ftp://erp.example/a", callbackScheme, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Outcome outcome;
        auto session = WebAuthenticationSession::make(address(c.url), c.scheme, recordInto(outcome));
        session->setPrefersEphemeralWebBrowserSession(c.ephemeral);
        EXPECT_FALSE(session->start());
    }
    EXPECT_TRUE(programs.calls("xdg-open").empty());

    Outcome twice;
    auto session =
        WebAuthenticationSession::make(address("https://erp.example/a"), callbackScheme, recordInto(twice));
    EXPECT_TRUE(session->start());
    EXPECT_FALSE(session->start()) << "a session starts once";
    session->cancel();

    // Without any opener on PATH nothing can show the page.
    environment.set("PATH", programs.folder().string());
    fs::remove(programs.folder() / "xdg-open");
    Outcome noOpener;
    auto orphan = WebAuthenticationSession::make(address("https://erp.example/a"), callbackScheme,
                                                 recordInto(noOpener));
    EXPECT_FALSE(orphan->start());
    QTest::qWait(0);
    EXPECT_TRUE(shownSessionWindows().empty());
    EXPECT_EQ(noOpener.completions, 0);
}

TEST_F(WebAuthSession, AnOpenerThatFailsEndsTheSessionAsNotOpened) {
    FakePrograms programs;
    programs.add("xdg-open", 3); // what xdg-open answers when there is no default browser
    LogCapture log;
    Outcome outcome;
    auto session = WebAuthenticationSession::make(address("https://erp.example/authorize?state=a"),
                                                  callbackScheme, recordInto(outcome));
    ASSERT_TRUE(session->start()) << "the opener did start";
    ASSERT_TRUE(QTest::qWaitFor([&] { return outcome.completions > 0; }, 30000));
    ASSERT_TRUE(outcome.error);
    EXPECT_EQ(outcome.error->domain(), WebAuthenticationSession::errorDomain);
    EXPECT_EQ(outcome.error->code(), std::int64_t(WebAuthenticationSession::ErrorCode::browserNotOpened));
    EXPECT_FALSE(outcome.callback);
    EXPECT_TRUE(log.contains("xdg-open could not open the sign-in page"));
    QTest::qWait(0);
    EXPECT_TRUE(shownSessionWindows().empty()) << "no window waits for a page that never showed";

    // Ended once: a late callback or cancel changes nothing.
    WebAuthenticationSession::deliverCallback("ormvale-drive:/oauth/callback?state=a");
    session->cancel();
    EXPECT_EQ(outcome.completions, 1);
}

TEST_F(WebAuthSession, TheBrowserIsOpenedWithXdgOpenElseWithGio) {
    FakePrograms programs;
    programs.add("gio");
    environment.set("PATH", programs.folder().string());
    Outcome outcome;
    auto session = WebAuthenticationSession::make(address("https://erp.example/a?b=c&d=-e"), callbackScheme,
                                                  recordInto(outcome));
    ASSERT_TRUE(session->start());
    EXPECT_EQ(programs.waitForCalls("gio", 1, [] { QTest::qWait(5); }),
              (std::vector<FakePrograms::Call>{{"open", "https://erp.example/a?b=c&d=-e"}}));
    session->cancel();

    programs.add("xdg-open");
    auto second =
        WebAuthenticationSession::make(address("https://erp.example/x"), callbackScheme, recordInto(outcome));
    ASSERT_TRUE(second->start());
    EXPECT_EQ(programs.waitForCalls("xdg-open", 1, [] { QTest::qWait(5); }),
              (std::vector<FakePrograms::Call>{{"https://erp.example/x"}}));
    EXPECT_EQ(programs.calls("gio").size(), 1u);
    second->cancel();
}

TEST_F(WebAuthSession, EachCallbackEndsTheSessionItBelongsToOnce) {
    FakePrograms programs;
    programs.add("xdg-open");
    LogCapture log;
    Outcome first, second;
    auto a = WebAuthenticationSession::make(address("https://erp.example/authorize?state=a"), callbackScheme,
                                            recordInto(first));
    auto b = WebAuthenticationSession::make(address("https://erp.example/authorize?state=b"), "Ormvale-Drive",
                                            recordInto(second));
    ASSERT_TRUE(a->start());
    ASSERT_TRUE(b->start());

    WebAuthenticationSession::deliverCallback("other:/oauth/callback?state=a");
    WebAuthenticationSession::deliverCallback("ormvale-drive:/oauth/callback?code=1&state=a");
    EXPECT_EQ(first.callback, "ormvale-drive:/oauth/callback?code=1&state=a")
        << "the one whose state it carries";
    EXPECT_EQ(second.completions, 0);

    // A callback whose state no running session carries belongs to none: it ends no other one.
    WebAuthenticationSession::deliverCallback("ORMVALE-DRIVE:/oauth/callback?error=x");
    WebAuthenticationSession::deliverCallback("ormvale-drive:/oauth/callback?code=2&state=c");
    EXPECT_EQ(second.completions, 0);

    WebAuthenticationSession::deliverCallback("ORMVALE-DRIVE:/oauth/callback?code=3&state=b");
    EXPECT_EQ(second.callback, "ORMVALE-DRIVE:/oauth/callback?code=3&state=b");

    WebAuthenticationSession::deliverCallback("ormvale-drive:/oauth/callback?code=1&state=a");
    EXPECT_EQ(first.completions, 1);
    EXPECT_EQ(second.completions, 1);
    auto ignored = log.messages();
    EXPECT_EQ(std::count(ignored.begin(), ignored.end(), "a callback for no running sign-in was ignored"), 4);
    for (const auto& line : ignored) {
        EXPECT_EQ(line.find("code="), std::string::npos) << "callbacks never reach the log: " << line;
    }
}

} // namespace
