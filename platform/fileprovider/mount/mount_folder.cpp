#include "platform/fileprovider/mount/mount_folder.h"

#include "platform/fileprovider/host_log.h"
#include "platform/fileprovider/mount/mount_table.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/files.h"

#include <cerrno>
#include <dirent.h>
#include <memory>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <vector>

extern char** environ;

namespace platform::fileprovider::mount_folder {
namespace {

namespace fs = std::filesystem;
namespace files = foundation::files;

constexpr int candidates = 100;

int run(std::vector<std::string> arguments) {
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t child = 0;
    if (::posix_spawnp(&child, argv[0], nullptr, nullptr, argv.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return -1;
        }
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool isEmptyFolder(const fs::path& folder) {
    std::unique_ptr<DIR, int (*)(DIR*)> stream(::opendir(folder.c_str()), ::closedir);
    if (!stream) {
        return false;
    }
    while (const dirent* entry = ::readdir(stream.get())) {
        std::string_view name = entry->d_name;
        if (name != "." && name != "..") {
            return false;
        }
    }
    return true;
}

bool isMountPoint(const fs::path& folder, const struct stat& info) {
    struct stat parent {};
    return ::stat(folder.parent_path().c_str(), &parent) != 0 || parent.st_dev != info.st_dev;
}

fs::path numbered(const fs::path& wanted, int number) {
    return number == 1 ? wanted : fs::path(wanted.string() + " (" + std::to_string(number) + ")");
}

// Made here, or taken over as it is: empty, no mount point, made private.
bool takeFolder(const fs::path& candidate) {
    if (::mkdir(candidate.c_str(), 0700) == 0) {
        return true;
    }
    if (errno != EEXIST) {
        files::throwErrno("cannot create the mount folder", candidate, errno);
    }
    struct stat info {};
    if (::lstat(candidate.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || isMountPoint(candidate, info) ||
        !isEmptyFolder(candidate)) {
        return false;
    }
    return ::chmod(candidate.c_str(), 0700) == 0;
}

} // namespace

fs::path prepare(const fs::path& wanted) {
    files::createDirectories(wanted.parent_path(), 0700);
    for (int number = 1; number <= candidates; ++number) {
        fs::path candidate = numbered(wanted, number);
        if (isStaleMount(candidate)) {
            hostLog().notice("unmounting %{public}s: the host that served it ended",
                             printableName(candidate.string()));
            if (!unmount(candidate, false) && !unmount(candidate, true)) {
                hostLog().error("cannot unmount %{public}s", printableName(candidate.string()));
                continue;
            }
        }
        if (takeFolder(candidate)) {
            return candidate;
        }
        hostLog().error("not mounting over %{public}s: it is not an empty folder",
                        printableName(candidate.string()));
    }
    throw std::runtime_error("no free folder to mount on beside " + printableName(wanted.string()));
}

// The kernel answers a stat of a dead mount's folder from its attribute cache for as long as the
// attributes last, so only the mount table and a call that always reaches the file system's process
// are trusted: statfs is never cached.
bool isStaleMount(const fs::path& folder) {
    if (!mount_table::isFuseMountPoint(folder)) {
        return false;
    }
    struct statfs figures {};
    return ::statfs(folder.c_str(), &figures) != 0 && errno == ENOTCONN;
}

bool unmount(const fs::path& folder, bool lazy) {
    std::vector<std::string> arguments{"fusermount3", "-u", "-q"};
    if (lazy) {
        arguments.emplace_back("-z");
    }
    arguments.emplace_back("--");
    arguments.push_back(folder.string());
    return run(std::move(arguments)) == 0;
}

void removeIfEmpty(const fs::path& folder) {
    ::rmdir(folder.c_str());
}

} // namespace platform::fileprovider::mount_folder
