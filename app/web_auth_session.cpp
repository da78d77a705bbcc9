/*
 * Runs a browser sign-in and turns its callback into the plain result of authenticate. A
 * continuation links the two: the session's completion handler passes its outcome to settle, which
 * resumes with the callback address or with an exception. Failures are translated on the way into
 * SignInError with one common code, while a cancelled login keeps a type of its own. A session
 * that does not start is answered directly in authenticate.
 */
#include "app/web_auth_session.h"

#include "app/app_log.h"
#include "app/sign_in_cancelled_error.h"
#include "app/window_anchor.h"
#include "drivekit/sign_in.h"
#include "drivekit/sign_in_error.h"
#include "platform/appkit/application.h"
#include "platform/authsession/web_authentication_session.h"
#include "platform/foundation/error.h"
#include "platform/mainloop/continuation.h"

namespace app {
namespace {

using drivekit::SignInError;
using platform::authsession::WebAuthenticationSession;
using platform::foundation::Error;
using platform::mainloop::Continuation;

constexpr const char* failedCode = "web_auth_failed";
constexpr const char* notOpenedMessage = "The sign-in window could not be opened.";

// Packs the error without throwing it, because the continuation takes failures as an
// exception_ptr.
std::exception_ptr failure(std::string code, std::string message) {
    return std::make_exception_ptr(SignInError(std::move(code), std::move(message)));
}

// Prefers the localized description in the error's user info and falls back to what() when that
// key is absent.
std::string descriptionOf(const Error& error) {
    auto found = error.userInfo().find(std::string(Error::localizedDescriptionKey));
    return found != error.userInfo().end() ? found->second : error.what();
}

// The domain is checked as well because a code number has meaning only within its domain; another
// domain may use the same number.
bool isSessionError(const Error& error, WebAuthenticationSession::ErrorCode code) {
    return error.domain() == WebAuthenticationSession::errorDomain && error.code() == std::int64_t(code);
}

// What the session's end means for the sign-in; the first that applies wins.
void settle(const Continuation<std::string>& continuation, std::optional<std::string> callback,
            std::exception_ptr error) {
    // A callback counts as success even if an error comes with it.
    if (callback) {
        continuation.resume(std::move(*callback));
        return;
    }
    // With neither a callback nor an error the continuation must still be resumed, or authenticate
    // would go on waiting.
    if (!error) {
        continuation.resume(failure(failedCode, "The sign-in did not finish."));
        return;
    }
    // An exception_ptr does not reveal its type, so it is thrown again here to let the catch
    // clauses sort it.
    try {
        std::rethrow_exception(error);
    } catch (const Error& framework) {
        // Cancelling is the user's choice, so it gets its own exception type and callers can tell
        // it from a failed sign-in.
        if (isSessionError(framework, WebAuthenticationSession::ErrorCode::canceledLogin)) {
            continuation.resume(std::make_exception_ptr(SignInCancelledError()));
        } else if (isSessionError(framework, WebAuthenticationSession::ErrorCode::browserNotOpened)) {
            // The page never showed: the same failure as a session that could not start.
            continuation.resume(failure(failedCode, notOpenedMessage));
        } else {
            continuation.resume(failure(failedCode, descriptionOf(framework)));
        }
    } catch (const std::exception& other) {
        continuation.resume(failure(failedCode, other.what()));
    }
}

} // namespace

std::string WebAuthSession::redirectUri() {
    return drivekit::SignIn::appRedirectUri;
}

// The handler holds its own copy of the continuation because it can run after this lambda has
// returned. The anchor and the browser preference are set before start(), which is when the
// session needs them.
std::string WebAuthSession::authenticate(const platform::foundation::Url& url,
                                         const std::optional<std::string>& callbackScheme) {
    return platform::mainloop::withContinuation<std::string>([&](Continuation<std::string> continuation) {
        auto anchor = std::make_shared<WindowAnchor>();
        platform::appkit::Application::shared().activate();
        auto session = WebAuthenticationSession::make(
            url, callbackScheme,
            [continuation](std::optional<std::string> callback, std::exception_ptr error) {
                settle(continuation, std::move(callback), error);
            });
        // The session keeps its provider as long as it lives, so the anchor lives as long as the session.
        session->setPresentationContextProvider(anchor);
        // Not ephemeral asks for the browser's normal session, so a sign-in the browser already
        // holds can be used again.
        session->setPrefersEphemeralWebBrowserSession(false);
        bool started = session->start();
        appLog().notice("web authentication started: %{bool,public}d", started);
        // Without a start there is no page to wait for, so the failure is reported here, with the
        // message settle uses for a browser that did not open.
        if (!started) {
            continuation.resume(failure(failedCode, notOpenedMessage));
        }
    });
}

} // namespace app
