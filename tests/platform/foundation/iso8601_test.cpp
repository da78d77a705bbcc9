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

TEST(Iso8601, EveryTimeOfTheFourDigitYearsReadsExactlyAndWritesBack) {
    struct Case {
        const char* text;
        std::int64_t seconds;
        std::int64_t nanoseconds;
        const char* written;
    } cases[] = {
        {"0001-01-01T00:00:00Z", -62135596800, 0, "0001-01-01T00:00:00Z"},
        {"0000-01-01T00:00:00Z", -62167219200, 0, "0000-01-01T00:00:00Z"},
        {"0001-01-01T00:30:00+01:00", -62135598600, 0, "0000-12-31T23:30:00Z"},
        {"1677-09-21T00:12:43Z", -9223372037, 0, "1677-09-21T00:12:43Z"},
        {"1677-09-21T00:12:43.145224191Z", -9223372037, 145224191, "1677-09-21T00:12:43Z"},
        {"1969-12-31T23:59:59.5Z", -1, 500000000, "1969-12-31T23:59:59Z"},
        {"2262-04-11T23:47:16.854775807Z", 9223372036, 854775807, "2262-04-11T23:47:16Z"},
        {"2262-04-11T23:47:16.854775808Z", 9223372036, 854775808, "2262-04-11T23:47:16Z"},
        {"2262-04-11T23:47:17Z", 9223372037, 0, "2262-04-11T23:47:17Z"},
        {"2262-04-11T23:47:16-00:01", 9223372096, 0, "2262-04-11T23:48:16Z"},
        {"9999-12-31T23:59:59Z", 253402300799, 0, "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59.999Z", 253402300799, 999000000, "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59.9999999999Z", 253402300799, 999999999, "9999-12-31T23:59:59Z"},
        {"9999-12-31T22:59:59-01:00", 253402300799, 0, "9999-12-31T23:59:59Z"},
        {"9999-12-31T23:59:59+14:00", 253402250399, 0, "9999-12-31T09:59:59Z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto read = iso8601::parse(c.text);
        if (!read) {
            read = iso8601::parseFractional(c.text);
        }
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, Instant(std::chrono::seconds(c.seconds)) + std::chrono::nanoseconds(c.nanoseconds));
        auto written = iso8601::format(*read);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(iso8601::parse(written), std::chrono::floor<std::chrono::seconds>(*read));
    }
}

TEST(Iso8601, TimesThatAnOffsetTakesPastTheFourDigitYearsAreRefused) {
    for (const char* text :
         {"0000-01-01T00:00:00+00:01", "0000-01-01T00:59:59.999+01:00", "9999-12-31T23:59:59-00:01",
          "9999-12-31T23:30:00.5-00:30", "10000-01-01T00:00:00Z"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(iso8601::parse(text));
        EXPECT_FALSE(iso8601::parseFractional(text));
    }
}

TEST(Iso8601, InstantsBeyondTheFourDigitYearsAreWrittenAsTheNearestSecondThatReads) {
    EXPECT_EQ(iso8601::format(Instant::max()), "9999-12-31T23:59:59Z");
    EXPECT_EQ(iso8601::format(Instant::min()), "0000-01-01T00:00:00Z");
    auto last = *iso8601::parse("9999-12-31T23:59:59Z");
    EXPECT_EQ(iso8601::format(last + std::chrono::hours(24 * 366)), "9999-12-31T23:59:59Z");
}
