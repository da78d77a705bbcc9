/*
 * Compares dotted version texts by number rather than by letter. Each text is cut at its dots, up
 * to three non-empty pieces are read as signed 64-bit numbers, and the two arrays are compared
 * from the left, so 1.9 is older than 1.10. A text that cannot be read yields no array, which
 * makes the answer false on either side.
 */
#include "drivekit/app_version.h"

#include <array>
#include <charconv>
#include <cstdint>
#include <vector>

namespace drivekit::AppVersion {
namespace {

using Parts = std::array<std::int64_t, 3>;

// Optional "+" or "-", then decimal digits only, within 64 bits.
std::optional<std::int64_t> readInteger(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        digits.remove_prefix(1);
    }
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return std::nullopt;
    }
    // from_chars takes a minus but not a plus, so the plus goes first; +-5 has already failed the
    // digit check.
    if (text.front() == '+') {
        text.remove_prefix(1);
    }
    std::int64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

std::vector<std::string_view> nonEmptyComponents(std::string_view text) {
    std::vector<std::string_view> out;
    while (true) {
        auto dot = text.find('.');
        auto component = text.substr(0, dot);
        if (!component.empty()) {
            out.push_back(component);
        }
        if (dot == std::string_view::npos) {
            return out;
        }
        text.remove_prefix(dot + 1);
    }
}

std::optional<Parts> parts(std::string_view text) {
    auto components = nonEmptyComponents(text);
    if (components.empty()) {
        return std::nullopt;
    }
    Parts out{0, 0, 0};
    // Pieces past the third are not even read: 1.2.3.beta reads as 1.2.3, while 1.2.beta is
    // unreadable.
    for (std::size_t i = 0; i < out.size() && i < components.size(); ++i) {
        auto value = readInteger(components[i]);
        if (!value) {
            return std::nullopt;
        }
        out[i] = *value;
    }
    return out;
}

} // namespace

bool isOlder(std::string_view version, std::optional<std::string_view> than) {
    if (!than) {
        return false;
    }
    auto other = parts(*than);
    auto own = parts(version);
    return other && own && *own < *other;
}

} // namespace drivekit::AppVersion
