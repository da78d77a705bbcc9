#pragma once

#include "platform/foundation/logger.h"

namespace platform::fileprovider {

// The log of the host and the domain manager.
const foundation::Logger& hostLog();

} // namespace platform::fileprovider
