#include "platform/appkit/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace platform::appkit {
namespace {

// The child's process id, or none when it could not be started. `inputFd`, when given, becomes its
// standard input.
std::optional<pid_t> spawn(const std::vector<std::string>& arguments, int inputFd = -1) {
    if (arguments.empty()) {
        return std::nullopt;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (inputFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, inputFd, STDIN_FILENO);
    }
    pid_t child = -1;
    int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) {
        return std::nullopt;
    }
    return child;
}

bool waitForSuccess(pid_t child) {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void writeAll(int fd, std::string_view rest) {
    // A reader that goes away early must not end this process with SIGPIPE.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &blocked, &previous);
    while (!rest.empty()) {
        ssize_t written = ::write(fd, rest.data(), rest.size());
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            break;
        }
        rest.remove_prefix(size_t(written));
    }
    struct timespec none {};
    sigtimedwait(&blocked, nullptr, &none);
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
}

} // namespace

bool hasProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) {
        return false;
    }
    std::string_view rest = path;
    while (!rest.empty()) {
        auto colon = rest.find(':');
        std::filesystem::path folder(rest.substr(0, colon));
        if (!folder.empty() && ::access((folder / name).c_str(), X_OK) == 0) {
            return true;
        }
        if (colon == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(colon + 1);
    }
    return false;
}

bool runProgram(const std::vector<std::string>& arguments, const std::optional<std::string>& input) {
    int pipeFds[2] = {-1, -1};
    if (input && ::pipe2(pipeFds, O_CLOEXEC) != 0) {
        return false;
    }
    auto child = spawn(arguments, pipeFds[0]);
    if (input) {
        ::close(pipeFds[0]);
        if (child) {
            writeAll(pipeFds[1], *input);
        }
        ::close(pipeFds[1]);
    }
    return child && waitForSuccess(*child);
}

bool startProgram(const std::vector<std::string>& arguments, std::function<void(bool succeeded)> ended) {
    auto child = spawn(arguments);
    if (!child) {
        return false;
    }
    std::thread([child = *child, ended = std::move(ended)] {
        bool succeeded = waitForSuccess(child);
        if (ended) {
            ended(succeeded);
        }
    }).detach();
    return true;
}

} // namespace platform::appkit
