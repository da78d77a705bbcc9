#pragma once

#include <filesystem>
#include <optional>

// The File Provider host serves the connected systems' domains in a process of its own; the application
// starts it when none runs, as the system starts the extension on the Mac.
namespace app::fileProviderHost {

inline constexpr const char* programName = "fileprovider-host";

// True while a host holds the host lock of this user.
bool isRunning();

// The host program beside `program`; none when it is not there.
std::optional<std::filesystem::path> besideProgram(const std::filesystem::path& program);

// Starts the host beside `program` when no host runs; false when it was not started (one runs, it is
// not there, or it cannot be started).
bool startUnlessRunning(const std::filesystem::path& program);

} // namespace app::fileProviderHost
