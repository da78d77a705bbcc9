#include "started_program.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace extension_test {

StartedProgram::StartedProgram(const std::vector<std::string>& arguments) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    std::vector<std::string> copies = arguments;
    std::vector<char*> argv;
    for (auto& argument : copies) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

StartedProgram::~StartedProgram() {
    if (!exitCode_) {
        kill(SIGKILL);
        waitForEnd(std::chrono::seconds(20));
    }
}

std::optional<int> StartedProgram::waitForEnd(std::chrono::milliseconds timeout) {
    auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
        int status = 0;
        pid_t ended = ::waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        } else if (ended < 0 && errno != EINTR) {
            exitCode_ = -1;
        } else if (std::chrono::steady_clock::now() > deadline) {
            break;
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return exitCode_;
}

bool StartedProgram::isInSystemCall(long number) const {
    std::ifstream file("/proc/" + std::to_string(pid_) + "/syscall");
    long current = -1;
    return bool(file >> current) && current == number;
}

void StartedProgram::kill(int signal) {
    if (!exitCode_) {
        ::kill(pid_, signal);
    }
}

} // namespace extension_test
