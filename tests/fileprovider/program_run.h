#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace extension_test {

struct ProgramRun {
    // -1 when it did not exit by itself.
    int exitCode = -1;
    // Standard output and error together.
    std::string output;
};

// Runs a program found on PATH to its end, in the working folder when one is given, with standard
// input from /dev/null.
ProgramRun runProgram(const std::vector<std::string>& arguments,
                      const std::optional<std::filesystem::path>& workingFolder = std::nullopt);

// The same with its standard output and error going into the file (/dev/null to drop them), which is
// never read back; answers the exit code, -1 when it did not exit by itself.
int runProgramWritingTo(const std::vector<std::string>& arguments, const std::filesystem::path& output,
                        const std::optional<std::filesystem::path>& workingFolder = std::nullopt);

} // namespace extension_test
