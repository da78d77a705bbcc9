#include "platform/foundation/files.h"
#include "platform/foundation/user_folders.h"
#include "platform/security/keychain.h"
#include "platform/security/keychain_error.h"
#include "tests/platform/permission_bits.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using platform::security::Accessibility;
using platform::security::GenericPasswordItem;
using platform::security::GenericPasswordQuery;
using platform::security::KeychainError;
using platform::security::KeychainStatus;
namespace fs = std::filesystem;

class Keychain : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = platform::security::Keychain(
            platform::foundation::files::makeTemporaryDirectory("keychain") / "store");
    }
    void TearDown() override { fs::remove_all(keychain.folder().parent_path()); }

    KeychainStatus failure(auto operation) {
        try {
            operation();
        } catch (const KeychainError& error) {
            return error.status();
        }
        ADD_FAILURE() << "no keychain error";
        return KeychainStatus::param;
    }

    std::vector<fs::path> itemFiles() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(keychain.folder())) {
            if (entry.path().extension() == ".item") {
                out.push_back(entry.path());
            }
        }
        return out;
    }

    platform::security::Keychain keychain{fs::path()};
    const GenericPasswordQuery plain{"app.test", "https://a.example/", std::nullopt};
};

TEST_F(Keychain, AddedItemReadsBackWithItsAttributes) {
    std::string secret("tok\0en\xff", 7);
    GenericPasswordQuery grouped{"app.test", "https://a.example/", "group.one"};
    keychain.add(grouped, secret, Accessibility::afterFirstUnlockThisDeviceOnly);

    auto item = keychain.copyMatching(grouped);
    EXPECT_EQ(item, (GenericPasswordItem{"app.test", "https://a.example/", "group.one",
                                         Accessibility::afterFirstUnlockThisDeviceOnly, secret}));
    EXPECT_EQ(platform::security::Keychain(keychain.folder()).copyMatching(grouped).data, secret);
}

TEST_F(Keychain, StatusCodesOfMissingAndDuplicateItems) {
    EXPECT_EQ(failure([&] { keychain.copyMatching(plain); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(failure([&] { keychain.update(plain, "x"); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(failure([&] { keychain.remove(plain); }), KeychainStatus::itemNotFound);

    keychain.add(plain, "first", Accessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(failure([&] { keychain.add(plain, "second", Accessibility::afterFirstUnlockThisDeviceOnly); }),
              KeychainStatus::duplicateItem);
    EXPECT_EQ(keychain.copyMatching(plain).data, "first");
    EXPECT_EQ(static_cast<int>(KeychainStatus::itemNotFound), -25300);
    EXPECT_EQ(static_cast<int>(KeychainStatus::duplicateItem), -25299);
}

TEST_F(Keychain, UpdateChangesOnlyTheData) {
    keychain.add(plain, "old", Accessibility::afterFirstUnlockThisDeviceOnly);
    keychain.update(plain, "new");
    auto item = keychain.copyMatching(plain);
    EXPECT_EQ(item.data, "new");
    EXPECT_EQ(item.accessibility, Accessibility::afterFirstUnlockThisDeviceOnly);
}

TEST_F(Keychain, AccessGroupsSelectItems) {
    GenericPasswordQuery groupOne{plain.service, plain.account, "group.one"};
    GenericPasswordQuery groupTwo{plain.service, plain.account, "group.two"};
    keychain.add(groupOne, "one", Accessibility::afterFirstUnlockThisDeviceOnly);

    EXPECT_EQ(keychain.copyMatching(plain).data, "one");
    EXPECT_EQ(failure([&] { keychain.copyMatching(groupTwo); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(failure([&] { keychain.update(groupTwo, "x"); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(failure([&] { keychain.remove(groupTwo); }), KeychainStatus::itemNotFound);

    keychain.add(groupTwo, "two", Accessibility::afterFirstUnlockThisDeviceOnly);
    keychain.update(groupTwo, "two, changed");
    EXPECT_EQ(keychain.copyMatching(groupOne).data, "one");
    EXPECT_EQ(keychain.copyMatching(groupTwo).data, "two, changed");

    keychain.remove(plain);
    EXPECT_EQ(failure([&] { keychain.copyMatching(groupOne); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(failure([&] { keychain.copyMatching(groupTwo); }), KeychainStatus::itemNotFound);
}

TEST_F(Keychain, ItemsAreKeyedByServiceAndAccount) {
    GenericPasswordQuery queries[] = {
        {"app.test", "https://a.example/", std::nullopt},
        {"app.test", "https://a.example:8443/", std::nullopt},
        {"app.other", "https://a.example/", std::nullopt},
    };
    for (const auto& query : queries) {
        keychain.add(query, query.service + query.account, Accessibility::afterFirstUnlockThisDeviceOnly);
    }
    keychain.remove(queries[1]);
    EXPECT_EQ(keychain.copyMatching(queries[0]).data, "app.testhttps://a.example/");
    EXPECT_EQ(failure([&] { keychain.copyMatching(queries[1]); }), KeychainStatus::itemNotFound);
    EXPECT_EQ(keychain.copyMatching(queries[2]).data, "app.otherhttps://a.example/");
}

TEST_F(Keychain, FolderAndFilesArePrivate) {
    keychain.add(plain, "secret", Accessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(permissionBitsOf(keychain.folder()), 0700u);
    auto files = itemFiles();
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(permissionBitsOf(files[0]), 0600u);
    EXPECT_EQ(files[0].filename().string().find("example"), std::string::npos);
    keychain.remove(plain);
    EXPECT_TRUE(itemFiles().empty());
}

TEST_F(Keychain, DamagedFileHoldsNoItemUntilTheNextWrite) {
    keychain.add(plain, "secret", Accessibility::afterFirstUnlockThisDeviceOnly);
    const char* damages[] = {
        "", "{", "[]", R"({"items":[{"service":"app.test"}]})",
        R"({"items":[{"service":"app.test","account":"https://a.example/","data":"*"}]})"};
    for (const char* damage : damages) {
        SCOPED_TRACE(damage);
        platform::foundation::files::atomicWrite(itemFiles().at(0), damage);
        EXPECT_EQ(failure([&] { keychain.copyMatching(plain); }), KeychainStatus::itemNotFound);
        EXPECT_EQ(failure([&] { keychain.update(plain, "x"); }), KeychainStatus::itemNotFound);
        keychain.add(plain, "again", Accessibility::afterFirstUnlockThisDeviceOnly);
        EXPECT_EQ(keychain.copyMatching(plain).data, "again");
    }
}

TEST_F(Keychain, ErrorsNeverQuoteItemsOrAccounts) {
    GenericPasswordQuery query{"app.test", "https://secret-host.example/", "group.one"};
    keychain.add(query, "token-value", Accessibility::afterFirstUnlockThisDeviceOnly);
    try {
        keychain.add(query, "token-value", Accessibility::afterFirstUnlockThisDeviceOnly);
        FAIL();
    } catch (const KeychainError& error) {
        std::string message = error.what();
        EXPECT_EQ(message.find("token-value"), std::string::npos) << message;
        EXPECT_EQ(message.find("secret-host"), std::string::npos) << message;
        EXPECT_NE(message.find("-25299"), std::string::npos) << message;
    }
}

TEST_F(Keychain, ProcessesWritingAtOnceKeepEveryItem) {
    constexpr int perProcess = 40;
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            platform::security::Keychain own(keychain.folder());
            for (int i = 0; i < perProcess; ++i) {
                std::string group = "group." + std::to_string(process) + "." + std::to_string(i);
                own.add({plain.service, plain.account, group}, group,
                        Accessibility::afterFirstUnlockThisDeviceOnly);
            }
            ::_exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    for (int process = 0; process < 2; ++process) {
        for (int i = 0; i < perProcess; ++i) {
            std::string group = "group." + std::to_string(process) + "." + std::to_string(i);
            EXPECT_EQ(keychain.copyMatching({plain.service, plain.account, group}).data, group);
        }
    }
}

TEST_F(Keychain, DefaultFolderFollowsXdgDataHome) {
    const char* saved = std::getenv("XDG_DATA_HOME");
    std::string previous = saved ? saved : "";
    ::setenv("XDG_DATA_HOME", "/tmp/xdg-data", 1);
    EXPECT_EQ(platform::security::Keychain::defaultFolder(),
              fs::path("/tmp/xdg-data/ormvale-drive/keychain"));
    EXPECT_EQ(platform::security::Keychain().folder(), fs::path("/tmp/xdg-data/ormvale-drive/keychain"));
    if (saved) {
        ::setenv("XDG_DATA_HOME", previous.c_str(), 1);
    } else {
        ::unsetenv("XDG_DATA_HOME");
    }
}

TEST_F(Keychain, WithoutAHomeThereIsNoDefaultFolder) {
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name : {"XDG_DATA_HOME", "HOME"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    EXPECT_THROW(platform::security::Keychain::defaultFolder(), platform::foundation::XdgFolderError);
    EXPECT_THROW(platform::security::Keychain(), platform::foundation::XdgFolderError);
    for (const auto& [name, value] : saved) {
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
    }
}
