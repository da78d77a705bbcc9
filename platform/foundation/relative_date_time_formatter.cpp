#include "platform/foundation/relative_date_time_formatter.h"

#include <array>
#include <stdexcept>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/reldatefmt.h>
#include <unicode/timezone.h>
#include <utility>

namespace platform::foundation {
namespace {

// Largest first, as the platform's formatter looks at them.
constexpr std::array<std::pair<UCalendarDateFields, URelativeDateTimeUnit>, 7> units{{
    {UCAL_YEAR, UDAT_REL_UNIT_YEAR},
    {UCAL_MONTH, UDAT_REL_UNIT_MONTH},
    {UCAL_WEEK_OF_MONTH, UDAT_REL_UNIT_WEEK},
    {UCAL_DATE, UDAT_REL_UNIT_DAY},
    {UCAL_HOUR_OF_DAY, UDAT_REL_UNIT_HOUR},
    {UCAL_MINUTE, UDAT_REL_UNIT_MINUTE},
    {UCAL_SECOND, UDAT_REL_UNIT_SECOND},
}};

UDate udate(Instant instant) {
    return std::chrono::duration_cast<std::chrono::duration<double, std::milli>>(instant.time_since_epoch())
        .count();
}

void check(UErrorCode status, const char* what) {
    if (U_FAILURE(status)) {
        throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
    }
}

struct Offset {
    double value;
    URelativeDateTimeUnit unit;
};

// The calendar steps from the reference date towards the date unit by unit, largest first, so each
// difference counts what the larger units left over; the first one that is not zero is the phrase's.
Offset largestDifference(Instant date, Instant referenceDate, const icu::Locale& locale) {
    UErrorCode status = U_ZERO_ERROR;
    icu::GregorianCalendar calendar(icu::TimeZone::createDefault(), locale, status);
    check(status, "no calendar for the relative date");
    calendar.setTime(udate(referenceDate), status);
    for (auto [field, unit] : units) {
        auto difference = calendar.fieldDifference(udate(date), field, status);
        check(status, "no calendar difference for the relative date");
        if (difference != 0) {
            return {double(difference), unit};
        }
    }
    return {0, UDAT_REL_UNIT_SECOND};
}

UDateRelativeDateTimeFormatterStyle icuStyle(RelativeDateTimeFormatter::UnitsStyle style) {
    return style == RelativeDateTimeFormatter::UnitsStyle::short_ ? UDAT_STYLE_SHORT : UDAT_STYLE_LONG;
}

} // namespace

std::string RelativeDateTimeFormatter::localizedString(Instant date, Instant referenceDate) const {
    icu::Locale icuLocale(locale.c_str());
    auto offset = largestDifference(date, referenceDate, icuLocale);
    UErrorCode status = U_ZERO_ERROR;
    icu::RelativeDateTimeFormatter formatter(icuLocale, nullptr, icuStyle(unitsStyle),
                                             UDISPCTX_CAPITALIZATION_NONE, status);
    check(status, "no relative date formatter");
    icu::UnicodeString phrase;
    if (dateTimeStyle == DateTimeStyle::named) {
        formatter.format(offset.value, offset.unit, phrase, status);
    } else {
        formatter.formatNumeric(offset.value, offset.unit, phrase, status);
    }
    check(status, "no relative date phrase");
    std::string text;
    phrase.toUTF8String(text);
    return text;
}

} // namespace platform::foundation
