#include "app/file_provider_host.h"

#include "app/app_log.h"
#include "platform/appkit/child_process.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/foundation/file_lock.h"

#include <unistd.h>

namespace app::fileProviderHost {

bool isRunning() {
    namespace locations = platform::fileprovider::locations;
    locations::ensureFolder(locations::dataFolder());
    // The running host holds its lock for its whole life; taking it for a moment answers the question.
    return !platform::foundation::FileLock::tryAcquire(locations::hostLock()).has_value();
}

std::optional<std::filesystem::path> besideProgram(const std::filesystem::path& program) {
    auto host = program.parent_path() / programName;
    std::error_code error;
    if (!std::filesystem::is_regular_file(host, error) || ::access(host.c_str(), X_OK) != 0) {
        return std::nullopt;
    }
    return host;
}

bool startUnlessRunning(const std::filesystem::path& program) {
    if (isRunning()) {
        return false;
    }
    auto host = besideProgram(program);
    if (!host) {
        appLog().error("no File Provider host beside the application");
        return false;
    }
    bool started = platform::appkit::startProgram({host->string()});
    appLog().notice("File Provider host started: %{bool,public}d", started);
    return started;
}

} // namespace app::fileProviderHost
