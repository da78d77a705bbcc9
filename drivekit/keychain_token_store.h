#pragma once

#include "drivekit/token_store.h"

#include <optional>
#include <string>

namespace drivekit {

// The tokens of each system as one generic-password item of the user's keychain: service `service`,
// account the system URL's text, the store's access group when it has one. Both programs use it; it is
// the only way tokens pass from the application to the extension.
class KeychainTokenStore final : public TokenStore {
public:
    // The application's bundle identifier, the same in both programs.
    static constexpr const char* service = "com.ormvale.drive";

    explicit KeychainTokenStore(std::optional<std::string> accessGroup = std::nullopt)
        : accessGroup_(std::move(accessGroup)) {}

    const std::optional<std::string>& accessGroup() const { return accessGroup_; }

    std::optional<TokenSet> load(const platform::foundation::Url& system) const override;
    // Updates the item's data, or adds the item when there is none.
    void save(const platform::foundation::Url& system, const TokenSet& tokens) override;
    void remove(const platform::foundation::Url& system) override;

private:
    std::optional<std::string> accessGroup_;
};

} // namespace drivekit
