#include "drivekit/decoding_error.h"
#include "drivekit/token_set.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using drivekit::DecodingError;
using drivekit::TokenSet;
using platform::foundation::Instant;
using namespace std::chrono_literals;

namespace {

const Instant referenceDate{platform::foundation::referenceDateOffset};

} // namespace

TEST(TokenSet, NeedsRefreshFromSixtySecondsBeforeExpiry) {
    TokenSet tokens{"access", "refresh", referenceDate + 24h};
    struct Case {
        std::chrono::nanoseconds beforeExpiry;
        bool expected;
    } cases[] = {
        {61s, false}, {60s + 1ms, false}, {60s, true}, {1s, true}, {0s, true}, {-1s, true}, {-24h, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.beforeExpiry.count());
        EXPECT_EQ(tokens.needsRefresh(tokens.expiresAt - c.beforeExpiry), c.expected);
    }
}

TEST(TokenSet, KeychainFormHoldsSecondsSince2001AsANumber) {
    TokenSet tokens{"a b\"c", "r/1", referenceDate + 736300800s + 250ms};
    auto json = nlohmann::json::parse(tokens.encode());
    EXPECT_EQ(json.size(), 3u);
    EXPECT_EQ(json.at("accessToken"), "a b\"c");
    EXPECT_EQ(json.at("refreshToken"), "r/1");
    ASSERT_TRUE(json.at("expiresAt").is_number());
    EXPECT_DOUBLE_EQ(json.at("expiresAt").get<double>(), 736300800.25);
}

TEST(TokenSet, ReadsBackWhatItWrites) {
    Instant instants[] = {referenceDate, referenceDate + 736300800s, referenceDate - 86400s,
                          referenceDate + 736300800s + 125ms, referenceDate + 736300800s + 333333us};
    for (auto instant : instants) {
        SCOPED_TRACE(instant.time_since_epoch().count());
        TokenSet written{"access", "refresh", instant};
        auto read = TokenSet::decode(written.encode());
        EXPECT_EQ(read.accessToken, written.accessToken);
        EXPECT_EQ(read.refreshToken, written.refreshToken);
        // A double of seconds since 2001 keeps well under a microsecond for this century.
        EXPECT_LE(std::chrono::abs(read.expiresAt - instant), 1us);
    }
    TokenSet whole{"access", "refresh", referenceDate + 736300800s};
    EXPECT_EQ(TokenSet::decode(whole.encode()), whole);
}

TEST(TokenSet, ReadsIntegerAndFractionalSeconds) {
    EXPECT_EQ(TokenSet::decode(R"({"accessToken":"a","refreshToken":"r","expiresAt":10})").expiresAt,
              referenceDate + 10s);
    EXPECT_EQ(
        TokenSet::decode(R"({"accessToken":"a","refreshToken":"r","expiresAt":-1.5,"other":1})").expiresAt,
        referenceDate - 1500ms);
}

TEST(TokenSet, RefusesOtherShapes) {
    struct Case {
        const char* body;
        DecodingError::Kind kind;
    } cases[] = {
        {"", DecodingError::Kind::dataCorrupted},
        {"[]", DecodingError::Kind::typeMismatch},
        {"{}", DecodingError::Kind::keyNotFound},
        {R"({"accessToken":"secret-a","refreshToken":"secret-r"})", DecodingError::Kind::keyNotFound},
        {R"({"accessToken":"secret-a","refreshToken":null,"expiresAt":1})",
         DecodingError::Kind::valueNotFound},
        {R"({"accessToken":"secret-a","refreshToken":"secret-r","expiresAt":"2024-05-01T10:00:00Z"})",
         DecodingError::Kind::typeMismatch},
        {R"({"accessToken":1,"refreshToken":"secret-r","expiresAt":1})", DecodingError::Kind::typeMismatch},
        {R"({"accessToken":"secret-a","refreshToken":"secret-r","expiresAt":1e300})",
         DecodingError::Kind::dataCorrupted},
        {R"({"accessToken":"secret-a","refreshToken":"secret-r","expiresAt":-1.1e10})",
         DecodingError::Kind::dataCorrupted},
        {R"({"accessToken":"secret-a","refreshToken":"secret-r","expiresAt":8.24e9})",
         DecodingError::Kind::dataCorrupted},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        try {
            TokenSet::decode(c.body);
            ADD_FAILURE() << "decoded";
        } catch (const DecodingError& error) {
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
        }
    }
}

TEST(TokenSet, EveryExpiryASignInKeepsLoadsAgain) {
    const Instant now = referenceDate + 736300800s + 250ms;
    struct Case {
        std::int64_t expiresIn;
        Instant expected;
    } cases[] = {
        {3600, now + 3600s},
        {-3600, now - 3600s},
        {7'400'000'000, TokenSet::latestExpiry},
        {std::numeric_limits<std::int64_t>::max(), TokenSet::latestExpiry},
        {-7'400'000'000, TokenSet::earliestExpiry},
        {std::numeric_limits<std::int64_t>::min(), TokenSet::earliestExpiry},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expiresIn);
        TokenSet stored{"access", "refresh", TokenSet::expiryAfter(now, c.expiresIn)};
        EXPECT_EQ(stored.expiresAt, c.expected);
        auto loaded = TokenSet::decode(stored.encode());
        EXPECT_LE(std::chrono::abs(loaded.expiresAt - stored.expiresAt), 1us);
        EXPECT_EQ(loaded.needsRefresh(now), stored.needsRefresh(now));
    }
    EXPECT_TRUE((TokenSet{"a", "r", Instant::min()}.needsRefresh(Instant::max())));
    EXPECT_FALSE((TokenSet{"a", "r", Instant::max()}.needsRefresh(Instant::min())));
}
