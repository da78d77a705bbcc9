#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace extension_test {

// A program found on PATH, started and left running, with standard input from /dev/null and its output
// dropped. When this goes, a program still running is killed and reaped, if it ends within a bound (a
// program stuck in a file system that never answers cannot be reaped).
class StartedProgram {
public:
    explicit StartedProgram(const std::vector<std::string>& arguments);
    ~StartedProgram();
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    // Its exit code once it ended (-1 when it did not exit by itself); none when the timeout passed
    // first.
    std::optional<int> waitForEnd(std::chrono::milliseconds timeout);
    // Whether it is blocked in the system call of this number, as /proc shows it.
    bool isInSystemCall(long number) const;
    void kill(int signal);

private:
    pid_t pid_ = -1;
    std::optional<int> exitCode_;
};

} // namespace extension_test
