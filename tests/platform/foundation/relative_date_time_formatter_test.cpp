#include "platform/foundation/iso8601.h"
#include "platform/foundation/relative_date_time_formatter.h"

#include <gtest/gtest.h>

using platform::foundation::Instant;
using platform::foundation::RelativeDateTimeFormatter;
using namespace std::chrono_literals;

namespace {

// Midsummer noon, far from any change of daylight saving time, so the local calendar of every time zone
// sees the same whole days.
const Instant referenceDate = *platform::foundation::iso8601::parse("2024-06-15T12:00:00Z");

std::string shortNamed(const char* locale, Instant date) {
    return RelativeDateTimeFormatter{.locale = locale,
                                     .unitsStyle = RelativeDateTimeFormatter::UnitsStyle::short_,
                                     .dateTimeStyle = RelativeDateTimeFormatter::DateTimeStyle::named}
        .localizedString(date, referenceDate);
}

} // namespace

TEST(RelativeDateTimeFormatter, ShortNamedPhrasesSpeakOfTheLargestUnit) {
    struct Case {
        Instant date;
        const char* english;
        const char* german;
    } cases[] = {
        {referenceDate - 45s, "45 sec. ago", "vor 45 Sek."},
        {referenceDate - 5min - 59s, "5 min. ago", "vor 5 Min."},
        {referenceDate - 3h - 10min, "3 hr. ago", "vor 3 Std."},
        {referenceDate - 36h, "yesterday", "gestern"},
        {referenceDate - 48h, "2 days ago", "vorgestern"},
        {referenceDate - 13 * 24h, "last wk.", "letzte Woche"},
        {*platform::foundation::iso8601::parse("2024-05-15T12:00:00Z"), "last mo.", "letzten Monat"},
        {*platform::foundation::iso8601::parse("2022-06-15T12:00:00Z"), "2 yr. ago", "vor 2 Jahren"},
        {referenceDate + 48h, "in 2 days", "übermorgen"},
        {referenceDate + 300ms, "now", "jetzt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.english);
        EXPECT_EQ(shortNamed("en_US", c.date), c.english);
        EXPECT_EQ(shortNamed("de_DE", c.date), c.german);
    }
}

TEST(RelativeDateTimeFormatter, NumericAndFullStylesChangeTheWording) {
    RelativeDateTimeFormatter formatter{.locale = "de_DE"};
    EXPECT_EQ(formatter.localizedString(referenceDate - 24h, referenceDate), "vor 1 Tag");
    EXPECT_EQ(formatter.localizedString(referenceDate - 5min, referenceDate), "vor 5 Minuten");
    formatter.locale = "en_US";
    formatter.dateTimeStyle = RelativeDateTimeFormatter::DateTimeStyle::named;
    EXPECT_EQ(formatter.localizedString(referenceDate - 24h, referenceDate), "yesterday");
    EXPECT_EQ(formatter.localizedString(referenceDate - 5min, referenceDate), "5 minutes ago");
}
