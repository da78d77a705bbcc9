#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>

// The user's XDG base folders, found one way by every caller. A variable counts only when it holds an
// absolute path (the XDG rule); otherwise the default under $HOME applies, and XdgFolderError is thrown
// when $HOME is no absolute path either.
namespace platform::foundation {

// Neither the XDG variable nor $HOME names an absolute folder.
class XdgFolderError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// $XDG_DATA_HOME, else ~/.local/share.
std::filesystem::path xdgDataHome();

// $XDG_CONFIG_HOME, else ~/.config.
std::filesystem::path xdgConfigHome();

// $XDG_RUNTIME_DIR; it has no default, so its absence is no error.
std::optional<std::filesystem::path> xdgRuntimeDirectory();

// This application's folder in the data home, named by the build.
std::filesystem::path applicationDataFolder();

// This application's folder in the configuration home, named as in the data home.
std::filesystem::path applicationConfigFolder();

} // namespace platform::foundation
