#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace road_test {

// One program of the desktop session the road runs in, started with an argument vector and this
// process's environment plus `environment` ("NAME=value" entries). Its standard output comes on a pipe,
// its standard error goes to `log` (so that a chatty program never blocks on a full pipe, and the log is
// there to read when the road fails). Ended with SIGTERM, then SIGKILL when it does not go, and reaped.
class SessionProgram {
public:
    SessionProgram(std::vector<std::string> arguments, const std::filesystem::path& log,
                   std::vector<std::string> environment = {});
    ~SessionProgram();
    SessionProgram(const SessionProgram&) = delete;
    SessionProgram& operator=(const SessionProgram&) = delete;

    pid_t pid() const { return pid_; }
    bool running();
    // The first line of standard output, once written; none when the program ended or the time passed first.
    std::optional<std::string> firstLine(std::chrono::milliseconds deadline);
    // Standard output from here to its end.
    std::string remainingOutput();
    // Waits for it to end by itself; the wait status.
    int wait();
    // Sends SIGTERM and reaps it; SIGKILL when it is still there after `grace`. The wait status.
    int stop(std::chrono::milliseconds grace = std::chrono::seconds(30));

private:
    pid_t pid_ = 0;
    int output_ = -1;
    std::string pending_;
};

struct ProgramResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string output;
};

// Runs a short program to its end; its standard error goes to `log`.
ProgramResult runProgram(std::vector<std::string> arguments, const std::filesystem::path& log,
                         std::vector<std::string> environment = {});

} // namespace road_test
