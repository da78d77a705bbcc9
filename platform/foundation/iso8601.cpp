#include "platform/foundation/iso8601.h"

#include <algorithm>
#include <cstdio>

namespace platform::foundation::iso8601 {
namespace {

using std::chrono::days;
using std::chrono::year_month_day;

// The seconds that four digits of year can write in UTC.
constexpr Instant earliestSecond{std::chrono::sys_days(std::chrono::year(0) / 1 / 1)};
constexpr Instant latestSecond{std::chrono::sys_days(std::chrono::year(9999) / 12 / 31) +
                               std::chrono::seconds(86399)};

class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}

    std::optional<int> digits(size_t count) {
        if (position_ + count > text_.size()) {
            return std::nullopt;
        }
        int value = 0;
        for (size_t i = 0; i < count; ++i) {
            char c = text_[position_ + i];
            if (c < '0' || c > '9') {
                return std::nullopt;
            }
            value = value * 10 + (c - '0');
        }
        position_ += count;
        return value;
    }

    bool literal(char expected) {
        if (position_ < text_.size() && text_[position_] == expected) {
            ++position_;
            return true;
        }
        return false;
    }

    std::optional<char> peek() const {
        return position_ < text_.size() ? std::optional<char>(text_[position_]) : std::nullopt;
    }

    bool atEnd() const { return position_ == text_.size(); }

private:
    std::string_view text_;
    size_t position_ = 0;
};

// Reads a run of at least one digit as nanoseconds; digits past the ninth are read and dropped.
std::optional<std::chrono::nanoseconds> fraction(Cursor& cursor) {
    long long nanos = 0;
    int count = 0;
    while (auto c = cursor.peek()) {
        if (*c < '0' || *c > '9') {
            break;
        }
        cursor.digits(1);
        if (count < 9) {
            nanos = nanos * 10 + (*c - '0');
        }
        ++count;
    }
    if (count == 0) {
        return std::nullopt;
    }
    for (int i = count; i < 9; ++i) {
        nanos *= 10;
    }
    return std::chrono::nanoseconds(nanos);
}

std::optional<Instant> read(std::string_view text, bool withFraction) {
    Cursor cursor(text);
    auto year = cursor.digits(4);
    if (!year || !cursor.literal('-')) {
        return std::nullopt;
    }
    auto month = cursor.digits(2);
    if (!month || !cursor.literal('-')) {
        return std::nullopt;
    }
    auto day = cursor.digits(2);
    if (!day || !cursor.literal('T')) {
        return std::nullopt;
    }
    auto hour = cursor.digits(2);
    if (!hour || !cursor.literal(':')) {
        return std::nullopt;
    }
    auto minute = cursor.digits(2);
    if (!minute || !cursor.literal(':')) {
        return std::nullopt;
    }
    auto second = cursor.digits(2);
    if (!second) {
        return std::nullopt;
    }
    std::chrono::nanoseconds subsecond{0};
    if (withFraction) {
        if (!cursor.literal('.')) {
            return std::nullopt;
        }
        auto read = fraction(cursor);
        if (!read) {
            return std::nullopt;
        }
        subsecond = *read;
    }
    int offsetMinutes = 0;
    if (cursor.literal('Z')) {
    } else if (auto sign = cursor.peek(); sign == '+' || sign == '-') {
        cursor.literal(*sign);
        auto offsetHours = cursor.digits(2);
        if (!offsetHours || !cursor.literal(':')) {
            return std::nullopt;
        }
        auto offsetMins = cursor.digits(2);
        if (!offsetMins || *offsetHours > 23 || *offsetMins > 59) {
            return std::nullopt;
        }
        offsetMinutes = (*offsetHours * 60 + *offsetMins) * (*sign == '-' ? -1 : 1);
    } else {
        return std::nullopt;
    }
    if (!cursor.atEnd()) {
        return std::nullopt;
    }
    year_month_day date{std::chrono::year(*year), std::chrono::month(unsigned(*month)),
                        std::chrono::day(unsigned(*day))};
    if (!date.ok() || *hour > 23 || *minute > 59 || *second > 59) {
        return std::nullopt;
    }
    auto seconds = std::chrono::sys_days(date) + std::chrono::hours(*hour) + std::chrono::minutes(*minute) +
                   std::chrono::seconds(*second) - std::chrono::minutes(offsetMinutes);
    // An offset can carry the first or last day past what UTC writes with four digits: refused, so that
    // every instant read is written back to the second.
    if (Instant(seconds) < earliestSecond || Instant(seconds) > latestSecond) {
        return std::nullopt;
    }
    return Instant(seconds) + subsecond;
}

} // namespace

std::optional<Instant> parse(std::string_view text) {
    return read(text, false);
}

std::optional<Instant> parseFractional(std::string_view text) {
    return read(text, true);
}

std::string format(Instant instant) {
    // Anything outside the years four digits can write is written as the nearest second that reads back.
    auto seconds =
        std::chrono::floor<std::chrono::seconds>(std::clamp(instant, earliestSecond, latestSecond));
    auto dayStart = std::chrono::floor<days>(seconds);
    year_month_day date{dayStart};
    std::chrono::hh_mm_ss time{seconds - dayStart};
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(time.hours().count()),
                  int(time.minutes().count()), int(time.seconds().count()));
    return buffer;
}

} // namespace platform::foundation::iso8601
