#pragma once

// The Info keys that name what the application and its extension share: the app group whose container
// holds the connected systems and the activity log, and the keychain group that holds the tokens.
namespace drivekit::groupKeys {

inline constexpr const char* appGroup = "OVAppGroup";
inline constexpr const char* keychainGroup = "OVKeychainGroup";

} // namespace drivekit::groupKeys
