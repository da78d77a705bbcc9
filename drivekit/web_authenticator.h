#pragma once

#include "platform/foundation/url.h"

#include <optional>
#include <string>

namespace drivekit {

// The browser window of a sign-in. Both operations block and may throw; a cancelled window throws.
class WebAuthenticator {
public:
    virtual ~WebAuthenticator() = default;
    // The redirect URI that the window catches.
    virtual std::string redirectUri() = 0;
    // Shows the authorization page and answers the text of the URL that the server redirected to (a
    // custom-scheme callback such as "ormvale-drive:/oauth/callback?..." has no host, so it is text).
    // `callbackScheme` names the custom scheme whose redirect ends the window; none means an ordinary
    // web redirect.
    virtual std::string authenticate(const platform::foundation::Url& url,
                                     const std::optional<std::string>& callbackScheme) = 0;
};

} // namespace drivekit
