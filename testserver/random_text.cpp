#include "testserver/random_text.h"

#include <random>

namespace testserver {

std::string randomHex(std::size_t bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::random_device source;
    std::string text;
    for (std::size_t i = 0; i < bytes; ++i) {
        unsigned byte = source() & 0xff;
        text += digits[byte >> 4];
        text += digits[byte & 0xf];
    }
    return text;
}

} // namespace testserver
