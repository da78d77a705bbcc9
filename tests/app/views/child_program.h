#pragma once

#include "tests/platform/read_to_end.h"

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace app_test {

// A program (a path, or a name found on PATH) started with an argument vector and this process's environment,
// its standard output on a pipe; ended with SIGTERM and reaped when it goes, unless it was waited for.
class ChildProgram {
public:
    explicit ChildProgram(std::vector<std::string> arguments) {
        int pipe[2];
        if (::pipe2(pipe, O_CLOEXEC) != 0) {
            throw std::runtime_error("pipe");
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
        std::vector<char*> argv;
        for (auto& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        ::close(pipe[1]);
        output_ = pipe[0];
        if (failed != 0) {
            ::close(output_);
            throw std::runtime_error("cannot start " + arguments.front());
        }
    }
    ~ChildProgram() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            wait();
        }
        ::close(output_);
    }
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    pid_t pid() const { return pid_; }

    // Standard output up to its end.
    std::string output() { return readToEnd(output_); }

    // The wait status.
    int wait() {
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = 0;
        return status;
    }

private:
    pid_t pid_ = 0;
    int output_ = -1;
};

struct Finished {
    int exitCode = -1; // -1 when it did not exit normally
    std::string output;
};

inline Finished runToEnd(std::vector<std::string> arguments) {
    ChildProgram program(std::move(arguments));
    Finished finished;
    finished.output = program.output();
    int status = program.wait();
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

} // namespace app_test
