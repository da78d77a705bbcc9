#include "drivekit/form_encoding.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace drivekit::FormEncoding {
namespace {

constexpr std::uint32_t lettersMarksAndNumbers = U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK;

bool passes(UChar32 c) {
    if (c < 0) {
        return false;
    }
    if (c == '-' || c == '.' || c == '_' || c == '~') {
        return true;
    }
    return (U_GET_GC_MASK(c) & lettersMarksAndNumbers) != 0;
}

void appendEscaped(std::string& out, std::string_view bytes) {
    static const char hex[] = "0123456789ABCDEF";
    for (unsigned char byte : bytes) {
        out += '%';
        out += hex[byte >> 4];
        out += hex[byte & 0x0f];
    }
}

} // namespace

std::string encode(std::string_view text) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = int32_t(text.size());
    std::string out;
    out.reserve(text.size());
    for (int32_t start = 0; start < length;) {
        int32_t next = start;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        auto character = text.substr(std::size_t(start), std::size_t(next - start));
        if (passes(c)) {
            out += character;
        } else {
            appendEscaped(out, character);
        }
        start = next;
    }
    return out;
}

std::string body(const std::map<std::string, std::string>& form) {
    std::string out;
    for (const auto& [name, value] : form) {
        if (!out.empty()) {
            out += '&';
        }
        out += encode(name);
        out += '=';
        out += encode(value);
    }
    return out;
}

} // namespace drivekit::FormEncoding
