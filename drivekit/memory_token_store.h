#pragma once

#include "drivekit/token_store.h"

#include <map>
#include <mutex>
#include <string>

namespace drivekit {

// Tokens held in this process only; safe from any thread.
class MemoryTokenStore final : public TokenStore {
public:
    std::optional<TokenSet> load(const platform::foundation::Url& system) const override;
    void save(const platform::foundation::Url& system, const TokenSet& tokens) override;
    void remove(const platform::foundation::Url& system) override;

private:
    mutable std::mutex lock_;
    std::map<std::string, TokenSet> tokens_;
};

} // namespace drivekit
