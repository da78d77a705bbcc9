#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

// Each byte as two lower-case hexadecimal digits, high nibble first.
std::string hexEncoded(std::string_view bytes);

// The bytes of such digits; none for an odd count or anything but "0"–"9" and "a"–"f", so that each byte has
// exactly one spelling.
std::optional<std::string> hexDecoded(std::string_view text);

} // namespace platform::foundation
