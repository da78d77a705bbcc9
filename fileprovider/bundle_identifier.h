#pragma once

#include "drivekit/keychain_token_store.h"

namespace extension {

// The application's bundle identifier, the same in both programs: the log subsystem and the prefix of
// the extension's decoration and action identifiers.
inline constexpr const char* bundleIdentifier = drivekit::KeychainTokenStore::service;

} // namespace extension
