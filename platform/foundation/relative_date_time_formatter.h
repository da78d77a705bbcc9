#pragma once

#include "platform/foundation/instant.h"

#include <string>

namespace platform::foundation {

// Phrases such as "5 min. ago" or "yesterday" for a date seen from a reference date, in the words of
// ICU's data for the locale. Like the platform's formatter it counts in calendar units of the local time
// zone and speaks of the largest unit in which the two dates differ.
struct RelativeDateTimeFormatter {
    enum class UnitsStyle { full, short_ };
    // Named phrases say "yesterday" or "last wk." where the locale has a word for them; numeric ones
    // always count ("1 day ago").
    enum class DateTimeStyle { numeric, named };

    // An ICU locale identifier such as "de_DE".
    std::string locale;
    UnitsStyle unitsStyle = UnitsStyle::full;
    DateTimeStyle dateTimeStyle = DateTimeStyle::numeric;

    // Throws std::runtime_error when ICU cannot build the formatter (a broken ICU installation).
    std::string localizedString(Instant date, Instant referenceDate) const;
};

} // namespace platform::foundation
