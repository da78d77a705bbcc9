#include "drivekit/update_state.h"
#include "parsed_url.h"

#include <gtest/gtest.h>

using drivekit::DiscoveryDocument;
using drivekit::UpdateState;
using platform::foundation::Url;

namespace {

DiscoveryDocument document(std::optional<std::string> minimum, std::optional<std::string> latestLinux,
                           std::optional<DiscoveryDocument::Downloads> downloads) {
    std::optional<std::map<std::string, std::string>> latest;
    if (latestLinux) {
        latest =
            std::map<std::string, std::string>{{"linux", *latestLinux}, {"mac", "99.0"}, {"windows", "99.0"}};
    }
    return DiscoveryDocument{true,
                             std::nullopt,
                             parsedUrl("https://erp.example.com/api/"),
                             parsedUrl("https://erp.example.com/authorize"),
                             parsedUrl("https://erp.example.com/token"),
                             "desktop",
                             "drive",
                             {},
                             minimum,
                             downloads,
                             latest};
}

} // namespace

TEST(UpdateState, FromTheMinimumAndTheLatestLinuxVersion) {
    auto linux = parsedUrl("https://dl.example.com/linux.tar.gz");
    auto mac = parsedUrl("https://dl.example.com/mac.dmg");
    auto windows = parsedUrl("https://dl.example.com/win.exe");
    DiscoveryDocument::Downloads all{windows, mac, linux};
    DiscoveryDocument::Downloads othersOnly{windows, mac, std::nullopt};
    auto macOnly = [](std::string version) {
        return std::map<std::string, std::string>{{"mac", std::move(version)}, {"windows", "99.0"}};
    };
    auto withLatest = [](DiscoveryDocument document, std::map<std::string, std::string> latest) {
        document.latestAppVersions = std::move(latest);
        return document;
    };
    struct Case {
        const char* name;
        const char* own;
        DiscoveryDocument discovery;
        UpdateState expected;
    } cases[] = {
        {"nothing known", "1.0.0", document(std::nullopt, std::nullopt, all), UpdateState::current()},
        {"below the minimum", "1.0.0", document("1.1", "2.0", all), UpdateState::required(linux)},
        {"at the minimum, below latest", "1.1.0", document("1.1", "2.0", all),
         UpdateState::available("2.0", linux)},
        {"fourth latest number ignored", "1.0", document(std::nullopt, "1.0.0.1-x", std::nullopt),
         UpdateState::current()},
        {"latest text unchanged", "1.0", document(std::nullopt, "01.2", all),
         UpdateState::available("01.2", linux)},
        {"at latest", "2.0.0", document("1.1", "2.0", all), UpdateState::current()},
        {"no linux download", "1.0", document("1.1", std::nullopt, othersOnly),
         UpdateState::required(std::nullopt)},
        {"no downloads", "1.0", document(std::nullopt, "1.1", std::nullopt),
         UpdateState::available("1.1", std::nullopt)},
        {"unreadable minimum", "1.0", document("1.x", "1.5", all), UpdateState::available("1.5", linux)},
        {"unreadable own version", "dev", document("9.0", "9.0", all), UpdateState::current()},
        {"other platforms' versions ignored", "1.0",
         withLatest(document(std::nullopt, std::nullopt, all), macOnly("2.0")), UpdateState::current()},
        {"another platform's download never offered", "1.0",
         withLatest(document(std::nullopt, std::nullopt, othersOnly), {{"linux", "2.0"}, {"mac", "2.0"}}),
         UpdateState::available("2.0", std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateState::of(c.own, c.discovery), c.expected);
    }
}

TEST(UpdateState, EqualityNeedsSameCaseAndPayload) {
    auto mac = parsedUrl("https://dl.example.com/mac.dmg");
    EXPECT_EQ(UpdateState::available("2.0", mac), UpdateState::available("2.0", mac));
    EXPECT_NE(UpdateState::available("2.0", mac), UpdateState::available("2.0", std::nullopt));
    EXPECT_NE(UpdateState::available("2.0", mac), UpdateState::available("2.0.0", mac));
    EXPECT_NE(UpdateState::required(mac), UpdateState::available("2.0", mac));
    EXPECT_NE(UpdateState::required(std::nullopt), UpdateState::current());
    ASSERT_NE(UpdateState::required(mac).ifRequired(), nullptr);
    EXPECT_EQ(UpdateState::required(mac).ifRequired()->download, mac);
    EXPECT_TRUE(UpdateState::current().isCurrent());
}
