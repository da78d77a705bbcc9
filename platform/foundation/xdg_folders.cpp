#include "platform/foundation/xdg_folders.h"

#include <cstdlib>
#include <optional>

#ifndef FOUNDATION_APPLICATION_FOLDER
#error "FOUNDATION_APPLICATION_FOLDER names the application's folder under the XDG data folder"
#endif

namespace platform::foundation::xdg {
namespace {

namespace fs = std::filesystem;

// Relative paths are invalid in the XDG variables and are ignored, as an empty or missing value is.
std::optional<fs::path> absoluteFolder(const char* variable) {
    const char* value = std::getenv(variable);
    if (value == nullptr || !fs::path(value).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(value);
}

} // namespace

fs::path dataHome() {
    if (auto data = absoluteFolder("XDG_DATA_HOME")) {
        return *data;
    }
    if (auto home = absoluteFolder("HOME")) {
        return *home / ".local" / "share";
    }
    throw XdgFolderError("neither XDG_DATA_HOME nor HOME names an absolute folder");
}

fs::path applicationDataFolder() {
    return dataHome() / FOUNDATION_APPLICATION_FOLDER;
}

} // namespace platform::foundation::xdg
