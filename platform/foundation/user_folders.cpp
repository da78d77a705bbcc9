/*
 * Works out the user's XDG folders from environment variables. Nothing is cached, so a changed
 * variable shows at the next call, and no folder is created or checked for existence.
 */
#include "platform/foundation/user_folders.h"

#include <cstdlib>
#include <string>

#ifndef FOUNDATION_APPLICATION_FOLDER
#error "FOUNDATION_APPLICATION_FOLDER names the application's folder under the XDG folders"
#endif

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    // An empty value makes an empty path, which is not absolute, so it counts as unset.
    if (value == nullptr || !fs::path(value).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(value);
}

fs::path variableOrHome(const char* name, const fs::path& belowHome) {
    if (auto folder = absoluteVariable(name)) {
        return *folder;
    }
    // HOME is consulted only when the variable gives nothing, so an absolute XDG variable works
    // without it.
    auto home = absoluteVariable("HOME");
    if (!home) {
        throw XdgFolderError(std::string("neither ") + name + " nor HOME names an absolute folder");
    }
    return *home / belowHome;
}

} // namespace

fs::path xdgDataHome() {
    return variableOrHome("XDG_DATA_HOME", fs::path(".local") / "share");
}

fs::path xdgConfigHome() {
    return variableOrHome("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> xdgRuntimeDirectory() {
    return absoluteVariable("XDG_RUNTIME_DIR");
}

fs::path applicationDataFolder() {
    return xdgDataHome() / FOUNDATION_APPLICATION_FOLDER;
}

fs::path applicationConfigFolder() {
    return xdgConfigHome() / FOUNDATION_APPLICATION_FOLDER;
}

} // namespace platform::foundation
