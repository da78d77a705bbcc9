/*
 * Checks that a provider's health turns into JSON and back without loss, and that values it cannot
 * read are refused instead of dropped.
 */
#include "drivekit/json.h"
#include "drivekit/provider_health.h"

#include <gtest/gtest.h>

using drivekit::JsonReader;
using drivekit::ProviderHealth;

namespace {

// This is 2024-05-01T10:00:00Z, the time the JSON texts below spell out.
const platform::foundation::Instant someTime{std::chrono::seconds(1714557600)};

// Parsing stands outside the try, so only a DecodingError from the reader or the decoder becomes
// an empty answer.
std::optional<ProviderHealth> decode(const char* text) {
    auto value = drivekit::Json::parse(text);
    try {
        return ProviderHealth::decode(JsonReader(value));
    } catch (const drivekit::DecodingError&) {
        return std::nullopt;
    }
}

} // namespace

TEST(ProviderHealth, WritesOnlyPresentFields) {
    struct Case {
        ProviderHealth health;
        const char* json;
    } cases[] = {
        {ProviderHealth{}, "{}"},
        {ProviderHealth{someTime, std::nullopt, std::nullopt}, R"({"lastOkAt":"2024-05-01T10:00:00Z"})"},
        {ProviderHealth{someTime, ProviderHealth::Problem::signedOut, someTime + std::chrono::seconds(5)},
         R"({"lastOkAt":"2024-05-01T10:00:00Z","problem":"signedOut","problemAt":"2024-05-01T10:00:05Z"})"},
        {ProviderHealth{std::nullopt, ProviderHealth::Problem::unreachable, someTime},
         R"({"problem":"unreachable","problemAt":"2024-05-01T10:00:00Z"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(c.health.encode(), nlohmann::json::parse(c.json));
        EXPECT_EQ(decode(c.json), c.health);
    }
}

TEST(ProviderHealth, Reading) {
    // An explicit null reads the same as a missing field.
    EXPECT_EQ(decode(R"({"lastOkAt":null,"problem":null})"), ProviderHealth{});
    EXPECT_FALSE(decode(R"({"problem":"offline"})"));
    // Problem names match by case: "signedOut" is read, "SignedOut" is not.
    EXPECT_FALSE(decode(R"({"problem":"SignedOut"})"));
    EXPECT_FALSE(decode(R"({"lastOkAt":"yesterday"})"));
    EXPECT_FALSE(decode(R"([])"));
}
