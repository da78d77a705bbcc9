#include "platform/foundation/user_folders.h"

#include <cstdlib>

namespace platform::foundation {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> absoluteVariable(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || !fs::path(value).is_absolute()) {
        return std::nullopt;
    }
    return fs::path(value);
}

std::optional<fs::path> variableOrHome(const char* name, const fs::path& belowHome) {
    if (auto folder = absoluteVariable(name)) {
        return folder;
    }
    auto home = absoluteVariable("HOME");
    if (!home) {
        return std::nullopt;
    }
    return *home / belowHome;
}

} // namespace

std::optional<fs::path> xdgDataHome() {
    return variableOrHome("XDG_DATA_HOME", fs::path(".local") / "share");
}

std::optional<fs::path> xdgConfigHome() {
    return variableOrHome("XDG_CONFIG_HOME", ".config");
}

std::optional<fs::path> xdgRuntimeDirectory() {
    return absoluteVariable("XDG_RUNTIME_DIR");
}

} // namespace platform::foundation
