/*
 * Checks, shortens and rewrites names so that they can serve as one component of a local path or
 * stand in a log line. The functions keep no state and count in bytes, not in characters.
 * folderNameOf first replaces what a component cannot hold and then, if the result is too long,
 * has shortenedFolderName cut it through cutToFit and add a hash.
 */
#include "platform/fileprovider/path_component.h"

#include <cstdint>
#include <cstdio>
#include <system_error>

namespace platform::fileprovider {

bool isValidPathComponent(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

bool fitsPathComponent(std::string_view name) {
    return name.size() <= longestPathComponent;
}

void requireFitsPathComponent(std::string_view name) {
    if (!fitsPathComponent(name)) {
        throw std::system_error(std::make_error_code(std::errc::filename_too_long),
                                "longer than a local name can be");
    }
}

std::string cutToFit(std::string_view name, std::size_t endingSize) {
    // The comparison keeps the unsigned subtraction from wrapping; an ending of 255 bytes or more
    // leaves no room for the name.
    std::size_t end = endingSize < longestPathComponent ? longestPathComponent - endingSize : 0;
    if (end >= name.size()) {
        return std::string(name);
    }
    // name[end] is the first byte left out. If it is a UTF-8 continuation byte (10xxxxxx), the cut
    // would split a character, so it moves back to that character's first byte: with end at 243
    // and a two-byte character at 242 and 243, the cut lands on 242.
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(name.substr(0, end));
}

namespace {

// FNV-1a: stable across builds and machines, as a folder name must be.
std::string shortHashOf(std::string_view text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (char character : text) {
        hash = (hash ^ static_cast<unsigned char>(character)) * 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(hash));
    // The first 8 of the 16 digits are kept, the upper 32 bits of the hash.
    return std::string(hex, 8);
}

std::string shortenedFolderName(const std::string& folder, std::string_view displayName) {
    // The ending takes 12 bytes in UTF-8 (3 for the ellipsis, a blank, 8 digits), which leaves 243
    // for the name. The hash covers the display name before replacement, so "/" and a division
    // slash still count as different.
    std::string ending = "\u2026 " + shortHashOf(displayName);
    return cutToFit(folder, ending.size()) + ending;
}

} // namespace

std::string folderNameOf(std::string_view displayName) {
    std::string folder;
    for (char character : displayName) {
        if (character == '/') {
            folder += "\u2215";
        } else if (character != '\0') {
            folder += character;
        }
    }
    // The length is checked after the replacement because each "/" grows from one byte to three:
    // 100 of them make 300 bytes.
    if (!fitsPathComponent(folder)) {
        return shortenedFolderName(folder, displayName);
    }
    return folder;
}

bool isValidUtf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) {
            return false;
        }
        // Keeps the payload bits of the first byte: the mask is 0x1F for two bytes, 0x0F for three
        // and 0x07 for four.
        std::uint32_t codePoint = length == 1 ? byte : byte & (0x7F >> length);
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        // Indexed by length, the least code point that needs that many bytes. The bytes C0 AF
        // decode to 0x2F, which is below 0x80, so this overlong form of "/" is refused.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        i += length;
    }
    return true;
}

std::string printableName(std::string_view name) {
    std::string out = "\"";
    for (char c : name) {
        // Where char is signed, bytes from 0x80 up would be negative and pass for control
        // characters; as unsigned values they are copied unchanged.
        auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

} // namespace platform::fileprovider
