#include "platform/foundation/app_group.h"

#include "platform/foundation/files.h"

#include <cstdlib>

#ifndef FOUNDATION_APPLICATION_FOLDER
#error "FOUNDATION_APPLICATION_FOLDER names the application's folder under the XDG data folder"
#endif

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> dataHome() {
    const char* data = std::getenv("XDG_DATA_HOME");
    if (data != nullptr && fs::path(data).is_absolute()) {
        return fs::path(data);
    }
    const char* home = std::getenv("HOME");
    if (home == nullptr || !fs::path(home).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(home) / ".local" / "share";
}

} // namespace

std::optional<std::filesystem::path> AppGroup::containerDirectory(std::string_view groupIdentifier) {
    auto home = dataHome();
    if (!files::isPathComponent(groupIdentifier) || !home) {
        return std::nullopt;
    }
    auto folder = *home / FOUNDATION_APPLICATION_FOLDER / "group" / std::string(groupIdentifier);
    try {
        files::createDirectories(folder, 0700);
    } catch (const fs::filesystem_error&) {
        return std::nullopt;
    }
    std::error_code error;
    if (!fs::is_directory(folder, error)) {
        return std::nullopt;
    }
    return folder;
}

} // namespace platform::foundation
