#include "platform/fileprovider/host_launcher.h"

#include "platform/fileprovider/host_log.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/close_range.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace platform::fileprovider::host_launcher {
namespace {

namespace fs = std::filesystem;

bool isExecutableFile(const fs::path& path) {
    std::error_code error;
    return fs::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

std::optional<fs::path> besideCaller() {
    std::error_code error;
    fs::path self = fs::read_symlink("/proc/self/exe", error);
    if (error) {
        return std::nullopt;
    }
    fs::path candidate = self.parent_path() / programName;
    return isExecutableFile(candidate) ? std::optional(candidate) : std::nullopt;
}

std::optional<fs::path> onPath() {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return std::nullopt;
    }
    std::string_view rest = path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        fs::path folder = rest.substr(0, colon);
        rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        // A relative entry would depend on the caller's working folder.
        if (folder.is_absolute() && isExecutableFile(folder / programName)) {
            return folder / programName;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<fs::path> findProgram() {
    if (auto beside = besideCaller()) {
        return beside;
    }
    return onPath();
}

bool launch(const fs::path& program) {
    std::string file = program.string();
    char* const argv[] = {file.data(), nullptr};
    // Only async-signal-safe calls between fork and exec: the caller may run other threads.
    pid_t child = ::fork();
    if (child < 0) {
        hostLog().error("cannot start the host: %{public}s", std::strerror(errno));
        return false;
    }
    if (child == 0) {
        ::setsid();
        if (::fork() != 0) {
            ::_exit(0);
        }
        int input = ::open("/dev/null", O_RDONLY);
        if (input >= 0) {
            ::dup2(input, STDIN_FILENO);
        }
        ::syscall(SYS_close_range, 3U, ~0U, 0U);
        ::execv(argv[0], argv);
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform::fileprovider::host_launcher
