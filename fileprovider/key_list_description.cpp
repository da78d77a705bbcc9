/*
 * Builds the bracketed, quoted list in one pass, escaping each key byte by byte.
 */
#include "fileprovider/key_list_description.h"

namespace extension {
namespace {

void appendEscaped(std::string& text, char c) {
    static constexpr char hex[] = "0123456789abcdef";
    // Where char is signed, a UTF-8 byte such as 0xc3 would be negative and pass the test for
    // control characters below.
    auto byte = static_cast<unsigned char>(c);
    switch (c) {
    case '"':
        text += "\\\"";
        return;
    case '\\':
        text += "\\\\";
        return;
    case '\0':
        text += "\\0";
        return;
    case '\t':
        text += "\\t";
        return;
    case '\n':
        text += "\\n";
        return;
    case '\r':
        text += "\\r";
        return;
    default:
        break;
    }
    if (byte < 0x20 || byte == 0x7f) {
        text += "\\u{";
        text += hex[byte >> 4];
        text += hex[byte & 0x0f];
        text += '}';
        return;
    }
    text += c;
}

} // namespace

std::string describeKeyList(const std::vector<std::string>& keys) {
    std::string text = "[";
    for (std::size_t i = 0; i < keys.size(); ++i) {
        text += i == 0 ? "\"" : ", \"";
        for (char c : keys[i]) {
            appendEscaped(text, c);
        }
        text += '"';
    }
    return text + "]";
}

} // namespace extension
