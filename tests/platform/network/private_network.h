#pragma once

#include <optional>
#include <string>

// Why this process could not enter a network namespace of its own; none when it runs in one.
extern std::optional<std::string> privateNetworkRefusal;
