#include "platform/foundation/nanosecond_count.h"

#include <ostream>
#include <string>

namespace platform::foundation {

std::ostream& operator<<(std::ostream& stream, NanosecondCount count) {
    auto value = count.wide();
    // Each digit is taken from a value of the count's own sign, so the most negative count prints too.
    bool negative = value < 0;
    std::string digits;
    do {
        auto digit = value % 10;
        digits.insert(digits.begin(), char('0' + (negative ? -digit : digit)));
        value /= 10;
    } while (value != 0);
    if (negative) {
        digits.insert(digits.begin(), '-');
    }
    return stream << digits;
}

} // namespace platform::foundation
