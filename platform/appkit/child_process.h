#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace platform::appkit {

// Starts a program found on PATH with an argument vector (never a shell), writes `input` to its
// standard input when given, and waits for it. False when it cannot be started or fails.
bool runProgram(const std::vector<std::string>& arguments,
                const std::optional<std::string>& input = std::nullopt);

// Starts a program found on PATH with an argument vector (never a shell) and returns at once, as an
// opener such as xdg-open may run a browser in the foreground until it ends. A thread of its own waits
// for the program and tells `ended` whether it succeeded. False when it cannot be started.
bool startProgram(const std::vector<std::string>& arguments, std::function<void(bool succeeded)> ended = {});

// True when a program of that name is on PATH.
bool hasProgram(const std::string& name);

} // namespace platform::appkit
