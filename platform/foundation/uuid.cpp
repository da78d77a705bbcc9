/*
 * Makes, reads and writes 16-byte identifiers. Parsing and writing share one rule for the hyphen
 * offsets, so both follow the same layout.
 */
#include "platform/foundation/uuid.h"

#include "platform/foundation/secure_random.h"

#include <algorithm>

namespace platform::foundation {
namespace {

// Offsets of the four hyphens in the text form.
constexpr bool isHyphenPosition(std::size_t position) {
    return position == 8 || position == 13 || position == 18 || position == 23;
}

std::optional<std::uint8_t> hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return std::uint8_t(c - '0');
    }
    if (c >= 'a' && c <= 'f') {
        return std::uint8_t(c - 'a' + 10);
    }
    if (c >= 'A' && c <= 'F') {
        return std::uint8_t(c - 'A' + 10);
    }
    return std::nullopt;
}

} // namespace

Uuid Uuid::random() {
    Bytes bytes;
    auto random = secureRandomBytes(bytes.size());
    std::copy(random.begin(), random.end(), bytes.begin());
    // The high half of byte 6 holds the version, 4; the low half stays random: 0xab becomes 0x4b.
    bytes[6] = std::uint8_t((bytes[6] & 0x0f) | 0x40);
    // The two top bits become 10, the RFC variant: 0xff becomes 0xbf, so this digit is 8, 9, A or
    // B.
    bytes[8] = std::uint8_t((bytes[8] & 0x3f) | 0x80);
    return Uuid(bytes);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) {
        return std::nullopt;
    }
    Bytes bytes{};
    std::size_t nibble = 0;
    for (std::size_t position = 0; position < text.size(); ++position) {
        if (isHyphenPosition(position)) {
            if (text[position] != '-') {
                return std::nullopt;
            }
            continue;
        }
        auto value = hexValue(text[position]);
        if (!value) {
            return std::nullopt;
        }
        // nibble counts hex digits only, not hyphens; an even one is the high half. "7F" gives
        // 0x70, then 0x7f. The 32 digits left in 36 characters end at byte 15.
        bytes[nibble / 2] = std::uint8_t(bytes[nibble / 2] | (nibble % 2 == 0 ? *value << 4 : *value));
        ++nibble;
    }
    return Uuid(bytes);
}

std::string Uuid::uuidString() const {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes_.size(); ++i) {
        // The length so far is the offset of the next character: four bytes give 8, so a hyphen
        // comes before the fifth.
        if (isHyphenPosition(text.size())) {
            text += '-';
        }
        text += digits[bytes_[i] >> 4];
        text += digits[bytes_[i] & 0x0f];
    }
    return text;
}

} // namespace platform::foundation
