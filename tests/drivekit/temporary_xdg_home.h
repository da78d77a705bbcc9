#pragma once

#include "platform/foundation/files.h"

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

// Points XDG_DATA_HOME and XDG_CONFIG_HOME at a fresh private folder while it lives, so that a test
// never touches the real home.
class TemporaryXdgHome {
public:
    TemporaryXdgHome()
        : root_(platform::foundation::files::makeTemporaryDirectory("xdg-home")),
          savedData_(get("XDG_DATA_HOME")), savedConfig_(get("XDG_CONFIG_HOME")) {
        ::setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
    }
    ~TemporaryXdgHome() {
        restore("XDG_DATA_HOME", savedData_);
        restore("XDG_CONFIG_HOME", savedConfig_);
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    TemporaryXdgHome(const TemporaryXdgHome&) = delete;
    TemporaryXdgHome& operator=(const TemporaryXdgHome&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }

private:
    static std::optional<std::string> get(const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    }
    static void restore(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }

    std::filesystem::path root_;
    std::optional<std::string> savedData_;
    std::optional<std::string> savedConfig_;
};
