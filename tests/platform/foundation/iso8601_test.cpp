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

TEST(Iso8601, TimesOutsideTheRangeOfAnInstantNeverWrap) {
    struct Case {
        const char* text;
        bool fits;
    } cases[] = {
        {"9999-12-31T23:59:59Z", false},
        {"0001-01-01T00:00:00Z", false},
        {"0000-01-01T00:00:00Z", false},
        {"0000-01-01T00:00:00+23:59", false},
        {"1677-09-21T00:12:43Z", false},
        {"1677-09-21T00:12:44Z", true},
        {"1677-09-21T00:12:43.145224192Z", true},
        {"1677-09-21T00:12:43.145224191Z", false},
        {"2262-04-11T23:47:16Z", true},
        {"2262-04-11T23:47:16.854775807Z", true},
        {"2262-04-11T23:47:16.854775808Z", false},
        {"2262-04-11T23:47:17Z", false},
        {"2262-04-11T23:47:16-00:01", false},
        {"2262-04-12T00:47:16+01:00", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = iso8601::parse(c.text);
        if (!read) {
            read = iso8601::parseFractional(c.text);
        }
        EXPECT_EQ(read.has_value(), c.fits);
        if (read) {
            auto written = iso8601::format(*read);
            EXPECT_EQ(written.substr(0, 4), std::string_view(c.text).substr(0, 4)) << written;
            EXPECT_TRUE(iso8601::parse(written)) << written;
        }
    }
}
