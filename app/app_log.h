#pragma once

#include "platform/foundation/logger.h"

namespace app {

// The application's bundle identifier, the same as the extension's: the subsystem of its log.
inline constexpr const char* bundleIdentifier = "com.ormvale.drive";

// The application's log: its bundle identifier as subsystem, category "app".
const platform::foundation::Logger& appLog();

} // namespace app
