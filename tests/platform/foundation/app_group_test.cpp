#include "platform/foundation/app_group.h"
#include "platform/foundation/files.h"
#include "tests/platform/permission_bits.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

namespace fs = std::filesystem;
using platform::foundation::AppGroup;
namespace files = platform::foundation::files;

// Points XDG_DATA_HOME and HOME into a fresh folder while it lives.
class TemporaryHome {
public:
    TemporaryHome() : root_(files::makeTemporaryDirectory("app-group-test")) {
        save("XDG_DATA_HOME");
        save("HOME");
        ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
    }
    ~TemporaryHome() {
        for (const auto& [name, value] : saved_) {
            value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
        }
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }
    const fs::path& root() const { return root_; }

private:
    void save(const std::string& name) {
        const char* value = std::getenv(name.c_str());
        saved_.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
    }
    fs::path root_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST(AppGroup, TheContainerIsAPrivateFolderUnderTheDataHome) {
    TemporaryHome home;
    auto container = AppGroup::containerDirectory("group.com.ormvale.drive");
    ASSERT_TRUE(container);
    EXPECT_EQ(*container, home.root() / "data" / "ormvale-drive" / "group" / "group.com.ormvale.drive");
    EXPECT_TRUE(fs::is_directory(*container));
    EXPECT_EQ(permissionBitsOf(*container), 0700u);
    EXPECT_EQ(AppGroup::containerDirectory("group.com.ormvale.drive"), container);
}

TEST(AppGroup, FallsBackToTheHomesDataFolderForARelativeDataHome) {
    TemporaryHome home;
    ::setenv("XDG_DATA_HOME", "relative/data", 1);
    EXPECT_EQ(AppGroup::containerDirectory("g"),
              home.root() / "home" / ".local" / "share" / "ormvale-drive" / "group" / "g");
}

TEST(AppGroup, NoContainerForANameThatIsNotOneFolderOrAFolderThatCannotBe) {
    TemporaryHome home;
    const std::string names[] = {"", ".", "..", "a/b", "../escape", std::string("a\0b", 3)};
    for (const auto& name : names) {
        SCOPED_TRACE(name);
        EXPECT_EQ(AppGroup::containerDirectory(name), std::nullopt);
    }
    auto groups = home.root() / "data" / "ormvale-drive" / "group";
    files::createDirectories(groups);
    files::atomicWrite(groups / "taken", "a file");
    EXPECT_EQ(AppGroup::containerDirectory("taken"), std::nullopt);
    EXPECT_FALSE(fs::exists(home.root() / "data" / "escape"));
}

} // namespace
