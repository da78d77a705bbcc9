#pragma once

#include <optional>
#include <string>
#include <vector>

namespace platform::appkit {

// Starts a program found on PATH with an argument vector (never a shell), writes `input` to its
// standard input when given, and waits for it. False when it cannot be started or fails.
bool runProgram(const std::vector<std::string>& arguments,
                const std::optional<std::string>& input = std::nullopt);

// True when a program of that name is on PATH.
bool hasProgram(const std::string& name);

} // namespace platform::appkit
