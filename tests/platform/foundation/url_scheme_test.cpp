#include "platform/foundation/url_scheme.h"

#include <gtest/gtest.h>

namespace {

TEST(UrlScheme, ReadsTheSchemeOfAbsoluteUrlsOnly) {
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"ormvale-drive:/oauth/callback?code=1", "ormvale-drive"},
        {"ORMVALE-Drive:/x", "ormvale-drive"},
        {"https://a.example/b:c", "https"},
        {"web+app.v2:thing", "web+app.v2"},
        {"/relative/path:with-colon", std::nullopt},
        {"relative?x=a:b", std::nullopt},
        {"-option:x", std::nullopt},
        {"2fa:x", std::nullopt},
        {":empty", std::nullopt},
        {"no colon", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [text, scheme] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(platform::foundation::urlScheme(text), scheme);
    }
}

} // namespace
