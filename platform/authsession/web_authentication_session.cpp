#include "platform/authsession/web_authentication_session.h"

#include "platform/appkit/child_process.h"
#include "platform/authsession/lower_cased.h"
#include "platform/authsession/session_window.h"
#include "platform/foundation/error.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/url_scheme.h"

#include <QCoreApplication>
#include <QWindow>
#include <algorithm>
#include <cctype>
#include <vector>

namespace platform::authsession {
namespace {

const foundation::Logger& sessionLog() {
    static const foundation::Logger logger("platform.authsession", "session");
    return logger;
}

// Started and not yet ended, in the order they were started; they live at least as long as they wait.
std::vector<std::shared_ptr<WebAuthenticationSession>>& runningSessions() {
    static std::vector<std::shared_ptr<WebAuthenticationSession>> sessions;
    return sessions;
}

std::optional<std::string> firstState(const foundation::Url& url) {
    for (const auto& item : url.queryItems()) {
        if (item.name == "state") {
            return item.value;
        }
    }
    return std::nullopt;
}

// The "state" of a callback URL, which, having no host, is read through an address that carries its
// query.
std::optional<std::string> callbackState(std::string_view callback) {
    auto question = callback.find('?');
    if (question == std::string_view::npos) {
        return std::nullopt;
    }
    auto query = callback.substr(question + 1);
    foundation::Url::Components carrier;
    carrier.scheme = "http";
    carrier.host = "callback";
    carrier.percentEncodedPath = "/";
    carrier.percentEncodedQuery = std::string(query.substr(0, query.find('#')));
    auto url = foundation::Url::make(carrier);
    return url ? firstState(*url) : std::nullopt;
}

// The browser opener's argument vector; the address begins with its scheme, never with "-".
std::optional<std::vector<std::string>> openerFor(const foundation::Url& url) {
    if (appkit::hasProgram("xdg-open")) {
        return std::vector<std::string>{"xdg-open", url.absoluteString()};
    }
    if (appkit::hasProgram("gio")) {
        return std::vector<std::string>{"gio", "open", url.absoluteString()};
    }
    return std::nullopt;
}

std::exception_ptr cancelledLogin() {
    return std::make_exception_ptr(foundation::Error(
        std::string(WebAuthenticationSession::errorDomain),
        std::int64_t(WebAuthenticationSession::ErrorCode::canceledLogin),
        {{std::string(foundation::Error::localizedDescriptionKey), "The sign-in was cancelled."}}));
}

std::exception_ptr browserNotOpened() {
    return std::make_exception_ptr(
        foundation::Error(std::string(WebAuthenticationSession::errorDomain),
                          std::int64_t(WebAuthenticationSession::ErrorCode::browserNotOpened),
                          {{std::string(foundation::Error::localizedDescriptionKey),
                            "The browser could not open the sign-in page."}}));
}

// Runs `work` on the main thread's event loop, from any thread; dropped when no application runs.
void onMainThread(std::function<void()> work) {
    if (auto* application = QCoreApplication::instance()) {
        QMetaObject::invokeMethod(application, std::move(work), Qt::QueuedConnection);
    }
}

} // namespace

std::shared_ptr<WebAuthenticationSession>
WebAuthenticationSession::make(foundation::Url url, std::optional<std::string> callbackScheme,
                               CompletionHandler completionHandler) {
    return std::shared_ptr<WebAuthenticationSession>(new WebAuthenticationSession(
        std::move(url), std::move(callbackScheme), std::move(completionHandler)));
}

WebAuthenticationSession::WebAuthenticationSession(foundation::Url url,
                                                   std::optional<std::string> callbackScheme,
                                                   CompletionHandler completionHandler)
    : url_(std::move(url)), callbackScheme_(std::move(callbackScheme)),
      completionHandler_(std::move(completionHandler)) {}

WebAuthenticationSession::~WebAuthenticationSession() = default;

void WebAuthenticationSession::setPresentationContextProvider(
    std::shared_ptr<PresentationContextProviding> provider) {
    provider_ = std::move(provider);
}

void WebAuthenticationSession::setPrefersEphemeralWebBrowserSession(bool prefers) {
    prefersEphemeral_ = prefers;
}

bool WebAuthenticationSession::start() {
    if (started_ || completed_) {
        return false;
    }
    if (!callbackScheme_ || callbackScheme_->empty()) {
        sessionLog().error("a sign-in without a callback scheme cannot be followed in the browser");
        return false;
    }
    if (prefersEphemeral_) {
        sessionLog().error("the default browser offers no private sign-in session");
        return false;
    }
    if (url_.scheme() != "http" && url_.scheme() != "https") {
        sessionLog().error("only web addresses are opened in the browser");
        return false;
    }
    auto opener = openerFor(url_);
    if (!opener) {
        sessionLog().error("neither xdg-open nor gio can open the browser");
        return false;
    }
    if (!appkit::startProgram(*opener, [program = opener->front(), weak = weak_from_this()](bool succeeded) {
            if (!succeeded) {
                sessionLog().error("%{public}s could not open the sign-in page", program);
                onMainThread([weak] {
                    if (auto session = weak.lock()) {
                        session->browserFailed();
                    }
                });
            }
        })) {
        sessionLog().error("%{public}s could not be started", opener->front());
        return false;
    }
    started_ = true;
    runningSessions().push_back(shared_from_this());
    QWindow* anchor = provider_ ? provider_->presentationAnchor(*this) : nullptr;
    window_ = std::make_unique<SessionWindow>(anchor, [weak = weak_from_this()] {
        if (auto session = weak.lock()) {
            session->cancel();
        }
    });
    window_->show();
    window_->raise();
    window_->activateWindow();
    return true;
}

void WebAuthenticationSession::cancel() {
    if (started_ && !completed_) {
        complete(std::nullopt, cancelledLogin());
    }
}

void WebAuthenticationSession::browserFailed() {
    if (started_ && !completed_) {
        complete(std::nullopt, browserNotOpened());
    }
}

void WebAuthenticationSession::complete(std::optional<std::string> callbackUrl, std::exception_ptr error) {
    if (completed_) {
        return;
    }
    completed_ = true;
    auto self = shared_from_this();
    auto& running = runningSessions();
    running.erase(std::remove(running.begin(), running.end(), self), running.end());
    if (window_) {
        // It may be closing itself right now, so it goes once its event has returned.
        window_->dismiss();
        window_.release()->deleteLater();
    }
    if (auto handler = std::move(completionHandler_)) {
        handler(std::move(callbackUrl), error);
    }
}

void WebAuthenticationSession::deliverCallback(const std::string& url) {
    auto scheme = foundation::urlScheme(url);
    auto state = callbackState(url);
    const auto& running = runningSessions();
    auto owner = std::find_if(running.begin(), running.end(), [&](const auto& session) {
        return scheme && session->callbackScheme_ && lowerCased(*session->callbackScheme_) == *scheme &&
               firstState(session->url_) == state;
    });
    if (owner == running.end()) {
        // The URL carries the authorization code; it is never written to the log.
        sessionLog().notice("a callback for no running sign-in was ignored");
        return;
    }
    // Held here, as ending it takes it out of the list.
    auto session = *owner;
    session->complete(url, nullptr);
}

} // namespace platform::authsession
