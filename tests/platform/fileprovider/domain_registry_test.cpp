#include "platform/fileprovider/domain_registry.h"
#include "platform/fileprovider/host_locations.h"
#include "platform/fileprovider/path_component.h"
#include "platform/foundation/files.h"
#include "platform/foundation/logger.h"
#include "platform/foundation/user_folders.h"
#include "test_environment.h"

#include <gmock/gmock.h>
#include <nlohmann/json.hpp>

namespace fileprovider_test {
namespace {

using namespace platform::fileprovider;
namespace files = platform::foundation::files;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

class DomainRegistryTest : public ::testing::Test {
protected:
    TemporaryEnvironment environment;
    Domain first{DomainIdentifier{"a.example"}, "A"};
    Domain second{DomainIdentifier{"b.example-8080"}, "B"};
};

TEST_F(DomainRegistryTest, KeepsTheDomainsInTheOrderTheyWereAdded) {
    DomainRegistry::shared().add(first);
    DomainRegistry::shared().add(second);
    DomainRegistry::shared().add(Domain{first.identifier, "A renamed"});

    EXPECT_THAT(DomainRegistry::shared().domains(),
                ElementsAre(Domain{first.identifier, "A renamed"}, second));
    EXPECT_EQ(DomainRegistry::shared().domain(second.identifier), second);
    EXPECT_TRUE(DomainRegistry::shared().remove(first.identifier));
    EXPECT_FALSE(DomainRegistry::shared().remove(first.identifier));
    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(second));
    EXPECT_FALSE(DomainRegistry::shared().domain(first.identifier));
}

TEST_F(DomainRegistryTest, LivesInTheApplicationsDataFolderOnlyForTheUser) {
    DomainRegistry::shared().add(first);
    auto file =
        environment.folder() / "data" / FILEPROVIDER_APPLICATION_FOLDER / "fileprovider" / "domains.json";
    EXPECT_EQ(locations::registryFile(), file);
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(locations::registryLock()), 0600u);
}

TEST_F(DomainRegistryTest, WithoutAHomeTheHostHasNoFolder) {
    ::unsetenv("XDG_DATA_HOME");
    ::unsetenv("HOME");
    EXPECT_THROW(locations::dataFolder(), platform::foundation::XdgFolderError);
    EXPECT_THROW(DomainRegistry::shared(), platform::foundation::XdgFolderError);
}

TEST_F(DomainRegistryTest, DomainsWhoseNamesAreNoPathComponentsAreLeftOut) {
    files::createDirectories(locations::dataFolder());
    nlohmann::json list = nlohmann::json::array();
    const std::pair<const char*, const char*> names[] = {{"..", "A"},  {"a.example", ".."},
                                                         {"", "B"},    {"c.example", "."},
                                                         {"d/e", "D"}, {"b.example-8080", "B"}};
    for (const auto& [identifier, displayName] : names) {
        list.push_back({{"identifier", identifier}, {"displayName", displayName}});
    }
    files::atomicWrite(locations::registryFile(), nlohmann::json{{"domains", list}}.dump());
    platform::foundation::LogCapture log;

    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(second));
    EXPECT_TRUE(log.contains(R"(refused display name "..": it names no folder)"));
}

TEST_F(DomainRegistryTest, ADisplayNameWithASlashIsOneFolder) {
    Domain slashed{DomainIdentifier{"c.example"}, "Ormvale – Nord/Süd"};
    DomainRegistry::shared().add(slashed);
    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(slashed));
    EXPECT_EQ(folderNameOf(slashed.displayName), "Ormvale – Nord\u2215Süd");
    EXPECT_EQ(folderNameOf(std::string("../x\0y", 6)), "..\u2215xy");
    EXPECT_FALSE(isValidPathComponent(folderNameOf("..")));
}

// A name of 310 bytes is kept whole for the menu; its folder is cut to one that the file system takes.
TEST_F(DomainRegistryTest, ALongDisplayNameGetsAShortenedFolderOfItsOwn) {
    std::string prefix;
    for (int i = 0; i < 150; ++i) {
        prefix += "Ä";
    }
    Domain east{DomainIdentifier{"long-1.example"}, prefix + "Nord/Ost"};
    Domain south{DomainIdentifier{"long-2.example"}, prefix + "Nord/Süd"};
    DomainRegistry::shared().add(east);
    DomainRegistry::shared().add(south);
    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(east, south));

    auto folder = folderNameOf(east.displayName);
    EXPECT_LE(folder.size(), 255u);
    EXPECT_TRUE(isValidUtf8(folder));
    EXPECT_TRUE(isValidPathComponent(folder));
    EXPECT_TRUE(folder.starts_with(prefix.substr(0, 200)));
    EXPECT_NE(folder.find("\u2026 "), std::string::npos);
    EXPECT_EQ(folderNameOf(east.displayName), folder) << "the same name gives the same folder";
    EXPECT_NE(folderNameOf(south.displayName), folder);

    auto parent = files::makeTemporaryDirectory("long-names");
    EXPECT_TRUE(std::filesystem::create_directory(parent / folder));
    EXPECT_TRUE(std::filesystem::create_directory(parent / folderNameOf(south.displayName)));
    std::filesystem::remove_all(parent);

    std::string exactly255(255, 'n');
    EXPECT_EQ(folderNameOf(exactly255), exactly255);
}

TEST_F(DomainRegistryTest, AnUndecodableFileReadsAsNoDomains) {
    DomainRegistry::shared().add(first);
    files::atomicWrite(locations::registryFile(), "{\"domains\": [{\"identifier\": 7}]}");
    platform::foundation::LogCapture log;

    EXPECT_THAT(DomainRegistry::shared().domains(), IsEmpty());
    ASSERT_EQ(log.messages().size(), 1u);
    EXPECT_TRUE(log.messages()[0].starts_with("domain registry unreadable"));
    DomainRegistry::shared().add(second);
    EXPECT_THAT(DomainRegistry::shared().domains(), ElementsAre(second));
}

} // namespace
} // namespace fileprovider_test
