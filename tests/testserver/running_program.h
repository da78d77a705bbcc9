#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testserver::testing {

// The fake server's program, started with its standard output and error on pipes; killed and reaped
// when it goes.
class RunningProgram {
public:
    // `environment` holds "NAME=value" entries set on top of this process's environment.
    explicit RunningProgram(std::vector<std::string> arguments, std::vector<std::string> environment = {});
    ~RunningProgram();
    RunningProgram(const RunningProgram&) = delete;
    RunningProgram& operator=(const RunningProgram&) = delete;

    std::string firstLine();
    // What is left on standard output, and standard error, up to their end.
    std::string remainingOutput();
    std::string errorOutput();

    // The wait status, after the program ended by itself or after SIGTERM.
    int wait();
    int terminate();

private:
    pid_t pid_ = 0;
    int output_ = -1;
    int errors_ = -1;
};

struct FinishedProgram {
    int exitCode = -1; // -1 when it did not exit normally
    std::string output;
    std::string errors;
};

// Runs the program to its end.
FinishedProgram runProgram(std::vector<std::string> arguments, std::vector<std::string> environment = {});

} // namespace testserver::testing
