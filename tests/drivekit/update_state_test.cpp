#include "drivekit/update_state.h"

#include <gtest/gtest.h>

using drivekit::DiscoveryDocument;
using drivekit::UpdateState;
using platform::foundation::Url;

namespace {

Url url(const char* text) {
    return *Url::parse(text);
}

DiscoveryDocument document(std::optional<std::string> minimum, std::optional<std::string> latestMac,
                           std::optional<DiscoveryDocument::Downloads> downloads) {
    std::optional<std::map<std::string, std::string>> latest;
    if (latestMac) {
        latest = std::map<std::string, std::string>{{"mac", *latestMac}, {"windows", "99.0"}};
    }
    return DiscoveryDocument{true,
                             std::nullopt,
                             url("https://erp.example.com/api/"),
                             url("https://erp.example.com/authorize"),
                             url("https://erp.example.com/token"),
                             "desktop",
                             "drive",
                             {},
                             minimum,
                             downloads,
                             latest};
}

} // namespace

TEST(UpdateState, FromTheMinimumAndTheLatestMacVersion) {
    auto mac = url("https://dl.example.com/mac.dmg");
    DiscoveryDocument::Downloads both{url("https://dl.example.com/win.exe"), mac};
    DiscoveryDocument::Downloads windowsOnly{url("https://dl.example.com/win.exe"), std::nullopt};
    struct Case {
        const char* name;
        const char* own;
        DiscoveryDocument discovery;
        UpdateState expected;
    } cases[] = {
        {"nothing known", "1.0.0", document(std::nullopt, std::nullopt, both), UpdateState::current()},
        {"below the minimum", "1.0.0", document("1.1", "2.0", both), UpdateState::required(mac)},
        {"at the minimum, below latest", "1.1.0", document("1.1", "2.0", both),
         UpdateState::available("2.0", mac)},
        {"fourth latest number ignored", "1.0", document(std::nullopt, "1.0.0.1-x", std::nullopt),
         UpdateState::current()},
        {"latest text unchanged", "1.0", document(std::nullopt, "01.2", both),
         UpdateState::available("01.2", mac)},
        {"at latest", "2.0.0", document("1.1", "2.0", both), UpdateState::current()},
        {"no mac download", "1.0", document("1.1", std::nullopt, windowsOnly),
         UpdateState::required(std::nullopt)},
        {"no downloads", "1.0", document(std::nullopt, "1.1", std::nullopt),
         UpdateState::available("1.1", std::nullopt)},
        {"unreadable minimum", "1.0", document("1.x", "1.5", both), UpdateState::available("1.5", mac)},
        {"unreadable own version", "dev", document("9.0", "9.0", both), UpdateState::current()},
        {"windows version ignored", "1.0", document(std::nullopt, std::nullopt, both),
         UpdateState::current()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateState::of(c.own, c.discovery), c.expected);
    }
}

TEST(UpdateState, EqualityNeedsSameCaseAndPayload) {
    auto mac = url("https://dl.example.com/mac.dmg");
    EXPECT_EQ(UpdateState::available("2.0", mac), UpdateState::available("2.0", mac));
    EXPECT_NE(UpdateState::available("2.0", mac), UpdateState::available("2.0", std::nullopt));
    EXPECT_NE(UpdateState::available("2.0", mac), UpdateState::available("2.0.0", mac));
    EXPECT_NE(UpdateState::required(mac), UpdateState::available("2.0", mac));
    EXPECT_NE(UpdateState::required(std::nullopt), UpdateState::current());
    ASSERT_NE(UpdateState::required(mac).ifRequired(), nullptr);
    EXPECT_EQ(UpdateState::required(mac).ifRequired()->download, mac);
    EXPECT_TRUE(UpdateState::current().isCurrent());
}
