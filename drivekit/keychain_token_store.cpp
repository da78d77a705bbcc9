#include "drivekit/keychain_token_store.h"

#include "platform/security/keychain.h"
#include "platform/security/keychain_error.h"

namespace drivekit {
namespace {

using platform::security::GenericPasswordQuery;
using platform::security::Keychain;
using platform::security::KeychainError;
using platform::security::KeychainStatus;

GenericPasswordQuery baseQuery(const platform::foundation::Url& system,
                               const std::optional<std::string>& group) {
    return GenericPasswordQuery{KeychainTokenStore::service, system.absoluteString(), group};
}

} // namespace

std::optional<TokenSet> KeychainTokenStore::load(const platform::foundation::Url& system) const {
    try {
        auto item = Keychain().copyMatching(baseQuery(system, accessGroup_));
        return TokenSet::decode(item.data);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void KeychainTokenStore::save(const platform::foundation::Url& system, const TokenSet& tokens) {
    try {
        auto data = tokens.encode();
        auto query = baseQuery(system, accessGroup_);
        try {
            Keychain().update(query, data);
        } catch (const KeychainError& error) {
            if (error.status() == KeychainStatus::itemNotFound) {
                Keychain().add(query, data,
                               platform::security::Accessibility::afterFirstUnlockThisDeviceOnly);
            }
        }
    } catch (const std::exception&) {
        // A failed save is dropped: the caller cannot tell it from a successful one.
    }
}

void KeychainTokenStore::remove(const platform::foundation::Url& system) {
    try {
        Keychain().remove(baseQuery(system, accessGroup_));
    } catch (const std::exception&) {
        // Nothing stored, or the deletion failed: neither is reported.
    }
}

} // namespace drivekit
