#include "platform/foundation/app_group.h"
#include "platform/foundation/user_defaults.h"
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
        auto folderOf = [](auto find) -> std::optional<std::string> {
            try {
                return find().string();
            } catch (const XdgFolderError&) {
                return std::nullopt;
            }
        };
        EXPECT_EQ(folderOf(xdgDataHome), c.data);
        EXPECT_EQ(folderOf(xdgConfigHome), c.config);
        EXPECT_EQ(xdgRuntimeDirectory(), c.runtime);
        EXPECT_EQ(folderOf(applicationDataFolder),
                  c.data ? std::optional(*c.data + "/ormvale-drive") : std::nullopt);
    }
}

// Without a home every user of the data folder fails the one way, or answers none where that is its way
// of saying so.
TEST(UserFolders, WithoutAHomeTheUsersOfTheDataFolderHaveNone) {
    ScopedEnvironment environment;
    environment.unset("HOME");
    environment.unset("XDG_DATA_HOME");
    environment.set("XDG_CONFIG_HOME", "relative");
    EXPECT_THROW(applicationDataFolder(), XdgFolderError);
    EXPECT_EQ(AppGroup::containerDirectory("group"), std::nullopt);
    EXPECT_EQ(UserDefaults::standardFile(), std::nullopt);
}

} // namespace
