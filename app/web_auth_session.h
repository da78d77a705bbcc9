#pragma once

#include "drivekit/web_authenticator.h"

namespace app {

// The browser step of a sign-in: the authorization page in the user's default browser through the
// platform's web authentication session, ending with the callback URL. Failures are SignInError values
// with English messages; a cancelled sign-in is a SignInCancelledError.
//
// The sign-in flow calls it from a worker and waits there; the session itself runs on the main thread.
class WebAuthSession final : public drivekit::WebAuthenticator {
public:
    std::string redirectUri() override;
    std::string authenticate(const platform::foundation::Url& url,
                             const std::optional<std::string>& callbackScheme) override;
};

} // namespace app
