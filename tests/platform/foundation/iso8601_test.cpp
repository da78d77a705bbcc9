#include "platform/foundation/iso8601.h"

#include <gtest/gtest.h>

namespace iso8601 = platform::foundation::iso8601;
using platform::foundation::Instant;

TEST(Iso8601, FormatIsUtcWholeSeconds) {
    struct Case {
        std::int64_t nanos;
        const char* text;
    } cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {1714557600'250000000LL, "2024-05-01T10:00:00Z"},
        {-1'000000000LL, "1969-12-31T23:59:59Z"},
        {-500000000LL, "1969-12-31T23:59:59Z"},
        {4102444799'000000000LL, "2099-12-31T23:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(iso8601::format(Instant(std::chrono::nanoseconds(c.nanos))), c.text);
    }
}

TEST(Iso8601, PlainAndFractionalFormsAreSeparate) {
    EXPECT_TRUE(iso8601::parse("2024-05-01T10:00:00Z"));
    EXPECT_FALSE(iso8601::parse("2024-05-01T10:00:00.5Z"));
    EXPECT_TRUE(iso8601::parseFractional("2024-05-01T10:00:00.5Z"));
    EXPECT_FALSE(iso8601::parseFractional("2024-05-01T10:00:00Z"));
    EXPECT_EQ(*iso8601::parseFractional("2024-05-01T10:00:00.5Z") - *iso8601::parse("2024-05-01T10:00:00Z"),
              std::chrono::milliseconds(500));
}
