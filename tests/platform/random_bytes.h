#pragma once

#include <cstddef>
#include <random>
#include <string>

// Bytes of every value, the same for the same seed: contents that no text handling leaves intact.
inline std::string randomBytes(std::size_t size, unsigned seed) {
    std::mt19937 generator(seed);
    std::string bytes(size, '\0');
    for (auto& byte : bytes) {
        byte = char(generator() & 0xff);
    }
    return bytes;
}
