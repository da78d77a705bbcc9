#include "drivekit/memory_token_store.h"

namespace drivekit {

std::optional<TokenSet> MemoryTokenStore::load(const platform::foundation::Url& system) const {
    std::lock_guard guard(lock_);
    auto found = tokens_.find(system.absoluteString());
    if (found == tokens_.end()) {
        return std::nullopt;
    }
    return found->second;
}

void MemoryTokenStore::save(const platform::foundation::Url& system, const TokenSet& tokens) {
    std::lock_guard guard(lock_);
    tokens_.insert_or_assign(system.absoluteString(), tokens);
}

void MemoryTokenStore::remove(const platform::foundation::Url& system) {
    std::lock_guard guard(lock_);
    tokens_.erase(system.absoluteString());
}

} // namespace drivekit
