#pragma once

#include <cstddef>
#include <string>

namespace platform::foundation {

// `count` bytes from the system's secure random source; throws when the source gives none.
std::string secureRandomBytes(std::size_t count);

// `count` such bytes as lower-case hexadecimal, two digits a byte.
std::string randomHex(std::size_t count);

} // namespace platform::foundation
