/*
 * Holds the application's logger, built on the first call and shared afterwards.
 */
#include "app/app_log.h"

namespace app {

const platform::foundation::Logger& appLog() {
    static const platform::foundation::Logger logger(bundleIdentifier, "app");
    return logger;
}

} // namespace app
