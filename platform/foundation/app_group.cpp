#include "platform/foundation/app_group.h"

#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"

namespace platform::foundation {

namespace fs = std::filesystem;

std::optional<std::filesystem::path> AppGroup::containerDirectory(std::string_view groupIdentifier) {
    if (!files::isPathComponent(groupIdentifier)) {
        return std::nullopt;
    }
    fs::path folder;
    try {
        folder = applicationDataFolder() / "group" / std::string(groupIdentifier);
        files::createDirectories(folder, 0700);
    } catch (const XdgFolderError&) {
        return std::nullopt;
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
