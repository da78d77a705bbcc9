#include "platform/foundation/printable_text.h"

#include <cstdint>
#include <cstdio>

namespace platform::foundation {
namespace {

// The length of the well-formed UTF-8 sequence at the start of `text` (overlong forms, surrogates and
// code points past U+10FFFF are not well formed), or 0.
std::size_t sequenceLength(std::string_view text, char32_t& codePoint) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || length > text.size()) {
        return 0;
    }
    codePoint = length == 1 ? lead : lead & (0xff >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) {
            return 0;
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3f);
    }
    bool overlong = (length == 3 && codePoint < 0x800) || (length == 4 && codePoint < 0x10000);
    bool surrogate = codePoint >= 0xd800 && codePoint <= 0xdfff;
    if (overlong || surrogate || codePoint > 0x10ffff) {
        return 0;
    }
    return length;
}

std::string hexEscape(const char* form, unsigned value) {
    char buffer[12];
    std::snprintf(buffer, sizeof buffer, form, value);
    return buffer;
}

} // namespace

std::string PrintableText::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t codePoint = 0;
        std::size_t length = sequenceLength(text, codePoint);
        if (length == 0) {
            out += hexEscape("\\x%02x", static_cast<unsigned char>(text.front()));
            text.remove_prefix(1);
            continue;
        }
        if (codePoint == '\n') {
            out += "\\n";
        } else if (codePoint == '\r') {
            out += "\\r";
        } else if (codePoint == '\t') {
            out += "\\t";
        } else if (codePoint < 0x20 || codePoint == 0x7f) {
            out += hexEscape("\\x%02x", unsigned(codePoint));
        } else if (codePoint >= 0x80 && codePoint <= 0x9f) {
            out += hexEscape("\\u%04x", unsigned(codePoint));
        } else {
            out.append(text.substr(0, length));
        }
        text.remove_prefix(length);
    }
    return out;
}

std::string PrintableText::shortened(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) {
        return std::string(text);
    }
    std::string mark = "…[cut: " + std::to_string(text.size()) + " bytes]";
    std::size_t keep = limit > mark.size() ? limit - mark.size() : 0;
    std::size_t end = keep;
    // Back to the start of the character that the cut falls into.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80 && keep - end < 3) {
        --end;
    }
    return std::string(text.substr(0, end)) + mark;
}

} // namespace platform::foundation
