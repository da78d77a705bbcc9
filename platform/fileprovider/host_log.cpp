#include "platform/fileprovider/host_log.h"

namespace platform::fileprovider {

const foundation::Logger& hostLog() {
    static const foundation::Logger logger("fileprovider", "host");
    return logger;
}

} // namespace platform::fileprovider
