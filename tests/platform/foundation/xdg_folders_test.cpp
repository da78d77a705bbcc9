#include "platform/foundation/app_group.h"
#include "platform/foundation/xdg_folders.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>

namespace {

namespace fs = std::filesystem;
namespace xdg = platform::foundation::xdg;
using platform::foundation::XdgFolderError;
using Values = std::map<std::string, std::optional<std::string>>;

// Sets (or, for none, unsets) environment variables while it lives.
class ScopedEnvironment {
public:
    explicit ScopedEnvironment(const Values& values) {
        for (const auto& [name, value] : values) {
            const char* old = std::getenv(name.c_str());
            saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
            apply(name, value);
        }
    }
    ~ScopedEnvironment() {
        for (const auto& [name, value] : saved_) {
            apply(name, value);
        }
    }

private:
    static void apply(const std::string& name, const std::optional<std::string>& value) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
    Values saved_;
};

TEST(XdgFolders, DataHomeIsAnAbsoluteXdgDataHomeElseInTheHome) {
    struct Case {
        const char* title;
        std::optional<std::string> dataHome;
        std::optional<std::string> home;
        std::optional<fs::path> expected; // none: XdgFolderError
    } cases[] = {
        {"both set", "/x/data", "/x/home", fs::path("/x/data")},
        {"relative data home", "x/data", "/x/home", fs::path("/x/home/.local/share")},
        {"empty data home", "", "/x/home", fs::path("/x/home/.local/share")},
        {"no data home", std::nullopt, "/x/home", fs::path("/x/home/.local/share")},
        {"no data home, no home", std::nullopt, std::nullopt, std::nullopt},
        {"no data home, relative home", std::nullopt, "home", std::nullopt},
        {"no data home, empty home", std::nullopt, "", std::nullopt},
        {"relative data home, no home", "x/data", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.title);
        ScopedEnvironment environment({{"XDG_DATA_HOME", c.dataHome}, {"HOME", c.home}});
        if (c.expected) {
            EXPECT_EQ(xdg::dataHome(), *c.expected);
            EXPECT_EQ(xdg::applicationDataFolder(), *c.expected / "ormvale-drive");
        } else {
            EXPECT_THROW(xdg::dataHome(), XdgFolderError);
            EXPECT_THROW(xdg::applicationDataFolder(), XdgFolderError);
            EXPECT_EQ(platform::foundation::AppGroup::containerDirectory("group"), std::nullopt);
        }
    }
}

} // namespace
