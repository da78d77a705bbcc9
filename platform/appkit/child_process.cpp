#include "platform/appkit/child_process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::appkit {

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
    if (arguments.empty()) {
        return false;
    }
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (input) {
        if (::pipe2(pipeFds, O_CLOEXEC) != 0) {
            posix_spawn_file_actions_destroy(&actions);
            return false;
        }
        posix_spawn_file_actions_adddup2(&actions, pipeFds[0], STDIN_FILENO);
    }
    pid_t child = -1;
    int started = ::posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (input) {
        ::close(pipeFds[0]);
        if (started == 0) {
            // A reader that goes away early must not end this process with SIGPIPE.
            sigset_t blocked, previous;
            sigemptyset(&blocked);
            sigaddset(&blocked, SIGPIPE);
            pthread_sigmask(SIG_BLOCK, &blocked, &previous);
            std::string_view rest = *input;
            while (!rest.empty()) {
                ssize_t written = ::write(pipeFds[1], rest.data(), rest.size());
                if (written < 0 && errno == EINTR) {
                    continue;
                }
                if (written <= 0) {
                    break;
                }
                rest.remove_prefix(size_t(written));
            }
            ::close(pipeFds[1]);
            struct timespec none {};
            sigtimedwait(&blocked, nullptr, &none);
            pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        } else {
            ::close(pipeFds[1]);
        }
    }
    if (started != 0) {
        return false;
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
        if (errno != EINTR) {
            return false;
        }
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

} // namespace platform::appkit
