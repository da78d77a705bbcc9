#pragma once

#include "platform/authsession/presentation_context_providing.h"
#include "platform/foundation/url.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::authsession {

class SessionWindow;

// A sign-in page shown in the user's default browser, ending when the browser opens a URL of the
// callback scheme (which reaches the application through CallbackHandover and deliverCallback) or when
// the user cancels. The browser is the user's normal one, with its cookies: a private session cannot be
// asked of it. Lives on the main thread, like every call here; the completion handler runs there, once.
class WebAuthenticationSession final : public std::enable_shared_from_this<WebAuthenticationSession> {
public:
    // The callback URL, or an error (foundation::Error of errorDomain) and no URL.
    using CompletionHandler =
        std::function<void(std::optional<std::string> callbackUrl, std::exception_ptr error)>;

    static constexpr std::string_view errorDomain =
        "com.apple.AuthenticationServices.WebAuthenticationSession";
    enum class ErrorCode : std::int64_t {
        canceledLogin = 1,
        presentationContextNotProvided = 2,
        presentationContextInvalid = 3,
        // Not the framework's: here the page is shown by an opener program, which can fail after it
        // started (xdg-open ends with 3 when there is no default browser).
        browserNotOpened = 4
    };

    static std::shared_ptr<WebAuthenticationSession>
    make(foundation::Url url, std::optional<std::string> callbackScheme, CompletionHandler completionHandler);
    ~WebAuthenticationSession();

    // Kept for the session's life.
    void setPresentationContextProvider(std::shared_ptr<PresentationContextProviding> provider);
    void setPrefersEphemeralWebBrowserSession(bool prefers);

    // Opens the URL in the default browser (xdg-open, else gio open, started with an argument vector)
    // and shows the session's window. When the opener then ends with a failure, the session ends with
    // the error browserNotOpened. False, with nothing shown, when the session was started before,
    // when it has no callback scheme (a web redirect in the browser cannot be seen from here), when a
    // private session was asked for, when the URL is no http or https address, or when no opener exists
    // or it cannot be started.
    bool start();
    // Ends a running session with the cancelled-login error.
    void cancel();

    // Ends the running session that a callback URL belongs to: among those waiting for its scheme, the
    // one whose authorization URL carries the callback's "state" (both without one also match). A
    // callback that belongs to no running session, such as the late answer of a cancelled one, is
    // ignored with a log line: handed to another session it would end that one with a wrong answer.
    static void deliverCallback(const std::string& url);

    const foundation::Url& url() const { return url_; }
    const std::optional<std::string>& callbackScheme() const { return callbackScheme_; }

private:
    WebAuthenticationSession(foundation::Url url, std::optional<std::string> callbackScheme,
                             CompletionHandler completionHandler);
    void complete(std::optional<std::string> callbackUrl, std::exception_ptr error);
    void browserFailed();

    foundation::Url url_;
    std::optional<std::string> callbackScheme_;
    CompletionHandler completionHandler_;
    std::shared_ptr<PresentationContextProviding> provider_;
    bool prefersEphemeral_ = false;
    bool started_ = false;
    bool completed_ = false;
    std::unique_ptr<SessionWindow> window_;
};

} // namespace platform::authsession
