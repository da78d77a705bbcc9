#include "platform/foundation/hex_encoding.h"

namespace platform::foundation {
namespace {

constexpr char lowerHexDigits[] = "0123456789abcdef";

int lowerHexValue(char digit) {
    if (digit >= '0' && digit <= '9') {
        return digit - '0';
    }
    if (digit >= 'a' && digit <= 'f') {
        return digit - 'a' + 10;
    }
    return -1;
}

} // namespace

std::string hexEncoded(std::string_view bytes) {
    std::string text;
    text.reserve(2 * bytes.size());
    for (unsigned char byte : bytes) {
        text += lowerHexDigits[byte >> 4];
        text += lowerHexDigits[byte & 0x0f];
    }
    return text;
}

std::optional<std::string> hexDecoded(std::string_view text) {
    if (text.size() % 2 != 0) {
        return std::nullopt;
    }
    std::string bytes;
    bytes.reserve(text.size() / 2);
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = lowerHexValue(text[i]);
        int low = lowerHexValue(text[i + 1]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        bytes += char(high * 16 + low);
    }
    return bytes;
}

} // namespace platform::foundation
