/*
 * Starts the server program with posix_spawn and listens to it through two pipes. The constructor
 * merges the environment, wires the pipes and keeps their read ends; the readers then block until
 * data or the end of the pipe arrives. pid_ is the state the methods share: it is positive while a
 * child is still to be reaped, and wait() sets it back to 0 so that the destructor does not signal
 * a process that is gone.
 */
#include "running_program.h"

#include <csignal>
#include <cstring>
#include <map>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace testserver::testing {

namespace {

// Keyed by the text before the first '=', so a later entry replaces an earlier one: A=1 from this
// process and A=2 from extra leave A=2.
std::vector<std::string> mergedEnvironment(const std::vector<std::string>& extra) {
    std::map<std::string, std::string> variables;
    auto add = [&](const std::string& entry) { variables[entry.substr(0, entry.find('='))] = entry; };
    for (char** entry = environ; *entry != nullptr; ++entry) {
        add(*entry);
    }
    for (const auto& entry : extra) {
        add(entry);
    }
    std::vector<std::string> merged;
    for (const auto& [name, entry] : variables) {
        merged.push_back(entry);
    }
    return merged;
}

// The pointers refer into texts, which must stay alive and unchanged until the spawn; the closing
// null marks the end of the list.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) {
        pointers.push_back(text.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

std::string readToEnd(int fd) {
    std::string text;
    char buffer[4096];
    ssize_t count = 0;
    while ((count = ::read(fd, buffer, sizeof buffer)) > 0) {
        text.append(buffer, size_t(count));
    }
    return text;
}

} // namespace

RunningProgram::RunningProgram(std::vector<std::string> arguments, std::vector<std::string> environment) {
    int outputPipe[2];
    int errorPipe[2];
    if (::pipe(outputPipe) != 0 || ::pipe(errorPipe) != 0) {
        throw std::runtime_error("pipe");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errorPipe[1], STDERR_FILENO);
    posix_spawn_file_actions_addclose(&actions, outputPipe[0]);
    posix_spawn_file_actions_addclose(&actions, errorPipe[0]);
    arguments.insert(arguments.begin(), TESTSERVER_PROGRAM);
    auto argv = pointersTo(arguments);
    auto variables = mergedEnvironment(environment);
    auto envp = pointersTo(variables);
    int failed = posix_spawn(&pid_, TESTSERVER_PROGRAM, &actions, nullptr, argv.data(), envp.data());
    // The write ends closed next would otherwise stay open in this process, and reading to the end
    // would never finish.
    posix_spawn_file_actions_destroy(&actions);
    ::close(outputPipe[1]);
    ::close(errorPipe[1]);
    output_ = outputPipe[0];
    errors_ = errorPipe[0];
    if (failed != 0) {
        pid_ = 0;
        throw std::runtime_error("cannot start " TESTSERVER_PROGRAM);
    }
}

RunningProgram::~RunningProgram() {
    if (pid_ > 0) {
        terminate();
    }
    ::close(output_);
    ::close(errors_);
}

// Reads single bytes so that nothing after the newline is taken away from remainingOutput().
std::string RunningProgram::firstLine() {
    std::string line;
    char c = 0;
    while (::read(output_, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

std::string RunningProgram::remainingOutput() {
    return readToEnd(output_);
}

std::string RunningProgram::errorOutput() {
    return readToEnd(errors_);
}

int RunningProgram::wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = 0;
    return status;
}

// A program that has already exited but is not yet reaped is unaffected by the signal, and wait()
// still returns its own exit status.
int RunningProgram::terminate() {
    ::kill(pid_, SIGTERM);
    return wait();
}

FinishedProgram runProgram(std::vector<std::string> arguments, std::vector<std::string> environment) {
    RunningProgram program(std::move(arguments), std::move(environment));
    FinishedProgram finished;
    // wait() comes after the reading, because a program blocked on a full pipe would not exit.
    finished.output = program.remainingOutput();
    finished.errors = program.errorOutput();
    int status = program.wait();
    finished.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return finished;
}

} // namespace testserver::testing
