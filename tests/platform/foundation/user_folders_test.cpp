#include "platform/foundation/user_folders.h"
#include "tests/platform/scoped_environment.h"

#include <gtest/gtest.h>

namespace {

using namespace platform::foundation;

TEST(UserFolders, VariablesCountOnlyAsAbsolutePathsAndHomeGivesTheDefaults) {
    struct Case {
        const char* name;
        const char* home;
        const char* variable; // for all three variables
        std::optional<std::string> data, config, runtime;
    };
    const Case cases[] = {
        {"variables set", "/home/a", "/x", "/x", "/x", "/x"},
        {"relative variables", "/home/a", "x/y", "/home/a/.local/share", "/home/a/.config", std::nullopt},
        {"empty variables", "/home/a", "", "/home/a/.local/share", "/home/a/.config", std::nullopt},
        {"no variables", "/home/a", nullptr, "/home/a/.local/share", "/home/a/.config", std::nullopt},
        {"no home", nullptr, nullptr, std::nullopt, std::nullopt, std::nullopt},
        {"relative home", "home", nullptr, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnvironment environment;
        c.home ? environment.set("HOME", c.home) : environment.unset("HOME");
        for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_RUNTIME_DIR"}) {
            c.variable ? environment.set(name, c.variable) : environment.unset(name);
        }
        EXPECT_EQ(xdgDataHome(), c.data);
        EXPECT_EQ(xdgConfigHome(), c.config);
        EXPECT_EQ(xdgRuntimeDirectory(), c.runtime);
    }
}

} // namespace
