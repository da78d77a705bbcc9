#include "platform/authsession/instance_folder.h"

#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/unique_fd.h"
#include "platform/foundation/user_folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#ifndef AUTHSESSION_APPLICATION_FOLDER
#error "AUTHSESSION_APPLICATION_FOLDER names the application's folder under the runtime folder"
#endif

namespace platform::authsession::instanceFolder {
namespace {

namespace fs = std::filesystem;

[[noreturn]] void refuse(const fs::path& folder, const std::string& why) {
    throw HandoverError("The instance folder " + folder.string() + " cannot be used: " + why);
}

const foundation::Logger& folderLog() {
    static const foundation::Logger logger("platform.authsession", "handover");
    return logger;
}

// Private folders that earlier starts made beside the taken one; later starts find the instance there.
std::optional<fs::path> earlierAlternative(const fs::path& taken) {
    std::error_code error;
    std::vector<fs::path> candidates;
    for (const auto& entry : fs::directory_iterator(taken.parent_path(), error)) {
        std::string name = entry.path().filename().string();
        if (name.starts_with(taken.filename().string() + ".")) {
            candidates.push_back(entry.path());
        }
    }
    std::sort(candidates.begin(), candidates.end());
    for (const auto& candidate : candidates) {
        try {
            return prepare(candidate);
        } catch (const HandoverError&) {
        }
    }
    return std::nullopt;
}

fs::path madeAlternative(const fs::path& taken) {
    std::string pattern = taken.string() + ".XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        refuse(pattern, std::strerror(errno));
    }
    return prepare(pattern);
}

} // namespace

fs::path chosen() {
    fs::path folder = standard();
    try {
        return prepare(folder);
    } catch (const HandoverError& refusal) {
        if (foundation::xdgRuntimeDirectory()) {
            throw;
        }
        fs::path alternative = earlierAlternative(folder).value_or(fs::path());
        if (alternative.empty()) {
            alternative = madeAlternative(folder);
        }
        folderLog().error("%{public}s; the instance folder is %{public}s instead",
                          std::string(refusal.what()), alternative.string());
        return alternative;
    }
}

fs::path standard() {
    if (auto runtime = foundation::xdgRuntimeDirectory()) {
        return *runtime / AUTHSESSION_APPLICATION_FOLDER;
    }
    return foundation::files::temporaryDirectory() /
           (std::string(AUTHSESSION_APPLICATION_FOLDER) + "-" + std::to_string(::geteuid()));
}

fs::path prepare(const fs::path& folder) {
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        refuse(folder, std::strerror(errno));
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0) {
        refuse(folder, std::strerror(errno));
    }
    if (S_ISLNK(info.st_mode)) {
        refuse(folder, "it is a symbolic link");
    }
    if (!S_ISDIR(info.st_mode)) {
        refuse(folder, "it is no folder");
    }
    if (info.st_uid != ::geteuid()) {
        refuse(folder, "it belongs to another user");
    }
    if ((info.st_mode & 077) != 0) {
        // Narrowed through the folder itself, so that a swap after the lstat cannot redirect it.
        foundation::UniqueFd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        struct stat opened {};
        if (!fd || ::fstat(fd.get(), &opened) != 0 || opened.st_ino != info.st_ino ||
            opened.st_dev != info.st_dev || ::fchmod(fd.get(), 0700) != 0) {
            refuse(folder, "its mode could not be narrowed");
        }
    }
    return folder;
}

} // namespace platform::authsession::instanceFolder
