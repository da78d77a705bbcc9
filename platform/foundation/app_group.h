#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace platform::foundation {

// The folder that the programs of one application group share:
// $XDG_DATA_HOME/<application folder>/group/<group id>/, made (0700) on first use.
class AppGroup {
public:
    // None when the group identifier cannot be one folder name, or the folder cannot be had.
    static std::optional<std::filesystem::path> containerDirectory(std::string_view groupIdentifier);
};

} // namespace platform::foundation
