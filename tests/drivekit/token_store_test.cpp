#include "drivekit/keychain_token_store.h"
#include "drivekit/memory_token_store.h"
#include "parsed_url.h"
#include "platform/security/keychain.h"
#include "temporary_xdg_home.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

using drivekit::TokenSet;
using platform::foundation::Instant;
using platform::foundation::Url;
using namespace std::chrono_literals;

namespace {

TokenSet tokens(const char* name) {
    return TokenSet{std::string("access-") + name, std::string("refresh-") + name,
                    Instant(platform::foundation::referenceDateOffset) + 736300800s};
}

struct StoreKind {
    const char* name;
    std::function<std::unique_ptr<drivekit::TokenStore>()> make;
};

const StoreKind storeKinds[] = {
    {"Keychain", [] { return std::make_unique<drivekit::KeychainTokenStore>(); }},
    {"KeychainWithGroup", [] { return std::make_unique<drivekit::KeychainTokenStore>("group.test"); }},
    {"Memory", [] { return std::make_unique<drivekit::MemoryTokenStore>(); }},
};

} // namespace

// The contract every store keeps, run against each of them.
class TokenStore : public ::testing::TestWithParam<StoreKind> {
protected:
    TemporaryXdgHome home;
    std::unique_ptr<drivekit::TokenStore> store = GetParam().make();
};

TEST_P(TokenStore, SavesLoadsReplacesAndRemoves) {
    auto system = parsedUrl("https://a.example/");
    EXPECT_EQ(store->load(system), std::nullopt);
    store->save(system, tokens("one"));
    EXPECT_EQ(store->load(system), tokens("one"));
    store->save(system, tokens("two"));
    EXPECT_EQ(store->load(system), tokens("two"));
    store->remove(system);
    EXPECT_EQ(store->load(system), std::nullopt);
    store->remove(system);
    EXPECT_EQ(store->load(system), std::nullopt);
}

TEST_P(TokenStore, KeysAreTheWholeSystemUrl) {
    const char* systems[] = {"https://a.example/", "https://a.example:8443/", "http://a.example/",
                             "https://b.example/"};
    for (const char* system : systems) {
        store->save(parsedUrl(system), tokens(system));
    }
    store->remove(parsedUrl("https://a.example:8443/"));
    for (const char* system : systems) {
        SCOPED_TRACE(system);
        auto expected =
            std::string(system) == "https://a.example:8443/" ? std::nullopt : std::optional(tokens(system));
        EXPECT_EQ(store->load(parsedUrl(system)), expected);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryStore, TokenStore, ::testing::ValuesIn(storeKinds),
                         [](const auto& info) { return std::string(info.param.name); });

class KeychainTokenStore : public ::testing::Test {
protected:
    platform::security::GenericPasswordItem item(const Url& system, std::optional<std::string> group) {
        return platform::security::Keychain().copyMatching(
            {drivekit::KeychainTokenStore::service, system.absoluteString(), group});
    }

    TemporaryXdgHome home;
    const Url system = parsedUrl("https://a.example/");
};

TEST_F(KeychainTokenStore, OneItemPerSystemUnderTheApplicationsService) {
    drivekit::KeychainTokenStore store("group.test");
    store.save(system, tokens("one"));
    auto stored = item(system, "group.test");
    EXPECT_EQ(stored.service, drivekit::KeychainTokenStore::service);
    EXPECT_EQ(stored.account, "https://a.example/");
    EXPECT_EQ(stored.accessibility, platform::security::Accessibility::afterFirstUnlockThisDeviceOnly);
    EXPECT_EQ(TokenSet::decode(stored.data), tokens("one"));
}

TEST_F(KeychainTokenStore, TheOtherProgramReadsWhatOneSaved) {
    drivekit::KeychainTokenStore("group.test").save(system, tokens("one"));
    EXPECT_EQ(drivekit::KeychainTokenStore("group.test").load(system), tokens("one"));
}

TEST_F(KeychainTokenStore, AccessGroupIsPartOfEveryQuery) {
    drivekit::KeychainTokenStore grouped("group.one");
    drivekit::KeychainTokenStore otherGroup("group.two");
    grouped.save(system, tokens("one"));

    EXPECT_EQ(otherGroup.load(system), std::nullopt);
    otherGroup.remove(system);
    EXPECT_EQ(grouped.load(system), tokens("one"));

    otherGroup.save(system, tokens("two"));
    EXPECT_EQ(grouped.load(system), tokens("one"));
    EXPECT_EQ(otherGroup.load(system), tokens("two"));
    EXPECT_EQ(item(system, "group.two").accessGroup, "group.two");
}

TEST_F(KeychainTokenStore, StoreWithoutGroupAddsAnItemOfNoGroup) {
    drivekit::KeychainTokenStore store;
    store.save(system, tokens("one"));
    EXPECT_EQ(item(system, std::nullopt).accessGroup, std::nullopt);
    EXPECT_EQ(drivekit::KeychainTokenStore("group.one").load(system), std::nullopt);
}

TEST_F(KeychainTokenStore, UnreadableItemLoadsAsNothingAndIsReplacedBySave) {
    drivekit::KeychainTokenStore store;
    const char* damaged[] = {"{}", "", "not json",
                             R"({"accessToken":"a","refreshToken":"r","expiresAt":"x"})"};
    for (const char* data : damaged) {
        SCOPED_TRACE(data);
        store.remove(system);
        platform::security::Keychain().add(
            {drivekit::KeychainTokenStore::service, system.absoluteString(), std::nullopt}, data,
            platform::security::Accessibility::afterFirstUnlockThisDeviceOnly);
        EXPECT_EQ(store.load(system), std::nullopt);
        EXPECT_EQ(item(system, std::nullopt).data, data);
        store.save(system, tokens("fresh"));
        EXPECT_EQ(store.load(system), tokens("fresh"));
    }
}
