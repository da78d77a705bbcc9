#pragma once

#include <filesystem>
#include <optional>

// The user's XDG base folders. A variable counts only when it holds an absolute path (the XDG rule);
// otherwise the default under $HOME applies, and none is answered when $HOME is no absolute path either.
namespace platform::foundation {

// $XDG_DATA_HOME, else ~/.local/share.
std::optional<std::filesystem::path> xdgDataHome();

// $XDG_CONFIG_HOME, else ~/.config.
std::optional<std::filesystem::path> xdgConfigHome();

// $XDG_RUNTIME_DIR; it has no default.
std::optional<std::filesystem::path> xdgRuntimeDirectory();

} // namespace platform::foundation
