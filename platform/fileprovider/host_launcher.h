#pragma once

#include <filesystem>
#include <optional>

// Starting the host program for a domain manager that found none running.
namespace platform::fileprovider::host_launcher {

inline constexpr const char* programName = "fileprovider-host";

// The host program beside the calling program, else the first one on PATH; none when neither has it.
std::optional<std::filesystem::path> findProgram();

// Starts the program with no arguments, detached from the caller: its own session, standard input from
// /dev/null, no descriptor of the caller but standard output and error, and no child left for the
// caller to wait for. True when it was started.
bool launch(const std::filesystem::path& program);

} // namespace platform::fileprovider::host_launcher
