#pragma once

#include "drivekit/access_token_source.h"
#include "drivekit/discovery_document.h"
#include "drivekit/sign_in.h"
#include "drivekit/token_store.h"
#include "platform/foundation/instant.h"
#include "platform/foundation/url.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace drivekit {

// Hands out valid access tokens for one system, renewing them from `TokenSet::refreshMargin` before
// they expire. Tokens are never cached: every call reads the store, so a new sign-in by the application
// takes effect at once. One refresh runs at a time in a session, and every caller that arrives meanwhile
// shares its result; `lockFile` (flock) keeps sessions of all processes from refreshing at once, and a
// session that waited for it uses the tokens another stored meanwhile. When the server refuses the
// refresh token for good, the stored tokens are deleted and callers get SignedOutError.
class DriveSession final : public AccessTokenSource {
public:
    static constexpr int lockTries = 600;
    static constexpr std::chrono::milliseconds lockRetryDelay{100};

    DriveSession(platform::foundation::Url system, DiscoveryDocument discovery,
                 std::shared_ptr<TokenStore> store, SignIn signIn,
                 std::optional<std::filesystem::path> lockFile,
                 std::function<platform::foundation::Instant()> now);

    // Throws SignedOutError when no usable tokens remain, SignInError or UrlError when a refresh failed
    // otherwise (the tokens stay), or DecodingError for an unreadable token answer.
    std::string accessToken(bool forceRefresh) override;

    bool isSignedIn() const;
    void signOutLocally();
    const platform::foundation::Url& system() const { return system_; }
    const DiscoveryDocument& discovery() const { return discovery_; }

private:
    std::string lockedRefresh(const TokenSet& loaded);
    std::string refreshHoldingLock(TokenSet current);

    const platform::foundation::Url system_;
    const DiscoveryDocument discovery_;
    const std::shared_ptr<TokenStore> store_;
    const SignIn signIn_;
    const std::optional<std::filesystem::path> lockFile_;
    const std::function<platform::foundation::Instant()> now_;

    std::mutex mutex_;
    std::optional<std::shared_future<std::string>> refreshing_;
};

} // namespace drivekit
