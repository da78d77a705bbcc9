/*
 * Starts a child process with posix_spawnp, collects its standard output through a pipe and reaps
 * it with waitpid. pid_ is the shared state: above 0 it names a child not yet reaped, and
 * running(), wait() and stop() set it to 0 after reaping, so that no later call signals or waits
 * for a reused process ID. firstLine() buffers what it reads in pending_, which remainingOutput()
 * hands out before it reads the rest.
 */
#include "session_program.h"

#include "tests/platform/read_to_end.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace road_test {
namespace {

using Clock = std::chrono::steady_clock;

// This process's environment with the given entries put over it.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    // Keyed by name, so a later entry replaces an earlier one: with "LANG=C" inherited and
    // "LANG=en" in extra, only "LANG=en" is left.
    std::map<std::string, std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string text = *entry;
        entries[text.substr(0, text.find('='))] = text;
    }
    for (const auto& text : extra) {
        entries[text.substr(0, text.find('='))] = text;
    }
    std::vector<std::string> merged;
    for (auto& [name, text] : entries) {
        merged.push_back(std::move(text));
    }
    return merged;
}

// The pointers refer into the strings themselves, so texts must stay alive and unchanged until the
// spawn call; the null ends the list, as exec requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> list;
    for (auto& text : texts) {
        list.push_back(text.data());
    }
    list.push_back(nullptr);
    return list;
}

// Returns the raw wait status once the child is reaped. No value means that it is still running
// (waitpid gave 0 under WNOHANG) or that waitpid failed; an interrupted wait is retried.
std::optional<int> reap(pid_t pid, bool block) {
    int status = 0;
    for (;;) {
        pid_t got = ::waitpid(pid, &status, block ? 0 : WNOHANG);
        if (got == pid) {
            return status;
        }
        if (got == 0 || errno != EINTR) {
            return std::nullopt;
        }
    }
}

} // namespace

SessionProgram::SessionProgram(std::vector<std::string> arguments, const std::filesystem::path& log,
                               std::vector<std::string> environment) {
    int pipe[2];
    // Close-on-exec keeps the pipe out of other children; dup2 below gives this child a copy
    // without that flag.
    if (::pipe2(pipe, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    auto merged = mergedEnvironment(environment);
    auto argv = pointers(arguments);
    auto envp = pointers(merged);
    int failed = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    output_ = pipe[0];
    if (failed != 0) {
        ::close(output_);
        pid_ = 0;
        throw std::runtime_error("cannot start " + arguments.front());
    }
}

SessionProgram::~SessionProgram() {
    stop();
    ::close(output_);
}

bool SessionProgram::running() {
    if (pid_ <= 0) {
        return false;
    }
    if (reap(pid_, false)) {
        pid_ = 0;
        return false;
    }
    return true;
}

std::optional<std::string> SessionProgram::firstLine(std::chrono::milliseconds deadline) {
    auto end = Clock::now() + deadline;
    for (;;) {
        auto newline = pending_.find('\n');
        if (newline != std::string::npos) {
            // The line stays in pending_, so remainingOutput() returns it again.
            return pending_.substr(0, newline);
        }
        // Recomputed each round, so the deadline covers the whole wait and not each poll.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0) {
            return std::nullopt;
        }
        pollfd readable{output_, POLLIN, 0};
        int ready = ::poll(&readable, 1, int(left.count()));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        char buffer[4096];
        ssize_t got = ::read(output_, buffer, sizeof buffer);
        if (got <= 0) {
            return std::nullopt;
        }
        pending_.append(buffer, std::size_t(got));
    }
}

int SessionProgram::stop(std::chrono::milliseconds grace) {
    if (pid_ <= 0) {
        return 0;
    }
    ::kill(pid_, SIGTERM);
    auto end = Clock::now() + grace;
    std::optional<int> status;
    while (!(status = reap(pid_, false)) && Clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program can't catch or ignore SIGKILL, so the wait after it blocks without a time limit.
    if (!status) {
        ::kill(pid_, SIGKILL);
        status = reap(pid_, true);
    }
    pid_ = 0;
    return status.value_or(0);
}

std::string SessionProgram::remainingOutput() {
    std::string text = std::move(pending_);
    pending_.clear();
    return text + readToEnd(output_);
}

int SessionProgram::wait() {
    if (pid_ <= 0) {
        return 0;
    }
    auto status = reap(pid_, true);
    pid_ = 0;
    return status.value_or(0);
}

ProgramResult runProgram(std::vector<std::string> arguments, const std::filesystem::path& log,
                         std::vector<std::string> environment) {
    SessionProgram program(std::move(arguments), log, std::move(environment));
    ProgramResult result;
    // Reading to the end comes before waiting: a child blocked on a full pipe would never exit.
    result.output = program.remainingOutput();
    int status = program.wait();
    // An exit with code 3 gives 3 here; death by a signal gives -1.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

} // namespace road_test
