#include "platform/foundation/instant.h"
#include "platform/foundation/iso8601.h"

#include <gtest/gtest.h>
#include <limits>
#include <sstream>

namespace iso8601 = platform::foundation::iso8601;
using platform::foundation::clampedNanosecondsSinceEpoch;
using platform::foundation::Instant;
using platform::foundation::saturatingDifference;
using namespace std::chrono_literals;

namespace {

Instant at(const char* text) {
    auto read = iso8601::parseFractional(text);
    return read ? *read : iso8601::parse(text).value();
}

} // namespace

TEST(Instant, DatesMillenniaApartAreExactlyApart) {
    EXPECT_EQ(at("9999-12-31T23:59:59.999999999Z") - at("0001-01-01T00:00:00Z"),
              Instant::duration(std::chrono::seconds(315537897599)) + 999999999ns);
    EXPECT_EQ(at("0001-01-01T00:00:00Z") + std::chrono::seconds(315537897599), at("9999-12-31T23:59:59Z"));
    EXPECT_LT(at("2262-04-11T23:47:17Z"), at("9999-12-31T23:59:59Z"));
    EXPECT_GT(at("1677-09-21T00:12:43Z"), at("0001-01-01T00:00:00Z"));
}

TEST(Instant, ArithmeticStopsAtTheLimitsInsteadOfWrapping) {
    EXPECT_EQ(Instant::max() + 1h, Instant::max());
    EXPECT_EQ(Instant::max() + 1ns, Instant::max());
    EXPECT_EQ(Instant::min() - 1h, Instant::min());
    EXPECT_EQ(Instant::min() + (Instant::min() - Instant::max()), Instant::min());
    EXPECT_EQ(Instant::max() - Instant::min(), Instant::duration::max());
    EXPECT_EQ(Instant::min() - Instant::max(), Instant::duration::min());
    EXPECT_EQ(Instant::duration::max() * 2, Instant::duration::max());
    EXPECT_EQ(Instant::duration::min() * 2, Instant::duration::min());
    EXPECT_EQ(Instant::duration::max() * -2, Instant::duration::min());
    EXPECT_EQ(-Instant::duration::min(), Instant::duration::max());
    EXPECT_EQ(Instant::duration::min() / -1, Instant::duration::max());
    EXPECT_EQ(Instant::max() - 1h + 30min, Instant::max() - 30min);
}

TEST(Instant, NarrowingToSixtyFourBitsSaturates) {
    struct Case {
        const char* text;
        std::int64_t nanoseconds;
    } cases[] = {
        {"9999-12-31T23:59:59Z", std::numeric_limits<std::int64_t>::max()},
        {"2262-04-11T23:47:16.854775808Z", std::numeric_limits<std::int64_t>::max()},
        {"2262-04-11T23:47:16.854775807Z", std::numeric_limits<std::int64_t>::max()},
        {"2024-05-01T10:00:00.25Z", 1714557600'250000000},
        {"1677-09-21T00:12:43.145224192Z", std::numeric_limits<std::int64_t>::min()},
        {"1677-09-21T00:12:43.145224191Z", std::numeric_limits<std::int64_t>::min()},
        {"0001-01-01T00:00:00Z", std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(clampedNanosecondsSinceEpoch(at(c.text)), c.nanoseconds);
    }
    EXPECT_EQ(clampedNanosecondsSinceEpoch(at("2262-04-11T23:47:16.854775806Z")),
              std::numeric_limits<std::int64_t>::max() - 1);
}

TEST(Instant, SaturatingDifferenceStaysWithinTheCommonDuration) {
    EXPECT_EQ(saturatingDifference(at("9999-12-31T23:59:59Z"), at("0001-01-01T00:00:00Z")),
              std::chrono::nanoseconds::max());
    EXPECT_EQ(saturatingDifference(at("0001-01-01T00:00:00Z"), at("9999-12-31T23:59:59Z")),
              std::chrono::nanoseconds::min());
    EXPECT_EQ(saturatingDifference(Instant::max(), Instant::min()), std::chrono::nanoseconds::max());
    EXPECT_EQ(saturatingDifference(at("9999-12-31T23:59:59.5Z"), at("9999-12-31T23:59:58Z")), 1500ms);
}

TEST(Instant, CountsPrintInDecimal) {
    std::ostringstream printed;
    printed << Instant::max().time_since_epoch().count() << ' ' << Instant::min().time_since_epoch().count()
            << ' ' << at("9999-12-31T23:59:59Z").time_since_epoch().count() << ' '
            << Instant::duration(-1).count() << ' ' << Instant::duration(0).count();
    EXPECT_EQ(printed.str(),
              "170141183460469231731687303715884105727 -170141183460469231731687303715884105727 "
              "253402300799000000000 -1 0");
}
