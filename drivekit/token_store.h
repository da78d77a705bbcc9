#pragma once

#include "drivekit/token_set.h"
#include "platform/foundation/url.h"

#include <optional>

namespace drivekit {

// Where the tokens of each system live, keyed by the system URL. No operation fails: what cannot be
// read loads as nothing, and failed writes are dropped.
class TokenStore {
public:
    virtual ~TokenStore() = default;
    virtual std::optional<TokenSet> load(const platform::foundation::Url& system) const = 0;
    // Replaces whatever was stored for the system.
    virtual void save(const platform::foundation::Url& system, const TokenSet& tokens) = 0;
    virtual void remove(const platform::foundation::Url& system) = 0;
};

} // namespace drivekit
