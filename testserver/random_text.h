#pragma once

#include <cstddef>
#include <string>

namespace testserver {

// `bytes` random bytes from the system's random source, as lower-case hexadecimal.
std::string randomHex(std::size_t bytes);

} // namespace testserver
