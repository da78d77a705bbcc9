#pragma once

#include <string>

namespace platform::fileprovider {

// 128 random bits as 32 lower-case hex digits.
std::string randomHex();

// A random UUID (version 4) in its upper-case text form.
std::string randomUuid();

} // namespace platform::fileprovider
